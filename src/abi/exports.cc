// The 40 exported functions. Each converts its texts, runs its check, calls one client
// operation and copies the outcome out; the shapes they share are written once above.
#include <array>
#include <charconv>

#include "abi/boundary.h"
#include "abi/export_calls.h"
#include "abi/library.h"
#include "abi/safe_pay.h"
#include "abi/version.h"
#include "client/messages.h"
#include "corvane.h"

namespace corvane {
namespace {

TQvcustomplatform& Primary() { return *Library().primary; }
TQvcustomplatform& Secondary() { return *Library().secondary; }

int32_t ParseExpiresIn(const std::string& text) {
  int32_t value = 0;
  const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end && begin != end ? value : 0;
}

void OutLoginState(const RAccessToken& token, CorvaneOut accessTokenOut, CorvaneOut refreshTokenOut,
                   CorvaneOut apiKeyOut, CorvaneOut expiresInOut) {
  OutText(accessTokenOut, token.accessToken);
  OutText(refreshTokenOut, token.refreshToken);
  OutText(apiKeyOut, token.apiKey);
  OutText(expiresInOut, std::to_string(token.expiresIn));
}

// Copies an outcome out: on failure its error text into failure_out, on success what the
// handout gives into success_out; true when it succeeded.
bool Deliver(const Outcome& outcome, Handout handout, CorvaneOut success_out,
             CorvaneOut failure_out) {
  NoteOutcome(outcome.kind, outcome.code, outcome.detail);
  if (!outcome.succeeded) {
    OutText(failure_out, outcome.text);
  } else if (handout != Handout::kNothing) {
    OutText(success_out, outcome.text);
  }
  return outcome.succeeded;
}

// The message field an export's parameter fills: the same name, but for the one the C
// header could not spell.
constexpr std::string_view FieldOf(std::string_view parameter) {
  return parameter == "operatorText" ? "operator" : parameter;
}

// Which of the export's input texts (its IN parameters, in order) fills each of the
// message's own fields, found by name; -1 for custServiceID (the client's) and extendParams
// (always empty). A field that no parameter fills does not compile.
template <class Message, const auto& kParams>
consteval std::array<int, Message::kInputs> FieldSources() {
  std::array<int, Message::kInputs> sources{};
  for (size_t f = 0; f < Message::kInputs; ++f) {
    const std::string_view field = Message::kNames[4 + f];
    int text = 0;
    sources[f] = -1;
    for (const table::Param& param : kParams) {
      if (param.out || param.number) continue;
      if (FieldOf(param.name) == field) sources[f] = text;
      ++text;
    }
    if (sources[f] < 0 && field != "custServiceID" && field != "extendParams") {
      throw "a message field that no parameter of its export fills";
    }
  }
  return sources;
}

// The operation's inputs in its fields' order: the client's custServiceID, the caller's
// texts bound by name, the empty extendParams.
template <class Message, const auto& kParams>
std::vector<std::string> Inputs(const TQvcustomplatform& client,
                                std::initializer_list<CorvaneIn> texts) {
  static constexpr std::array<int, Message::kInputs> kSources = FieldSources<Message, kParams>();
  std::vector<std::string> inputs(Message::kInputs);
  for (size_t f = 0; f < Message::kInputs; ++f) {
    if (kSources[f] >= 0) {
      inputs[f] = InText(texts.begin()[kSources[f]]);
    } else if (Message::kNames[4 + f] == "custServiceID") {
      inputs[f] = client.softBind.custServiceID;
    }
  }
  return inputs;
}

// Payments: the call guard, then one operation on the primary client.
template <class Message, const auto& kParams>
CorvaneBool PaymentExport(std::string_view name, SucceedsWhen succeeds_when,
                          std::initializer_list<CorvaneIn> texts, CorvaneOut outText) {
  return Guarded(name, outText, [&] {
    Outcome outcome = CallGuard();
    if (outcome.succeeded) {
      outcome =
          Primary().Payment<Message>(succeeds_when, Inputs<Message, kParams>(Primary(), texts));
    }
    return Deliver(outcome, Handout::kNothing, outText, outText);
  });
}

// Members, templates, cards: the secondary check, then one operation on the secondary client.
template <class Message, const auto& kParams>
CorvaneBool SecondaryExport(std::string_view name, Handout handout,
                            std::initializer_list<CorvaneIn> texts, CorvaneOut outText) {
  return Guarded(name, outText, [&] {
    Outcome outcome = SecondaryCheck();
    if (outcome.succeeded) {
      outcome =
          Secondary().Business<Message>(handout, Inputs<Message, kParams>(Secondary(), texts));
    }
    return Deliver(outcome, handout, outText, outText);
  });
}

// A channel is open when its configuration lists at least one item.
Outcome ChannelOpen(Outcome config) {
  if (config.succeeded && JsonObject(config.text).Elements("items").empty()) {
    return {false, "NotOpen", Kind::kOk, {}, "the channel has no configuration item"};
  }
  return config;
}

constexpr Handout kWhole = Handout::kWholeReply;
constexpr Handout kEmpty = Handout::kEmptyText;

}  // namespace
}  // namespace corvane

