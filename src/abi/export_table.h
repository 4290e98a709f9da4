// The 40 exports, in the order of include/corvane.h, each with its parameters in order and
// under the header's names: IN(name) is a text the caller passes (CorvaneIn), OUT(name) a
// buffer the library writes (CorvaneOut), NUMBER(name) an unsigned 32-bit integer passed by
// value (unsigned int).
//
// Everything that lists the exports is derived from these lines: the .def and the version
// script (src/CMakeLists.txt reads them with a regex), the C++ rows of export_calls.h, and
// the bindings' generators. So each export keeps one line, in exactly this form:
//   CORVANE_EXPORT(Name, IN(a) OUT(b) ...)
//
// No include guard: define CORVANE_EXPORT(name, params), IN(name), OUT(name) and
// NUMBER(name), include, undefine.
// clang-format off
CORVANE_EXPORT(GetTokenEx, OUT(accessTokenOut) OUT(refreshTokenOut) OUT(apiKeyOut) OUT(expiresInOut) IN(loginData) OUT(errorText))
CORVANE_EXPORT(SetTokenEx, IN(accessToken) IN(refreshToken) IN(apiKey) IN(expiresInText))
CORVANE_EXPORT(GetCurrentTokenEx, OUT(accessTokenOut) OUT(refreshTokenOut) OUT(apiKeyOut) OUT(expiresInOut))
CORVANE_EXPORT(GetCustServiceList, IN(serviceID) OUT(serviceListOut) IN(spareParam) OUT(errorText))
CORVANE_EXPORT(GetPayConfig, IN(custServiceID) IN(channel) OUT(payConfigOut) IN(loginData) OUT(errorText))
CORVANE_EXPORT(GetPayConfigEx, IN(channel) OUT(outText))
CORVANE_EXPORT(AuthCodeLogin, IN(softID) IN(softName) IN(softIdentify) IN(phone) IN(authCode) IN(softKey) OUT(phoneOut) OUT(pswOut) OUT(codeOut) OUT(spareOut) OUT(outText))
CORVANE_EXPORT(RequestMicroPay, IN(channel) IN(tradeNo) IN(authCode) IN(totalFee) IN(subject) IN(operatorText) IN(gateParams) IN(loginData) OUT(outText))
CORVANE_EXPORT(QueryPayStatus, IN(channel) IN(tradeNo) IN(gateParams) IN(loginData) OUT(outText))
CORVANE_EXPORT(RevokePayOrder, IN(channel) IN(tradeNo) IN(reason) IN(operatorText) IN(gateParams) IN(loginData) OUT(outText))
CORVANE_EXPORT(RefundPayOrder, IN(channel) IN(tradeNo) IN(refundNo) IN(refundFee) IN(reason) IN(operatorText) IN(gateParams) IN(loginData) OUT(outText))
CORVANE_EXPORT(GetMemberList, IN(pageIndex) IN(pageSize) IN(cardId) IN(search) OUT(outText))
CORVANE_EXPORT(GetMemberInfo, IN(openId) OUT(outText))
CORVANE_EXPORT(QueryMemberOpenId, IN(qrValue) IN(openIdTail) IN(phone) OUT(outText))
CORVANE_EXPORT(GetWXAccountInfo, OUT(outText))
CORVANE_EXPORT(GetFansTagList, IN(pageIndex) IN(pageSize) IN(search) OUT(outText))
CORVANE_EXPORT(FansTagging, IN(openIdList) IN(tagIdList) OUT(outText))
CORVANE_EXPORT(GetMemberCardList, IN(pageIndex) IN(pageSize) IN(search) OUT(outText))
CORVANE_EXPORT(MemberCarding, IN(openIdList) IN(cardId) OUT(outText))
CORVANE_EXPORT(SetMemberConsumeInfo, IN(openId) IN(balance) IN(consume) IN(credit) OUT(outText))
CORVANE_EXPORT(GetMemberConsumeUploadDate, IN(openId) OUT(outText))
CORVANE_EXPORT(GetMemberConsumeDetail, IN(openId) IN(type) IN(onlyWX) IN(fromDate) IN(pageIndex) IN(pageSize) OUT(outText))
CORVANE_EXPORT(ClearMemberConsumeDetail, IN(openId) IN(type) OUT(outText))
CORVANE_EXPORT(AddMemberMsg, IN(openId) IN(title) IN(msg) IN(linkUrl) OUT(outText))
CORVANE_EXPORT(UploadMemberConsumeDetail, IN(openId) IN(consumeSn) IN(consumeTitle) IN(consumeMoney) IN(consumeTotal) IN(consumeSetInfo) IN(consumeDate) IN(balanceSn) IN(balanceTitle) IN(balanceBefore) IN(balanceChange) IN(balanceAfter) IN(balanceSetInfo) IN(balanceDate) IN(creditSn) IN(creditTitle) IN(creditBefore) IN(creditChange) IN(creditAfter) IN(creditSetInfo) IN(creditDate) OUT(outText))
CORVANE_EXPORT(GetTemplateList, IN(pageIndex) IN(pageSize) IN(search) OUT(outText))
CORVANE_EXPORT(AddTemplate, IN(code) IN(dna) OUT(outText))
CORVANE_EXPORT(QueryTemplate, IN(id) IN(dna) OUT(outText))
CORVANE_EXPORT(DeleTemplate, IN(id) OUT(outText))
CORVANE_EXPORT(SendTemplateMsg, IN(openId) IN(templateId) IN(templateValue) IN(mpTemplateId) IN(mpTemplateValue) IN(url) OUT(outText))
CORVANE_EXPORT(GetWXCardList, IN(pageIndex) IN(pageSize) IN(cardType) IN(search) OUT(outText))
CORVANE_EXPORT(WXCardCodeConsume, IN(code) IN(cardId) IN(testCondition) IN(consumeMoney) OUT(outText))
CORVANE_EXPORT(GetWXCardInfo, IN(cardId) OUT(outText))
CORVANE_EXPORT(GetMemberWXCardList, IN(openId) IN(pageIndex) IN(pageSize) IN(cardId) IN(search) IN(testCondition) IN(consumeMoney) IN(forceRefresh) OUT(outText))
CORVANE_EXPORT(GetWXCardLandingToken, IN(openId) IN(title) IN(describe) IN(cardId) IN(code) OUT(outText))
CORVANE_EXPORT(SetOutputLimit, NUMBER(bytes))
CORVANE_EXPORT(GetLastOutcome, OUT(kindOut) OUT(codeOut) OUT(detailOut))
CORVANE_EXPORT(TakeMicroPay, IN(channel) IN(tradeNo) IN(authCode) IN(totalFee) IN(subject) IN(operatorText) IN(gateParams) IN(loginData) IN(journalFile) NUMBER(pollSeconds) NUMBER(deadlineSeconds) OUT(verdictOut) OUT(outText))
CORVANE_EXPORT(ResolvePendingPays, IN(journalFile) IN(loginData) OUT(outText))
CORVANE_EXPORT(GetLibraryVersion, OUT(versionOut))
// clang-format on
