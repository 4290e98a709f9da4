// The 40 exported functions. Each converts its texts, runs its check, calls one client
// operation and copies the outcome out. The payments and the secondary client's exports
// are made from their rows in export_table.h (at the end); the others are written here.
#include <array>
#include <charconv>
#include <span>
#include <tuple>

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

// What a row's second column names: its client, the check that client runs first, its
// message class, the operation and the handout.
template <class Message, SucceedsWhen kSucceedsWhen>
struct PaymentWork {
  using MessageClass = Message;
  static constexpr Handout kHandout = Handout::kNothing;
  static TQvcustomplatform& Client() { return Primary(); }
  static Outcome Check(TQvcustomplatform&) { return CallGuard(); }
  static Outcome Operate(const TQvcustomplatform& client, std::span<const std::string> inputs) {
    return client.Payment<Message>(kSucceedsWhen, inputs);
  }
};

template <class Message, Handout kHandoutOnSuccess>
struct BusinessWork {
  using MessageClass = Message;
  static constexpr Handout kHandout = kHandoutOnSuccess;
  static TQvcustomplatform& Client() { return Secondary(); }
  static Outcome Check(TQvcustomplatform& client) {
    return client.GatewayGuard(client.serviceIDs.secondaryServiceID);
  }
  static Outcome Operate(const TQvcustomplatform& client, std::span<const std::string> inputs) {
    return client.Business<Message>(kHandout, inputs);
  }
};

// The message field an export's parameter fills: the same name, but for the one the C
// header could not spell.
constexpr std::string_view FieldOf(std::string_view parameter) {
  return parameter == "operatorText" ? "operator" : parameter;
}

// Which of the export's parameters (by position) fills each of the message's own fields,
// found by name; -1 for custServiceID (the client's) and extendParams (always empty). A
// field that no input parameter fills does not compile.
template <class Message, const auto& kParams>
consteval std::array<int, Message::kInputs> FieldSources() {
  std::array<int, Message::kInputs> sources{};
  for (size_t f = 0; f < Message::kInputs; ++f) {
    const std::string_view field = Message::kNames[4 + f];
    sources[f] = -1;
    for (size_t p = 0; p < std::size(kParams); ++p) {
      if (!kParams[p].out && !kParams[p].number && FieldOf(kParams[p].name) == field) {
        sources[f] = static_cast<int>(p);
      }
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
                                std::span<const CorvaneIn> arguments) {
  static constexpr std::array<int, Message::kInputs> kSources = FieldSources<Message, kParams>();
  std::vector<std::string> inputs(Message::kInputs);
  for (size_t f = 0; f < Message::kInputs; ++f) {
    if (kSources[f] >= 0) inputs[f] = InText(arguments[kSources[f]]);
  }
  inputs[Message::Field("custServiceID")] = client.softBind.custServiceID;
  return inputs;
}

// The body of every PAYMENT and BUSINESS row: the texts in, the check, one operation of the
// row's client, the outcome out into outText, the last parameter.
template <class Work, const auto& kParams, class... Arguments>
CorvaneBool RowExport(std::string_view name, Arguments... arguments) {
  static_assert(kParams[std::size(kParams) - 1].out &&
                kParams[std::size(kParams) - 1].name == "outText");
  const std::array<CorvaneIn, sizeof...(Arguments)> texts{arguments...};
  CorvaneOut outText = std::get<sizeof...(Arguments) - 1>(std::tuple(arguments...));
  return Guarded(name, outText, [&] {
    TQvcustomplatform& client = Work::Client();
    Outcome outcome = Work::Check(client);
    if (outcome.succeeded) {
      using Message = typename Work::MessageClass;
      outcome = Work::Operate(client, Inputs<Message, kParams>(client, texts));
    }
    return Deliver(outcome, Work::kHandout, outText, outText);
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
    Outcome outcome = client.EnsureDiscovered(client.serviceIDs.primaryServiceID);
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
    OutText(kindOut, last.any ? KindWord(last.kind) : "", kKindBound);
    OutText(codeOut, last.code, kCodeBound);
    OutText(detailOut, last.any ? last.detail : "no call yet on this thread", kDetailBound);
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
        OutText(versionOut, LibraryVersion(), kVersionBound);
        return true;
      },
      /*needs_start=*/false);
}

// --- payments, members, templates, cards: the bodies made from the rows ---------------

// A row's parameters, IN(a) OUT(b), read as the sequence (CorvaneIn, a)(CorvaneOut, b) and
// written out twice: as the function's parameters and as its arguments to RowExport.
#define IN(name) (CorvaneIn, name)
#define OUT(name) (CorvaneOut, name)
#define NUMBER(name) (unsigned int, name)
// Each step writes one parameter and names the next step, which the next (type, name)
// calls; two steps take turns, as a macro does not call itself. The empty () after the
// sequence ends it.
#define CORVANE_PARAMS_FIRST(...) __VA_OPT__(CORVANE_PARAM(__VA_ARGS__) CORVANE_PARAMS_A)
#define CORVANE_PARAMS_A(...) __VA_OPT__(, CORVANE_PARAM(__VA_ARGS__) CORVANE_PARAMS_B)
#define CORVANE_PARAMS_B(...) __VA_OPT__(, CORVANE_PARAM(__VA_ARGS__) CORVANE_PARAMS_A)
#define CORVANE_PARAM(type, name) type name
#define CORVANE_ARGS_FIRST(...) __VA_OPT__(CORVANE_ARG(__VA_ARGS__) CORVANE_ARGS_A)
#define CORVANE_ARGS_A(...) __VA_OPT__(, CORVANE_ARG(__VA_ARGS__) CORVANE_ARGS_B)
#define CORVANE_ARGS_B(...) __VA_OPT__(, CORVANE_ARG(__VA_ARGS__) CORVANE_ARGS_A)
#define CORVANE_ARG(type, name) name
#define CORVANE_PARAMS(sequence) CORVANE_PARAMS_FIRST sequence()
#define CORVANE_ARGS(sequence) CORVANE_ARGS_FIRST sequence()

// The second column: the work of a row as a type, and whether exports.cc makes its body.
#define CORVANE_WORK_PAYMENT(message, succeeds) PaymentWork<message, SucceedsWhen::succeeds>
#define CORVANE_WORK_BUSINESS(message, handout) BusinessWork<message, Handout::handout>
#define CORVANE_MADE_PAYMENT(message, succeeds) CORVANE_KEEP
#define CORVANE_MADE_BUSINESS(message, handout) CORVANE_KEEP
#define CORVANE_MADE_BY_HAND(...)
#define CORVANE_KEEP(...) __VA_ARGS__

#define CORVANE_EXPORT(name, what, params)                                                      \
  CORVANE_MADE_##what(CORVANE_API CorvaneBool CORVANE_CALL name(CORVANE_PARAMS(params)) {       \
    return RowExport<CORVANE_WORK_##what, table::k##name##Params>(#name, CORVANE_ARGS(params)); \
  })
#include "abi/export_table.h"
#undef CORVANE_EXPORT
#undef IN
#undef OUT
#undef NUMBER

}  // extern "C"
