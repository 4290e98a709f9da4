// The 35 exported functions. Each converts its texts, runs its check, calls one client
// operation and copies the outcome out; the shapes they share are written once above.
#include <charconv>

#include "CustomPlatformToDll/boundary.h"
#include "CustomPlatformToDll/library.h"
#include "Qvcustomplatform/messages.h"
#include "corvane.h"
#include "pipeline/crypto.h"

namespace corvane {
namespace {

// The client behind login, token, discovery and payment calls. The pointer is dereferenced as it
// is, so the library state must be set up before an export runs.
TQvcustomplatform& Primary() { return *Library().primary; }
// The client behind the member, template and card calls. It holds its own token and softBind,
// separate from the primary's.
TQvcustomplatform& Secondary() { return *Library().secondary; }

// Accepts a text only if all of it is a number that fits 32 bits, and gives 0 otherwise: "7200"
// gives 7200, while "7200s", "3000000000" and the empty text give 0.
int32_t ParseExpiresIn(const std::string& text) {
  int32_t value = 0;
  // A leading plus sign is stepped over because from_chars takes a minus but no plus.
  const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  // The test stop == end is what refuses trailing characters: from_chars itself succeeds on
  // "7200s" and stops at the s.
  return error == std::errc() && stop == end && begin != end ? value : 0;
}

// Shared by GetTokenEx and GetCurrentTokenEx, so both hand out the same four values. A caller may
// pass null for a value it does not need, since OutText skips null buffers.
void OutLoginState(const RAccessToken& token, CorvaneOut accessTokenOut, CorvaneOut refreshTokenOut,
                   CorvaneOut apiKeyOut, CorvaneOut expiresInOut) {
  OutText(accessTokenOut, token.accessToken);
  OutText(refreshTokenOut, token.refreshToken);
  OutText(apiKeyOut, token.apiKey);
  OutText(expiresInOut, std::to_string(token.expiresIn));
}

// --- payments: call guard, one operation on the primary client ---------------------------
using PaymentOperation = void (*)(TQvcustomplatform&, std::span<const std::string>, std::string&);

// Fixes the message type and the result kind at compile time, so that each instance is a plain
// function that fits PaymentOperation and PaymentExport need not be a template.
template <class Message, PaymentResult kResult>
void Pay(TQvcustomplatform& client, std::span<const std::string> inputs, std::string& resultText) {
  client.Payment<Message>(kResult, inputs, resultText);
}

// Runs the guard first and then the operation, with the inputs laid out as custServiceID, the
// export's own texts and the empty extendParams. Three texts thus become five inputs. The outcome
// is judged by resultText, because the operation returns nothing.
CorvaneBool PaymentExport(PaymentOperation operation, std::initializer_list<CorvaneIn> texts,
                          CorvaneIn loginData, CorvaneOut outText) {
  return Guarded([&] {
    std::string resultText;
    // On refusal the guard's own text goes to the caller and no payment is attempted.
    if (!CallGuard(InText(loginData), resultText)) {
      OutText(outText, resultText);
      return false;
    }
    std::vector<std::string> inputs = InTexts(texts);
    // Read after the guard, so the value is the one in place once the guard has run. InTexts
    // reserved two spare places, so neither this insertion nor the one below reallocates.
    inputs.insert(inputs.begin(), Primary().softBind.custServiceID);
    inputs.emplace_back();  // extendParams: always empty
    operation(Primary(), inputs, resultText);
    // Success is this exact word and leaves outText untouched; any other text is copied out along
    // with a 0.
    if (resultText == "Success") return true;
    OutText(outText, resultText);
    return false;
  });
}

// --- members, templates, cards: secondary check, one operation on the secondary client ---
using SecondaryOperation = bool (*)(TQvcustomplatform&, std::span<const std::string>, std::string&);

// Binds a message type and a Handout into a plain function that fits SecondaryOperation, as Pay
// does for payments. The Handout is passed on to the client with the inputs.
template <class Message, Handout kHandout>
bool Business(TQvcustomplatform& client, std::span<const std::string> inputs,
              std::string& resultText) {
  return client.Business<Message>(kHandout, inputs, resultText);
}

// A plain function around the member call, since SecondaryOperation cannot point at a member
// function. It has no Handout to choose.
bool Upload(TQvcustomplatform& client, std::span<const std::string> inputs,
            std::string& resultText) {
  return client.UploadMemberConsumeDetail(inputs, resultText);
}

bool LandingToken(TQvcustomplatform& client, std::span<const std::string> inputs,
                  std::string& resultText) {
  return client.GetWXCardLandingToken(inputs, resultText);
}

// Whether a successful call writes the caller's buffer. A failed call writes its text either way.
enum class OnSuccess { kCopyResult, kLeaveBuffer };

// The counterpart of PaymentExport for the secondary client. The differences matter when moving an
// export: there is no loginData, no extendParams is appended, the operation reports success
// through its bool, and by default the result text is copied out on success too.
CorvaneBool SecondaryExport(SecondaryOperation operation, std::initializer_list<CorvaneIn> texts,
                            CorvaneOut outText, OnSuccess on_success = OnSuccess::kCopyResult) {
  return Guarded([&] {
    std::string resultText;
    // A failed check ends the call before the caller's texts are even converted; outText gets the
    // reason.
    if (!SecondaryCheck(resultText)) {
      OutText(outText, resultText);
      return false;
    }
    std::vector<std::string> inputs = InTexts(texts);
    // Goes to position 0 after the check has run, so the export's own texts start at position 1.
    inputs.insert(inputs.begin(), Secondary().softBind.custServiceID);
    const bool succeeded = operation(Secondary(), inputs, resultText);
    // With kCopyResult the buffer is written even if the result is empty, which clears what the
    // caller had in it.
    if (!succeeded || on_success == OnSuccess::kCopyResult) OutText(outText, resultText);
    return succeeded;
  });
}

// Short names for the two Handout values used most in the calls below.
constexpr Handout kWhole = Handout::kWholeReply;
// resultText stays as it started, empty: the caller receives the empty text.
constexpr Handout kEmpty = Handout::kUntouched;

}  // namespace
}  // namespace corvane

