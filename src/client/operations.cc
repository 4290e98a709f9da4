// The client operations that do more with a reply than hand it back, and the two whose
// request text is built by hand.
#include <array>

#include "client/client.h"
#include "client/messages.h"
#include "pipeline/crypto.h"
#include "pipeline/json_text.h"

namespace corvane {

namespace {

// An empty text counts as blank. The cast matters where char is signed: bytes of 128 and above, as
// in UTF-8 text, would otherwise be negative and pass as blank.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

}  // namespace

// Login takes two steps: this one stores only the code, and GetAccessToken must follow to trade it
// for the session's token and key.
Outcome TQvcustomplatform::OAuthLogin(const std::string& phone, const std::string& psw) {
  const std::array<std::string, 2> inputs{phone, psw};
  const Reply reply = Send<TOAuthLogin>(Credentials::kApplication, Route::kApiUrl, inputs);
  if (!reply.Succeeded()) return Refusal(reply, ErrorForm::kBare);
  token.code = reply.Text("code");
  return {true, {}};
}

// Sends the code that OAuthLogin stored. The token fields are written only after the reply has
// succeeded, so a refusal leaves an earlier session as it was.
Outcome TQvcustomplatform::GetAccessToken() {
  const std::array<std::string, 1> inputs{token.code};
  const Reply reply = Send<TGetAccessToken>(Credentials::kApplication, Route::kApiUrl, inputs);
  if (!reply.Succeeded()) return Refusal(reply, ErrorForm::kBare);
  token.accessToken = reply.Text("accessToken");
  token.refreshToken = reply.Text("refreshToken");
  token.apiKey = reply.Text("apiKey");
  token.expiresIn = reply.Integer("expiresIn");
  return {true, {}};
}

// inputs is taken by value because the signature is appended to it. Exactly five texts must come
// in: with four, the signature would land in the authCode field instead of its own.
Outcome TQvcustomplatform::AuthCodeLogin(std::vector<std::string> inputs,
                                         std::string_view ansi_soft_key) {
  // The signature covers the appID, the inputs and the key, joined without separators, in
  // UTF-8 like every text sent; the key itself goes to the cipher as the caller gave it.
  std::string source = appID;
  // With appID "A", inputs "1" and "2" and key "k", the source is "A12k". It must be complete
  // before the push below, since the signature does not cover itself.
  for (const std::string& input : inputs) source += input;
  source += port::AnsiToUtf8(ansi_soft_key);
  inputs.push_back(Sha1Hex(EncryptText(source, ansi_soft_key)));
  const Reply reply = Send<TAuthCodeLogin>(Credentials::kApplication, Route::kApiUrl, inputs);
  if (!reply.Succeeded()) return Refusal(reply, ErrorForm::kBare);
  softBind.bindCode = reply.Text("code");
  softBind.phone = reply.Text("phone");
  softBind.psw = reply.Text("psw");
  return {true, "Success"};
}

Outcome TQvcustomplatform::GetCustServiceList(const std::string& softBindID,
                                              const std::string& serviceID) {
  const std::array<std::string, 2> inputs{softBindID, serviceID};
  const Reply reply = Send<TGetCustServiceList>(Credentials::kSession, Route::kApiUrl, inputs);
  if (!reply.Succeeded()) return Refusal(reply, ErrorForm::kBare);
  // A missing or malformed list is as good as an empty one.
  const std::vector<std::string_view> items = reply.Elements("items");
  // Only the first record counts. An empty list takes the same way out as a first element that
  // cannot be read.
  const JsonObject first(items.empty() ? std::string() : std::string(items.front()));
  if (!first.readable()) {
    return {false, "服务列表为空", Kind::kRefused, "no-record",
            "the service lists no customer-service record for serviceID " + serviceID};
  }
  // Both fields are set together and only once a record was read, so a failed discovery keeps the
  // earlier binding.
  softBind.custServiceID = first.Text("custServiceID");
  softBind.serviceApiGate = first.Text("serviceApiGate");
  return {true, reply.whole_text()};
}

// A filled custServiceID is the only sign that discovery has run, so a later call with another
// serviceID keeps the first binding. Calling GetCustServiceList directly replaces it.
Outcome TQvcustomplatform::EnsureDiscovered(const std::string& serviceID) {
  if (!softBind.custServiceID.empty()) return {true, {}};
  return GetCustServiceList(softBind.softBindID, serviceID);
}

// Only the text gets the prefix; kind, code and detail pass through unchanged. On success the text
// is the whole discovery reply the first time and empty afterwards, so it should not be taken for
// the operation's own result.
Outcome TQvcustomplatform::GatewayGuard(const std::string& serviceID) {
  Outcome outcome = EnsureDiscovered(serviceID);
  if (!outcome.succeeded) outcome.text.insert(0, "Error:GetCustServiceList_");
  return outcome;
}

// This goes to the gateway but does not run discovery itself, so the gateway address must already
// be stored.
Outcome TQvcustomplatform::GetPayConfig(const std::string& custServiceID,
                                        const std::string& channel) {
  const std::array<std::string, 2> inputs{custServiceID, channel};
  const Reply reply = Send<TGetPayConfig>(Credentials::kSession, Route::kGateway, inputs);
  // An unreadable reply reports kUnexpectedError as its errMsg.
  if (!reply.Succeeded()) return Refusal(reply, ErrorForm::kBare);
  return {true, reply.whole_text()};
}

namespace {

// The members are a view, so the array behind them must outlive the layout; the tables below are
// constants for that reason.
struct RecordLayout {
  std::string_view key;  // also the prefix of its members' input names
  std::span<const std::string_view> members;
};

// The wire's member names; each input is named after its record and member: consumeSn.
constexpr std::string_view kConsumeMembers[] = {"sn", "title", "money", "total", "setInfo", "date"};
constexpr std::string_view kLedgerMembers[] = {"sn",    "title",   "before", "change",
                                               "after", "setInfo", "date"};
// The order here is the order of the keys in the request. Balance and credit share one member
// list, while consume has its own with money and total.
constexpr RecordLayout kUploadRecords[] = {
    {"consume", kConsumeMembers},
    {"balance", kLedgerMembers},
    {"credit", kLedgerMembers},
};

// "balance" and "setInfo" give "balanceSetInfo". The member must not be empty and must start with
// a lowercase ASCII letter, as the shift turns 's' (115) into 'S' (83) by plain arithmetic.
std::string InputName(std::string_view key, std::string_view member) {
  std::string name(key);
  name += static_cast<char>(member.front() - 'a' + 'A');
  name += member.substr(1);
  return name;
}

}  // namespace

// Send picks this version over the general template, which could write only a flat object. The
// result has the common fields on top and an items array with a single object holding the three
// records.
template <>
std::string TQvcustomplatform::RequestText<UploadMemberConsumeDetailRequest>(
    Credentials credentials, std::span<const std::string> inputs) const {
  // Lookup is by name at run time: a name that matches no field reads as empty, so a misspelt
  // member in the tables above would still compile.
  const auto input = [&](std::string_view name) {
    return UploadMemberConsumeDetailRequest::Input(inputs, name);
  };
  const MessageHeader head = Head(credentials);
  JsonText body;
  body.BeginObject()
      .String("appID", head.app_id)
      .String("appName", head.app_name)
      .String("accessToken", head.access_token)
      .String("custServiceID", input("custServiceID"))
      .String("openId", input("openId"))
      .BeginArray("items")
      .BeginObject();
  for (const RecordLayout& record : kUploadRecords) {
    // A record whose number is blank is left out as null.
    if (IsBlank(input(InputName(record.key, "sn")))) {
      // The key stays in the request, as in "credit":null. A blank number drops the whole record
      // even when its other members are filled.
      body.Null(record.key);
      continue;
    }
    body.BeginObject(record.key);
    for (std::string_view member : record.members) {
      body.String(member, input(InputName(record.key, member)));
    }
    body.EndObject();
  }
  // Closes from the inside out: the item, the items array, then the body.
  return body.EndObject().EndArray().EndObject().Take();
}

// Title and describe stay at the top level, while cardId and code move into the single object of
// items. Unlike the general message, this one carries no encryptMsg.
template <>
std::string TQvcustomplatform::RequestText<TGetWXCardLandingToken>(
    Credentials credentials, std::span<const std::string> inputs) const {
  const MessageHeader head = Head(credentials);
  const auto input = [&](std::string_view name) {
    return TGetWXCardLandingToken::Input(inputs, name);
  };
  JsonText text;
  text.BeginObject()
      .String("appID", head.app_id)
      .String("appName", head.app_name)
      .String("accessToken", head.access_token);
  for (std::string_view key : {"custServiceID", "openId", "title", "describe"}) {
    text.String(key, input(key));
  }
  return text.BeginArray("items")
      .BeginObject()
      .String("cardId", input("cardId"))
      .String("code", input("code"))
      .EndObject()
      .EndArray()
      .EndObject()
      .Take();
}

}  // namespace corvane