using namespace corvane;

extern "C" {

// --- login state ----------------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetTokenEx(CorvaneOut accessTokenOut,
                                                CorvaneOut refreshTokenOut, CorvaneOut apiKeyOut,
                                                CorvaneOut expiresInOut, CorvaneIn loginData,
                                                CorvaneOut errorText) {
  return Guarded(__func__, errorText, [&] {
    const LoginData login = ReadLoginData(InText(loginData));
    Outcome outcome = Primary().OAuthLogin(login.phone, login.psw);
    if (outcome.succeeded) outcome = Primary().GetAccessToken();
    if (!outcome.succeeded) return Deliver(outcome, Handout::kNothing, nullptr, errorText);
    OutLoginState(Primary().token, accessTokenOut, refreshTokenOut, apiKeyOut, expiresInOut);
    return true;
  });
}

CORVANE_API CorvaneBool CORVANE_CALL SetTokenEx(CorvaneIn accessToken, CorvaneIn refreshToken,
                                                CorvaneIn apiKey, CorvaneIn expiresInText) {
  return Guarded(__func__, nullptr, [&] {
    RAccessToken given;
    given.accessToken = InText(accessToken);
    given.refreshToken = InText(refreshToken);
    given.apiKey = InText(apiKey);
    given.expiresIn = ParseExpiresIn(InText(expiresInText));
    for (TQvcustomplatform* client : {&Primary(), &Secondary()}) {
      given.code = client->token.code;  // the login code is not part of the handed state
      client->token = given;
    }
    return true;
  });
}

CORVANE_API CorvaneBool CORVANE_CALL GetCurrentTokenEx(CorvaneOut accessTokenOut,
                                                       CorvaneOut refreshTokenOut,
                                                       CorvaneOut apiKeyOut,
                                                       CorvaneOut expiresInOut) {
  return Guarded(__func__, nullptr, [&] {
    OutLoginState(Primary().token, accessTokenOut, refreshTokenOut, apiKeyOut, expiresInOut);
    return true;
  });
}

// --- discovery, pay configuration, authorisation-code login ------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetCustServiceList(CorvaneIn serviceID,
                                                        CorvaneOut serviceListOut,
                                                        CorvaneIn /*spareParam*/,
                                                        CorvaneOut errorText) {
  return Guarded(__func__, errorText, [&] {
    return Deliver(Primary().GetCustServiceList(Primary().softBind.softBindID, InText(serviceID)),
                   kWhole, serviceListOut, errorText);
  });
}