using namespace corvane;

extern "C" {

// --- login state ----------------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetTokenEx(CorvaneOut accessTokenOut,
                                                CorvaneOut refreshTokenOut, CorvaneOut apiKeyOut,
                                                CorvaneOut expiresInOut, CorvaneIn loginData,
                                                CorvaneOut errorText) {
  // Logs in afresh from the phone and psw in loginData. On failure only errorText is written; the
  // four token buffers stay as they were.
  return Guarded([&] {
    const LoginData login = ReadLoginData(InText(loginData));
    std::string resultText;
    // The two steps depend on each other: the access token is requested only if the login
    // succeeded, and resultText then holds the text of whichever step failed.
    if (!Primary().OAuthLogin(login.phone, login.psw, resultText) ||
        !Primary().GetAccessToken(resultText)) {
      OutText(errorText, resultText);
      return false;
    }
    // Cleared only after both steps have succeeded, so a failed attempt leaves the flag as it was.
    Library().relogin = false;
    OutLoginState(Primary().token, accessTokenOut, refreshTokenOut, apiKeyOut, expiresInOut);
    return true;
  });
}

// Installs a login state that the host supplies, such as one it got from GetTokenEx. The values
// are not checked here, and an expiresIn text that is no number becomes 0. It returns 1 unless an
// exception is thrown.
CORVANE_API CorvaneBool CORVANE_CALL SetTokenEx(CorvaneIn accessToken, CorvaneIn refreshToken,
                                                CorvaneIn apiKey, CorvaneIn expiresInText) {
  return Guarded([&] {
    RAccessToken given;
    given.accessToken = InText(accessToken);
    given.refreshToken = InText(refreshToken);
    given.apiKey = InText(apiKey);
    given.expiresIn = ParseExpiresIn(InText(expiresInText));
    // Both clients get the same tokens, so payment calls and member calls work under one login.
    for (TQvcustomplatform* client : {&Primary(), &Secondary()}) {
      // Must be set anew for each client before the assignment below, which replaces the whole
      // token; otherwise the client's own code would be lost.
      given.code = client->token.code;  // the login code is not part of the handed state
      client->token = given;
    }
    // The state just handed in counts as current, as after a successful GetTokenEx.
    Library().relogin = false;
    return true;
  });
}

