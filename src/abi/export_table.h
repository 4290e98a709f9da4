// The 40 exports, in the order of include/corvane.h: each export's row gives its name, what
// it does, and its parameters in order under the header's names.
//
// What it does, for the exports whose bodies exports.cc makes from the row:
//   PAYMENT(message, kPaid | kAccepted)  the primary client, after its call guard (discovery
//       on first use), sends the message class; it succeeds once the service accepted it, or
//       with kPaid only once the service reports it paid. The buffer is written only on
//       failure: the bare error text, or the payStatus.
//   BUSINESS(message, handout)  the secondary client, after its check (the same discovery,
//       for the secondary service), sends the message class; on success outText receives the
//       handout (kWholeReply, kEmptyText, kOpenId, kNothing), on failure "status:errMsg".
//   BY_HAND  a body of its own in exports.cc.
// The row's inputs fill the message's fields by name (operatorText fills "operator"); the
// custServiceID is the client's.
//
// Parameters: IN(name) is a text the caller passes (CorvaneIn), OUT(name) a buffer the
// library writes (CorvaneOut), NUMBER(name) an unsigned 32-bit integer passed by value
// (unsigned int).
//
// Everything that lists the exports is derived from these lines: the .def and the version
// script (src/CMakeLists.txt reads them with a regex), the C++ rows of export_calls.h, the
// bodies in exports.cc, and the bindings' generators. So each export keeps one line, in
// exactly this form:
//   CORVANE_EXPORT(Name, WHAT, IN(a) OUT(b) ...)
//
// No include guard: define CORVANE_EXPORT(name, what, params), IN(name), OUT(name) and
// NUMBER(name), include, undefine.
// clang-format off
CORVANE_EXPORT(GetTokenEx, BY_HAND, OUT(accessTokenOut) OUT(refreshTokenOut) OUT(apiKeyOut) OUT(expiresInOut) IN(loginData) OUT(errorText))
CORVANE_EXPORT(SetTokenEx, BY_HAND, IN(accessToken) IN(refreshToken) IN(apiKey) IN(expiresInText))
CORVANE_EXPORT(GetCurrentTokenEx, BY_HAND, OUT(accessTokenOut) OUT(refreshTokenOut) OUT(apiKeyOut) OUT(expiresInOut))
CORVANE_EXPORT(GetCustServiceList, BY_HAND, IN(serviceID) OUT(serviceListOut) IN(spareParam) OUT(errorText))
CORVANE_EXPORT(GetPayConfig, BY_HAND, IN(custServiceID) IN(channel) OUT(payConfigOut) IN(loginData) OUT(errorText))
CORVANE_EXPORT(GetPayConfigEx, BY_HAND, IN(channel) OUT(outText))
CORVANE_EXPORT(AuthCodeLogin, BY_HAND, IN(softID) IN(softName) IN(softIdentify) IN(phone) IN(authCode) IN(softKey) OUT(phoneOut) OUT(pswOut) OUT(codeOut) OUT(spareOut) OUT(outText))
CORVANE_EXPORT(RequestMicroPay, PAYMENT(TRequestMicroPay, kPaid), IN(channel) IN(tradeNo) IN(authCode) IN(totalFee) IN(subject) IN(operatorText) IN(gateParams) IN(loginData) OUT(outText))
CORVANE_EXPORT(QueryPayStatus, PAYMENT(TQueryPayStatus, kPaid), IN(channel) IN(tradeNo) IN(gateParams) IN(loginData) OUT(outText))
CORVANE_EXPORT(RevokePayOrder, PAYMENT(TRevokePayOrder, kAccepted), IN(channel) IN(tradeNo) IN(reason) IN(operatorText) IN(gateParams) IN(loginData) OUT(outText))
CORVANE_EXPORT(RefundPayOrder, PAYMENT(TRefundPayOrder, kAccepted), IN(channel) IN(tradeNo) IN(refundNo) IN(refundFee) IN(reason) IN(operatorText) IN(gateParams) IN(loginData) OUT(outText))
CORVANE_EXPORT(GetMemberList, BUSINESS(TGetMemberList, kWholeReply), IN(pageIndex) IN(pageSize) IN(cardId) IN(search) OUT(outText))
CORVANE_EXPORT(GetMemberInfo, BUSINESS(TGetMemberInfo, kWholeReply), IN(openId) OUT(outText))
CORVANE_EXPORT(QueryMemberOpenId, BUSINESS(TQueryMemberOpenId, kWholeReply), IN(qrValue) IN(openIdTail) IN(phone) OUT(outText))
CORVANE_EXPORT(GetWXAccountInfo, BUSINESS(TGetWXAccountInfo, kWholeReply), OUT(outText))
CORVANE_EXPORT(GetFansTagList, BUSINESS(TGetFansTagList, kWholeReply), IN(pageIndex) IN(pageSize) IN(search) OUT(outText))
CORVANE_EXPORT(FansTagging, BUSINESS(TFansTagging, kEmptyText), IN(openIdList) IN(tagIdList) OUT(outText))
CORVANE_EXPORT(GetMemberCardList, BUSINESS(TGetMemberCardList, kWholeReply), IN(pageIndex) IN(pageSize) IN(search) OUT(outText))
CORVANE_EXPORT(MemberCarding, BUSINESS(TMemberCarding, kEmptyText), IN(openIdList) IN(cardId) OUT(outText))
CORVANE_EXPORT(SetMemberConsumeInfo, BUSINESS(TSetMemberConsumeInfo, kEmptyText), IN(openId) IN(balance) IN(consume) IN(credit) OUT(outText))
CORVANE_EXPORT(GetMemberConsumeUploadDate, BUSINESS(TGetMemberConsumeUploadDate, kWholeReply), IN(openId) OUT(outText))
CORVANE_EXPORT(GetMemberConsumeDetail, BUSINESS(TGetMemberConsumeDetail, kWholeReply), IN(openId) IN(type) IN(onlyWX) IN(fromDate) IN(pageIndex) IN(pageSize) OUT(outText))
CORVANE_EXPORT(ClearMemberConsumeDetail, BUSINESS(TClearMemberConsumeDetail, kWholeReply), IN(openId) IN(type) OUT(outText))
CORVANE_EXPORT(AddMemberMsg, BUSINESS(TAddMemberMsg, kWholeReply), IN(openId) IN(title) IN(msg) IN(linkUrl) OUT(outText))
CORVANE_EXPORT(UploadMemberConsumeDetail, BUSINESS(UploadMemberConsumeDetailRequest, kEmptyText), IN(openId) IN(consumeSn) IN(consumeTitle) IN(consumeMoney) IN(consumeTotal) IN(consumeSetInfo) IN(consumeDate) IN(balanceSn) IN(balanceTitle) IN(balanceBefore) IN(balanceChange) IN(balanceAfter) IN(balanceSetInfo) IN(balanceDate) IN(creditSn) IN(creditTitle) IN(creditBefore) IN(creditChange) IN(creditAfter) IN(creditSetInfo) IN(creditDate) OUT(outText))
CORVANE_EXPORT(GetTemplateList, BUSINESS(TGetTemplateList, kWholeReply), IN(pageIndex) IN(pageSize) IN(search) OUT(outText))
CORVANE_EXPORT(AddTemplate, BUSINESS(TAddTemplate, kWholeReply), IN(code) IN(dna) OUT(outText))
CORVANE_EXPORT(QueryTemplate, BUSINESS(TQueryTemplate, kWholeReply), IN(id) IN(dna) OUT(outText))
CORVANE_EXPORT(DeleTemplate, BUSINESS(TDeleTemplate, kWholeReply), IN(id) OUT(outText))
CORVANE_EXPORT(SendTemplateMsg, BUSINESS(TSendTemplateMsg, kNothing), IN(openId) IN(templateId) IN(templateValue) IN(mpTemplateId) IN(mpTemplateValue) IN(url) OUT(outText))
CORVANE_EXPORT(GetWXCardList, BUSINESS(TGetWXCardList, kWholeReply), IN(pageIndex) IN(pageSize) IN(cardType) IN(search) OUT(outText))
CORVANE_EXPORT(WXCardCodeConsume, BUSINESS(TWXCardCodeConsume, kOpenId), IN(code) IN(cardId) IN(testCondition) IN(consumeMoney) OUT(outText))
CORVANE_EXPORT(GetWXCardInfo, BUSINESS(TGetWXCardInfo, kWholeReply), IN(cardId) OUT(outText))
CORVANE_EXPORT(GetMemberWXCardList, BUSINESS(TGetMemberWXCardList, kWholeReply), IN(openId) IN(pageIndex) IN(pageSize) IN(cardId) IN(search) IN(testCondition) IN(consumeMoney) IN(forceRefresh) OUT(outText))
CORVANE_EXPORT(GetWXCardLandingToken, BUSINESS(TGetWXCardLandingToken, kWholeReply), IN(openId) IN(title) IN(describe) IN(cardId) IN(code) OUT(outText))
CORVANE_EXPORT(SetOutputLimit, BY_HAND, NUMBER(bytes))
CORVANE_EXPORT(GetLastOutcome, BY_HAND, OUT(kindOut) OUT(codeOut) OUT(detailOut))
CORVANE_EXPORT(TakeMicroPay, BY_HAND, IN(channel) IN(tradeNo) IN(authCode) IN(totalFee) IN(subject) IN(operatorText) IN(gateParams) IN(loginData) IN(journalFile) NUMBER(pollSeconds) NUMBER(deadlineSeconds) OUT(verdictOut) OUT(outText))
CORVANE_EXPORT(ResolvePendingPays, BY_HAND, IN(journalFile) IN(loginData) OUT(outText))
CORVANE_EXPORT(GetLibraryVersion, BY_HAND, OUT(versionOut))
// clang-format on