CORVANE_API CorvaneBool CORVANE_CALL GetPayConfig(CorvaneIn custServiceID, CorvaneIn channel,
                                                  CorvaneOut payConfigOut, CorvaneIn loginData,
                                                  CorvaneOut errorText) {
  return Guarded(__func__, errorText, [&] {
    Outcome outcome = CallGuard();
    if (outcome.succeeded) outcome = Primary().GetPayConfig(InText(custServiceID), InText(channel));
    return Deliver(outcome, kWhole, payConfigOut, errorText);
  });
}

CORVANE_API CorvaneBool CORVANE_CALL GetPayConfigEx(CorvaneIn channel, CorvaneOut outText) {
  return Guarded(__func__, outText, [&] {
    TQvcustomplatform& client = Primary();
    Outcome outcome = EnsureDiscovered(client, client.serviceIDs.primaryServiceID);
    if (outcome.succeeded) {
      outcome = ChannelOpen(client.GetPayConfig(client.softBind.custServiceID, InText(channel)));
    }
    return Deliver(outcome, Handout::kNothing, outText, outText);
  });
}

CORVANE_API CorvaneBool CORVANE_CALL AuthCodeLogin(CorvaneIn softID, CorvaneIn softName,
                                                   CorvaneIn softIdentify, CorvaneIn phone,
                                                   CorvaneIn authCode, CorvaneIn softKey,
                                                   CorvaneOut phoneOut, CorvaneOut pswOut,
                                                   CorvaneOut codeOut, CorvaneOut /*spareOut*/,
                                                   CorvaneOut outText) {
  return Guarded(__func__, outText, [&] {
    TQvcustomplatform& client = Primary();
    const Outcome outcome =
        client.AuthCodeLogin(InTexts({softID, softName, softIdentify, phone, authCode}),
                             softKey ? std::string_view(softKey) : std::string_view());
    NoteOutcome(outcome.kind, outcome.code, outcome.detail);
    if (outcome.succeeded) {
      OutText(phoneOut, client.softBind.phone);
      OutText(pswOut, client.softBind.psw);
      OutText(codeOut, client.softBind.bindCode);
    }
    OutText(outText, outcome.text);
    return outcome.succeeded;
  });
}