// Reads the primary client's state as it stands, without a check or a login. Before any login the
// caller gets whatever the token holds then, and the result is still 1.
CORVANE_API CorvaneBool CORVANE_CALL GetCurrentTokenEx(CorvaneOut accessTokenOut,
                                                       CorvaneOut refreshTokenOut,
                                                       CorvaneOut apiKeyOut,
                                                       CorvaneOut expiresInOut) {
  return Guarded([&] {
    OutLoginState(Primary().token, accessTokenOut, refreshTokenOut, apiKeyOut, expiresInOut);
    return true;
  });
}

// --- discovery, pay configuration, authorisation-code login ------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetCustServiceList(CorvaneIn serviceID,
                                                        CorvaneOut serviceListOut,
                                                        CorvaneIn /*spareParam*/,
                                                        CorvaneOut errorText) {
  // Runs neither CallGuard nor a login, so a usable token has to be in place already. The
  // softBindID comes from the client's state and only the serviceID from the caller.
  return Guarded([&] {
    std::string resultText;
    if (!Primary().GetCustServiceList(Primary().softBind.softBindID, InText(serviceID),
                                      resultText)) {
      OutText(errorText, resultText);
      return false;
    }
    // The list is taken from softBind, not from resultText, which serves only as the error text
    // here.
    OutText(serviceListOut, Primary().softBind.custServiceList);
    return true;
  });
}

// Takes the custServiceID from the caller, unlike the payment exports and GetPayConfigEx, which
// use the one stored in the client.
CORVANE_API CorvaneBool CORVANE_CALL GetPayConfig(CorvaneIn custServiceID, CorvaneIn channel,
                                                  CorvaneOut payConfigOut, CorvaneIn loginData,
                                                  CorvaneOut errorText) {
  return Guarded([&] {
    std::string resultText;
    // A refused guard and a failed operation share the exit at the end: in both cases resultText
    // holds the reason and payConfigOut is left alone.
    if (CallGuard(InText(loginData), resultText)) {
      Primary().GetPayConfig(InText(custServiceID), InText(channel), resultText);
      if (resultText == "Success") {
        // The configuration itself is read from softBind; resultText holds only the word that was
        // just compared.
        OutText(payConfigOut, Primary().softBind.payConfig);
        return true;
      }
    }
    OutText(errorText, resultText);
    return false;
  });
}

// Answers whether a channel is open rather than handing out its configuration: 1 with outText
// untouched if the configuration has entries, 0 with "NotOpen" if it has none, and 0 with the
// error text if a step fails. It takes no loginData and runs no CallGuard.
CORVANE_API CorvaneBool CORVANE_CALL GetPayConfigEx(CorvaneIn channel, CorvaneOut outText) {
  return Guarded([&] {
    TQvcustomplatform& client = Primary();
    std::string resultText;
    // The service list is requested only while no custServiceID is known; with one in place the &&
    // skips the request. A failure here ends the call, as the next step needs the ID.
    if (client.softBind.custServiceID.empty() &&
        !client.GetCustServiceList(client.softBind.softBindID, client.serviceIDs.primaryServiceID,
                                   resultText)) {
      OutText(outText, resultText);
      return false;
    }
    client.GetPayConfig(client.softBind.custServiceID, InText(channel), resultText);
    if (resultText != "Success") {
      OutText(outText, resultText);
      return false;
    }
    const Reply config = Reply::Decode(client.softBind.payConfig);
    // Items can be null, so that is tested before empty; a configuration without a list and one
    // with an empty list both count as not open.
    if (config.Items() != nullptr && !config.Items()->empty()) return true;
    OutText(outText, "NotOpen");
    return false;
  });
}

CORVANE_API CorvaneBool CORVANE_CALL AuthCodeLogin(CorvaneIn softID, CorvaneIn softName,
                                                   CorvaneIn softIdentify, CorvaneIn phone,
                                                   CorvaneIn authCode, CorvaneIn softKey,
                                                   CorvaneOut phoneOut, CorvaneOut pswOut,
                                                   CorvaneOut codeOut, CorvaneOut /*spareOut*/,
                                                   CorvaneOut outText) {
  // Uses the primary client and needs no earlier login. The fourth output, spareOut, is never
  // written, so a host must not read it.
  return Guarded([&] {
    TQvcustomplatform& client = Primary();
    // The order matters twice: the operation reads these texts by position, and the loop below
    // joins them in the same order for the signature.
    std::vector<std::string> inputs = InTexts({softID, softName, softIdentify, phone, authCode});
    const std::string key = InText(softKey);
    // The text to be signed is appID, softID, softName, softIdentify, phone, authCode and softKey,
    // joined without separators.
    std::string source = client.appID;
    for (const std::string& input : inputs) source += input;
    source += key;
    // Encrypts the joined text under softKey and takes the SHA-1 of the result. It is appended
    // after the loop, so it becomes the sixth input without being part of its own source. The key
    // itself is not among the inputs.
    inputs.push_back(Sha1Hex(EncryptText(source, key)));

    std::string resultText;
    if (!client.AuthCodeLogin(inputs, resultText)) {
      OutText(outText, resultText);
      return false;
    }
    // The operation leaves its results in softBind, and they are copied from there. These buffers
    // are written only on success, while outText is written either way.
    OutText(phoneOut, client.softBind.phone);
    OutText(pswOut, client.softBind.psw);
    OutText(codeOut, client.softBind.bindCode);
    OutText(outText, resultText);
    return true;
  });
}

// --- payments ---------------------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL RequestMicroPay(CorvaneIn channel, CorvaneIn tradeNo,
                                                     CorvaneIn authCode, CorvaneIn totalFee,
                                                     CorvaneIn subject, CorvaneIn operatorText,
                                                     CorvaneIn gateParams, CorvaneIn loginData,
                                                     CorvaneOut outText) {
  // The texts are matched by position and share one type, so a swapped pair would still compile.
  // Seven texts make nine inputs once PaymentExport has added its two.
  return PaymentExport(Pay<TRequestMicroPay, PaymentResult::kPayStatus>,
                       {channel, tradeNo, authCode, totalFee, subject, operatorText, gateParams},
                       loginData, outText);
}

// Passes the same result kind as RequestMicroPay, kPayStatus, whereas revoking and refunding pass
// kSuccess. A changed parameter list must also change in corvane.h and the export table, which are
// compared at compile time.
CORVANE_API CorvaneBool CORVANE_CALL QueryPayStatus(CorvaneIn channel, CorvaneIn tradeNo,
                                                    CorvaneIn gateParams, CorvaneIn loginData,
                                                    CorvaneOut outText) {
  return PaymentExport(Pay<TQueryPayStatus, PaymentResult::kPayStatus>,
                       {channel, tradeNo, gateParams}, loginData, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL RevokePayOrder(CorvaneIn channel, CorvaneIn tradeNo,
                                                    CorvaneIn reason, CorvaneIn operatorText,
                                                    CorvaneIn gateParams, CorvaneIn loginData,
                                                    CorvaneOut outText) {
  // The guard's loginData is passed apart from the list, so it does not become one of the
  // message's inputs.
  return PaymentExport(Pay<TRevokePayOrder, PaymentResult::kSuccess>,
                       {channel, tradeNo, reason, operatorText, gateParams}, loginData, outText);
}

// The refund has its own number and fee beside the tradeNo. They must stay in third and fourth
// place in the list, right after the tradeNo, because the inputs carry no names.
CORVANE_API CorvaneBool CORVANE_CALL RefundPayOrder(CorvaneIn channel, CorvaneIn tradeNo,
                                                    CorvaneIn refundNo, CorvaneIn refundFee,
                                                    CorvaneIn reason, CorvaneIn operatorText,
                                                    CorvaneIn gateParams, CorvaneIn loginData,
                                                    CorvaneOut outText) {
  return PaymentExport(Pay<TRefundPayOrder, PaymentResult::kSuccess>,
                       {channel, tradeNo, refundNo, refundFee, reason, operatorText, gateParams},
                       loginData, outText);
}

// --- members ----------------------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetMemberList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                   CorvaneIn cardId, CorvaneIn search,
                                                   CorvaneOut outText) {
  // The inputs become custServiceID, pageIndex, pageSize, cardId and search. Page numbers travel
  // as the caller's text and are not parsed here.
  return SecondaryExport(Business<TGetMemberList, kWhole>, {pageIndex, pageSize, cardId, search},
                         outText);
}

// With a single text, the inputs are custServiceID at position 0 and openId at position 1.
CORVANE_API CorvaneBool CORVANE_CALL GetMemberInfo(CorvaneIn openId, CorvaneOut outText) {
  return SecondaryExport(Business<TGetMemberInfo, kWhole>, {openId}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL QueryMemberOpenId(CorvaneIn qrValue, CorvaneIn openIdTail,
                                                       CorvaneIn phone, CorvaneOut outText) {
  return SecondaryExport(Business<TQueryMemberOpenId, kWhole>, {qrValue, openIdTail, phone},
                         outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetWXAccountInfo(CorvaneOut outText) {
  // The empty list is intended: the custServiceID that SecondaryExport adds is the only input.
  return SecondaryExport(Business<TGetWXAccountInfo, kWhole>, {}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetFansTagList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                    CorvaneIn search, CorvaneOut outText) {
  return SecondaryExport(Business<TGetFansTagList, kWhole>, {pageIndex, pageSize, search}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL FansTagging(CorvaneIn openIdList, CorvaneIn tagIdList,
                                                 CorvaneOut outText) {
  // With kEmpty the caller learns of success from the return value alone, and outText is
  // overwritten with the empty text.
  return SecondaryExport(Business<TFansTagging, kEmpty>, {openIdList, tagIdList}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetMemberCardList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                       CorvaneIn search, CorvaneOut outText) {
  return SecondaryExport(Business<TGetMemberCardList, kWhole>, {pageIndex, pageSize, search},
                         outText);
}

CORVANE_API CorvaneBool CORVANE_CALL MemberCarding(CorvaneIn openIdList, CorvaneIn cardId,
                                                   CorvaneOut outText) {
  // The openIdList is handed on as one text; it is not split here.
  return SecondaryExport(Business<TMemberCarding, kEmpty>, {openIdList, cardId}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL SetMemberConsumeInfo(CorvaneIn openId, CorvaneIn balance,
                                                          CorvaneIn consume, CorvaneIn credit,
                                                          CorvaneOut outText) {
  // Balance, consume and credit are passed on as texts, so their number format is not checked on
  // this side.
  return SecondaryExport(Business<TSetMemberConsumeInfo, kEmpty>,
                         {openId, balance, consume, credit}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetMemberConsumeUploadDate(CorvaneIn openId,
                                                                CorvaneOut outText) {
  return SecondaryExport(Business<TGetMemberConsumeUploadDate, kWhole>, {openId}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetMemberConsumeDetail(CorvaneIn openId, CorvaneIn type,
                                                            CorvaneIn onlyWX, CorvaneIn fromDate,
                                                            CorvaneIn pageIndex, CorvaneIn pageSize,
                                                            CorvaneOut outText) {
  // Here openId and the filters come before the paging values, unlike in the list calls above, and
  // the message relies on that order.
  return SecondaryExport(Business<TGetMemberConsumeDetail, kWhole>,
                         {openId, type, onlyWX, fromDate, pageIndex, pageSize}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL ClearMemberConsumeDetail(CorvaneIn openId, CorvaneIn type,
                                                              CorvaneOut outText) {
  // Clearing hands back the whole reply, unlike the other changing calls FansTagging and
  // MemberCarding, so outText is not empty by rule on success.
  return SecondaryExport(Business<TClearMemberConsumeDetail, kWhole>, {openId, type}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL AddMemberMsg(CorvaneIn openId, CorvaneIn title, CorvaneIn msg,
                                                  CorvaneIn linkUrl, CorvaneOut outText) {
  return SecondaryExport(Business<TAddMemberMsg, kWhole>, {openId, title, msg, linkUrl}, outText);
}

// Takes 21 texts: openId, 6 for the consumption, 7 for the balance and 7 for the credit. With
// custServiceID at position 0 they fill positions 1, 2 to 7, 8 to 14 and 15 to 21. A text added in
// the middle shifts all that follow.
CORVANE_API CorvaneBool CORVANE_CALL UploadMemberConsumeDetail(
    CorvaneIn openId, CorvaneIn consumeSn, CorvaneIn consumeTitle, CorvaneIn consumeMoney,
    CorvaneIn consumeTotal, CorvaneIn consumeSetInfo, CorvaneIn consumeDate, CorvaneIn balanceSn,
    CorvaneIn balanceTitle, CorvaneIn balanceBefore, CorvaneIn balanceChange,
    CorvaneIn balanceAfter, CorvaneIn balanceSetInfo, CorvaneIn balanceDate, CorvaneIn creditSn,
    CorvaneIn creditTitle, CorvaneIn creditBefore, CorvaneIn creditChange, CorvaneIn creditAfter,
    CorvaneIn creditSetInfo, CorvaneIn creditDate, CorvaneOut outText) {
  // Goes through Upload instead of Business, since the client has a dedicated operation for this
  // call.
  return SecondaryExport(
      Upload,
      {openId,         consumeSn,     consumeTitle, consumeMoney,  consumeTotal,  consumeSetInfo,
       consumeDate,    balanceSn,     balanceTitle, balanceBefore, balanceChange, balanceAfter,
       balanceSetInfo, balanceDate,   creditSn,     creditTitle,   creditBefore,  creditChange,
       creditAfter,    creditSetInfo, creditDate},
      outText);
}

// --- template messages ------------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetTemplateList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                     CorvaneIn search, CorvaneOut outText) {
  return SecondaryExport(Business<TGetTemplateList, kWhole>, {pageIndex, pageSize, search},
                         outText);
}

CORVANE_API CorvaneBool CORVANE_CALL AddTemplate(CorvaneIn code, CorvaneIn dna,
                                                 CorvaneOut outText) {
  // Both this call and QueryTemplate end in dna but start with different texts, code here and id
  // there, so their lists are not interchangeable.
  return SecondaryExport(Business<TAddTemplate, kWhole>, {code, dna}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL QueryTemplate(CorvaneIn id, CorvaneIn dna,
                                                   CorvaneOut outText) {
  return SecondaryExport(Business<TQueryTemplate, kWhole>, {id, dna}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL DeleTemplate(CorvaneIn id, CorvaneOut outText) {
  // The exported name is spelled DeleTemplate, and hosts look it up by that name, so it has to
  // stay as it is.
  return SecondaryExport(Business<TDeleTemplate, kWhole>, {id}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL SendTemplateMsg(CorvaneIn openId, CorvaneIn templateId,
                                                     CorvaneIn templateValue,
                                                     CorvaneIn mpTemplateId,
                                                     CorvaneIn mpTemplateValue, CorvaneIn url,
                                                     CorvaneOut outText) {
  // The one export that passes kLeaveBuffer: on success outText keeps what the caller had in it,
  // whereas the other kEmpty calls overwrite it with the empty text. A failure still writes the
  // reason.
  return SecondaryExport(Business<TSendTemplateMsg, kEmpty>,
                         {openId, templateId, templateValue, mpTemplateId, mpTemplateValue, url},
                         outText, OnSuccess::kLeaveBuffer);
}

// --- WeChat card coupons ----------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetWXCardList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                   CorvaneIn cardType, CorvaneIn search,
                                                   CorvaneOut outText) {
  // Like GetMemberList but with cardType before search, which makes five inputs with the
  // custServiceID.
  return SecondaryExport(Business<TGetWXCardList, kWhole>, {pageIndex, pageSize, cardType, search},
                         outText);
}

CORVANE_API CorvaneBool CORVANE_CALL WXCardCodeConsume(CorvaneIn code, CorvaneIn cardId,
                                                       CorvaneIn testCondition,
                                                       CorvaneIn consumeMoney, CorvaneOut outText) {
  // The one call with Handout::kOpenId, so its success text is chosen differently from the calls
  // that hand out the whole reply.
  return SecondaryExport(Business<TWXCardCodeConsume, Handout::kOpenId>,
                         {code, cardId, testCondition, consumeMoney}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetWXCardInfo(CorvaneIn cardId, CorvaneOut outText) {
  return SecondaryExport(Business<TGetWXCardInfo, kWhole>, {cardId}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetMemberWXCardList(
    CorvaneIn openId, CorvaneIn pageIndex, CorvaneIn pageSize, CorvaneIn cardId, CorvaneIn search,
    CorvaneIn testCondition, CorvaneIn consumeMoney, CorvaneIn forceRefresh, CorvaneOut outText) {
  // Eight texts give nine inputs. The paging values sit at positions 2 and 3, after custServiceID
  // and openId.
  return SecondaryExport(
      Business<TGetMemberWXCardList, kWhole>,
      {openId, pageIndex, pageSize, cardId, search, testCondition, consumeMoney, forceRefresh},
      outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetWXCardLandingToken(CorvaneIn openId, CorvaneIn title,
                                                           CorvaneIn describe, CorvaneIn cardId,
                                                           CorvaneIn code, CorvaneOut outText) {
  // Uses the LandingToken wrapper because the client builds this result in its own operation;
  // check, input layout and copying out are the same as for the other card calls.
  return SecondaryExport(LandingToken, {openId, title, describe, cardId, code}, outText);
}

}  // extern "C"