// --- payments ---------------------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL RequestMicroPay(CorvaneIn channel, CorvaneIn tradeNo,
                                                     CorvaneIn authCode, CorvaneIn totalFee,
                                                     CorvaneIn subject, CorvaneIn operatorText,
                                                     CorvaneIn gateParams, CorvaneIn loginData,
                                                     CorvaneOut outText) {
  return PaymentExport<TRequestMicroPay, table::kRequestMicroPayParams>(
      __func__, SucceedsWhen::kPaid,
      {channel, tradeNo, authCode, totalFee, subject, operatorText, gateParams}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL QueryPayStatus(CorvaneIn channel, CorvaneIn tradeNo,
                                                    CorvaneIn gateParams, CorvaneIn loginData,
                                                    CorvaneOut outText) {
  return PaymentExport<TQueryPayStatus, table::kQueryPayStatusParams>(
      __func__, SucceedsWhen::kPaid, {channel, tradeNo, gateParams}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL RevokePayOrder(CorvaneIn channel, CorvaneIn tradeNo,
                                                    CorvaneIn reason, CorvaneIn operatorText,
                                                    CorvaneIn gateParams, CorvaneIn loginData,
                                                    CorvaneOut outText) {
  return PaymentExport<TRevokePayOrder, table::kRevokePayOrderParams>(
      __func__, SucceedsWhen::kAccepted, {channel, tradeNo, reason, operatorText, gateParams},
      outText);
}

CORVANE_API CorvaneBool CORVANE_CALL RefundPayOrder(CorvaneIn channel, CorvaneIn tradeNo,
                                                    CorvaneIn refundNo, CorvaneIn refundFee,
                                                    CorvaneIn reason, CorvaneIn operatorText,
                                                    CorvaneIn gateParams, CorvaneIn loginData,
                                                    CorvaneOut outText) {
  return PaymentExport<TRefundPayOrder, table::kRefundPayOrderParams>(
      __func__, SucceedsWhen::kAccepted,
      {channel, tradeNo, refundNo, refundFee, reason, operatorText, gateParams}, outText);
}

// --- members ----------------------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetMemberList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                   CorvaneIn cardId, CorvaneIn search,
                                                   CorvaneOut outText) {
  return SecondaryExport<TGetMemberList, table::kGetMemberListParams>(
      __func__, kWhole, {pageIndex, pageSize, cardId, search}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetMemberInfo(CorvaneIn openId, CorvaneOut outText) {
  return SecondaryExport<TGetMemberInfo, table::kGetMemberInfoParams>(__func__, kWhole, {openId},
                                                                      outText);
}

CORVANE_API CorvaneBool CORVANE_CALL QueryMemberOpenId(CorvaneIn qrValue, CorvaneIn openIdTail,
                                                       CorvaneIn phone, CorvaneOut outText) {
  return SecondaryExport<TQueryMemberOpenId, table::kQueryMemberOpenIdParams>(
      __func__, kWhole, {qrValue, openIdTail, phone}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetWXAccountInfo(CorvaneOut outText) {
  return SecondaryExport<TGetWXAccountInfo, table::kGetWXAccountInfoParams>(__func__, kWhole, {},
                                                                            outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetFansTagList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                    CorvaneIn search, CorvaneOut outText) {
  return SecondaryExport<TGetFansTagList, table::kGetFansTagListParams>(
      __func__, kWhole, {pageIndex, pageSize, search}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL FansTagging(CorvaneIn openIdList, CorvaneIn tagIdList,
                                                 CorvaneOut outText) {
  return SecondaryExport<TFansTagging, table::kFansTaggingParams>(__func__, kEmpty,
                                                                  {openIdList, tagIdList}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetMemberCardList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                       CorvaneIn search, CorvaneOut outText) {
  return SecondaryExport<TGetMemberCardList, table::kGetMemberCardListParams>(
      __func__, kWhole, {pageIndex, pageSize, search}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL MemberCarding(CorvaneIn openIdList, CorvaneIn cardId,
                                                   CorvaneOut outText) {
  return SecondaryExport<TMemberCarding, table::kMemberCardingParams>(
      __func__, kEmpty, {openIdList, cardId}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL SetMemberConsumeInfo(CorvaneIn openId, CorvaneIn balance,
                                                          CorvaneIn consume, CorvaneIn credit,
                                                          CorvaneOut outText) {
  return SecondaryExport<TSetMemberConsumeInfo, table::kSetMemberConsumeInfoParams>(
      __func__, kEmpty, {openId, balance, consume, credit}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetMemberConsumeUploadDate(CorvaneIn openId,
                                                                CorvaneOut outText) {
  return SecondaryExport<TGetMemberConsumeUploadDate, table::kGetMemberConsumeUploadDateParams>(
      __func__, kWhole, {openId}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetMemberConsumeDetail(CorvaneIn openId, CorvaneIn type,
                                                            CorvaneIn onlyWX, CorvaneIn fromDate,
                                                            CorvaneIn pageIndex, CorvaneIn pageSize,
                                                            CorvaneOut outText) {
  return SecondaryExport<TGetMemberConsumeDetail, table::kGetMemberConsumeDetailParams>(
      __func__, kWhole, {openId, type, onlyWX, fromDate, pageIndex, pageSize}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL ClearMemberConsumeDetail(CorvaneIn openId, CorvaneIn type,
                                                              CorvaneOut outText) {
  return SecondaryExport<TClearMemberConsumeDetail, table::kClearMemberConsumeDetailParams>(
      __func__, kWhole, {openId, type}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL AddMemberMsg(CorvaneIn openId, CorvaneIn title, CorvaneIn msg,
                                                  CorvaneIn linkUrl, CorvaneOut outText) {
  return SecondaryExport<TAddMemberMsg, table::kAddMemberMsgParams>(
      __func__, kWhole, {openId, title, msg, linkUrl}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL UploadMemberConsumeDetail(
    CorvaneIn openId, CorvaneIn consumeSn, CorvaneIn consumeTitle, CorvaneIn consumeMoney,
    CorvaneIn consumeTotal, CorvaneIn consumeSetInfo, CorvaneIn consumeDate, CorvaneIn balanceSn,
    CorvaneIn balanceTitle, CorvaneIn balanceBefore, CorvaneIn balanceChange,
    CorvaneIn balanceAfter, CorvaneIn balanceSetInfo, CorvaneIn balanceDate, CorvaneIn creditSn,
    CorvaneIn creditTitle, CorvaneIn creditBefore, CorvaneIn creditChange, CorvaneIn creditAfter,
    CorvaneIn creditSetInfo, CorvaneIn creditDate, CorvaneOut outText) {
  return SecondaryExport<UploadMemberConsumeDetailRequest, table::kUploadMemberConsumeDetailParams>(
      __func__, kEmpty,
      {openId,         consumeSn,     consumeTitle, consumeMoney,  consumeTotal,  consumeSetInfo,
       consumeDate,    balanceSn,     balanceTitle, balanceBefore, balanceChange, balanceAfter,
       balanceSetInfo, balanceDate,   creditSn,     creditTitle,   creditBefore,  creditChange,
       creditAfter,    creditSetInfo, creditDate},
      outText);
}

// --- template messages ------------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetTemplateList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                     CorvaneIn search, CorvaneOut outText) {
  return SecondaryExport<TGetTemplateList, table::kGetTemplateListParams>(
      __func__, kWhole, {pageIndex, pageSize, search}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL AddTemplate(CorvaneIn code, CorvaneIn dna,
                                                 CorvaneOut outText) {
  return SecondaryExport<TAddTemplate, table::kAddTemplateParams>(__func__, kWhole, {code, dna},
                                                                  outText);
}

CORVANE_API CorvaneBool CORVANE_CALL QueryTemplate(CorvaneIn id, CorvaneIn dna,
                                                   CorvaneOut outText) {
  return SecondaryExport<TQueryTemplate, table::kQueryTemplateParams>(__func__, kWhole, {id, dna},
                                                                      outText);
}

CORVANE_API CorvaneBool CORVANE_CALL DeleTemplate(CorvaneIn id, CorvaneOut outText) {
  return SecondaryExport<TDeleTemplate, table::kDeleTemplateParams>(__func__, kWhole, {id},
                                                                    outText);
}

CORVANE_API CorvaneBool CORVANE_CALL SendTemplateMsg(CorvaneIn openId, CorvaneIn templateId,
                                                     CorvaneIn templateValue,
                                                     CorvaneIn mpTemplateId,
                                                     CorvaneIn mpTemplateValue, CorvaneIn url,
                                                     CorvaneOut outText) {
  return SecondaryExport<TSendTemplateMsg, table::kSendTemplateMsgParams>(
      __func__, Handout::kNothing,
      {openId, templateId, templateValue, mpTemplateId, mpTemplateValue, url}, outText);
}

// --- WeChat card coupons ----------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL GetWXCardList(CorvaneIn pageIndex, CorvaneIn pageSize,
                                                   CorvaneIn cardType, CorvaneIn search,
                                                   CorvaneOut outText) {
  return SecondaryExport<TGetWXCardList, table::kGetWXCardListParams>(
      __func__, kWhole, {pageIndex, pageSize, cardType, search}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL WXCardCodeConsume(CorvaneIn code, CorvaneIn cardId,
                                                       CorvaneIn testCondition,
                                                       CorvaneIn consumeMoney, CorvaneOut outText) {
  return SecondaryExport<TWXCardCodeConsume, table::kWXCardCodeConsumeParams>(
      __func__, Handout::kOpenId, {code, cardId, testCondition, consumeMoney}, outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetWXCardInfo(CorvaneIn cardId, CorvaneOut outText) {
  return SecondaryExport<TGetWXCardInfo, table::kGetWXCardInfoParams>(__func__, kWhole, {cardId},
                                                                      outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetMemberWXCardList(
    CorvaneIn openId, CorvaneIn pageIndex, CorvaneIn pageSize, CorvaneIn cardId, CorvaneIn search,
    CorvaneIn testCondition, CorvaneIn consumeMoney, CorvaneIn forceRefresh, CorvaneOut outText) {
  return SecondaryExport<TGetMemberWXCardList, table::kGetMemberWXCardListParams>(
      __func__, kWhole,
      {openId, pageIndex, pageSize, cardId, search, testCondition, consumeMoney, forceRefresh},
      outText);
}

CORVANE_API CorvaneBool CORVANE_CALL GetWXCardLandingToken(CorvaneIn openId, CorvaneIn title,
                                                           CorvaneIn describe, CorvaneIn cardId,
                                                           CorvaneIn code, CorvaneOut outText) {
  return SecondaryExport<TGetWXCardLandingToken, table::kGetWXCardLandingTokenParams>(
      __func__, kWhole, {openId, title, describe, cardId, code}, outText);
}

// --- output limit -----------------------------------------------------------------------

CORVANE_API CorvaneBool CORVANE_CALL SetOutputLimit(unsigned int bytes) {
  return Guarded(
      __func__, nullptr,
      [&] {
        corvane::SetOutputLimit(bytes);
        return true;
      },
      /*needs_start=*/false);
}

// --- outcomes and the safe payment flow -----------------------------------------------

// Not Guarded: it reports the call before it and must not replace that call's outcome.
CORVANE_API CorvaneBool CORVANE_CALL GetLastOutcome(CorvaneOut kindOut, CorvaneOut codeOut,
                                                    CorvaneOut detailOut) {
  try {
    const std::lock_guard lock(ExportLock());
    const LastOutcome last = LastCallOutcome();
    OutputScope outputs(detailOut);
    // Like every export that fails, it names why in its last buffer.
    OutText(kindOut, last.any ? KindWord(last.kind) : "");
    OutText(codeOut, last.code);
    OutText(detailOut, last.any ? last.detail : "no call yet on this thread");
    const bool written = outputs.Finish(last.any);
    if (last.any)
      NoteOutcome(last.kind, last.code, last.detail);  // a limit it met is not the call's
    return written ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

CORVANE_API CorvaneBool CORVANE_CALL TakeMicroPay(CorvaneIn channel, CorvaneIn tradeNo,
                                                  CorvaneIn authCode, CorvaneIn totalFee,
                                                  CorvaneIn subject, CorvaneIn operatorText,
                                                  CorvaneIn gateParams, CorvaneIn loginData,
                                                  CorvaneIn journalFile, unsigned int pollSeconds,
                                                  unsigned int deadlineSeconds,
                                                  CorvaneOut verdictOut, CorvaneOut outText) {
  const TracedCall traced(__func__);
  return TakeMicroPayBody(channel, tradeNo, authCode, totalFee, subject, operatorText, gateParams,
                          loginData, journalFile, pollSeconds, deadlineSeconds, verdictOut,
                          outText);
}

CORVANE_API CorvaneBool CORVANE_CALL ResolvePendingPays(CorvaneIn journalFile, CorvaneIn loginData,
                                                        CorvaneOut outText) {
  const TracedCall traced(__func__);
  return ResolvePendingPaysBody(journalFile, loginData, outText);
}

// --- version --------------------------------------------------------------------------

// Works before and without the start-up: a host can always learn what it loaded.
CORVANE_API CorvaneBool CORVANE_CALL GetLibraryVersion(CorvaneOut versionOut) {
  return Guarded(
      __func__, versionOut,
      [&] {
        OutText(versionOut, LibraryVersion());
        return true;
      },
      /*needs_start=*/false);
}

}  // extern "C"
