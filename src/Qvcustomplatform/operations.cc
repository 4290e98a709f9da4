// The client operations that do more with a reply than hand it back, and the two whose
// request text is built by hand.
#include <array>

#include "Qvcustomplatform/client.h"
#include "Qvcustomplatform/messages.h"
#include "pipeline/json_text.h"

namespace corvane {

namespace {

constexpr std::string_view kSuccess = "Success";

// The cast keeps UTF-8 bytes of 128 and up from counting as blank: where char is signed they would
// be negative and pass the test. Control characters and empty text do count as blank.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

}  // namespace

bool TQvcustomplatform::OAuthLogin(const std::string& phone, const std::string& psw,
                                   std::string& resultText) {
  const std::array<std::string, 2> inputs{phone, psw};
  const Reply reply = Send<TOAuthLogin>(Credentials::kApplication, Route::kApiUrl, inputs);
  if (!Accepted(reply, ErrorForm::kBare, resultText)) return false;
  resultText = kSuccess;
  // GetAccessToken sends this code, so login comes first; a failed login keeps the earlier code.
  token.code = reply.Text("code");
  return true;
}

bool TQvcustomplatform::GetAccessToken(std::string& resultText) {
  const std::array<std::string, 1> inputs{token.code};
  const Reply reply = Send<TGetAccessToken>(Credentials::kApplication, Route::kApiUrl, inputs);
  if (!Accepted(reply, ErrorForm::kBare, resultText)) return false;
  // From here on, session requests carry this accessToken and apiKey. They are assigned only after
  // Accepted, so a failed request keeps the previous session.
  token.accessToken = reply.Text("accessToken");
  token.refreshToken = reply.Text("refreshToken");
  token.apiKey = reply.Text("apiKey");
  token.expiresIn = reply.Integer("expiresIn");
  resultText = kSuccess;
  return true;
}

bool TQvcustomplatform::AuthCodeLogin(std::span<const std::string> inputs,
                                      std::string& resultText) {
  const Reply reply = Send<TAuthCodeLogin>(Credentials::kApplication, Route::kApiUrl, inputs);
  if (!Accepted(reply, ErrorForm::kBare, resultText)) return false;
  softBind.sceneCode = reply.Text("sceneCode");
  softBind.bindCode = reply.Text("code");
  softBind.phone = reply.Text("phone");
  softBind.psw = reply.Text("psw");
  resultText = kSuccess;
  return true;
}

bool TQvcustomplatform::GetCustServiceList(const std::string& softBindID,
                                           const std::string& serviceID, std::string& resultText) {
  const std::array<std::string, 2> inputs{softBindID, serviceID};
  const Reply reply = Send<TGetCustServiceList>(Credentials::kSession, Route::kApiUrl, inputs);
  if (!Accepted(reply, ErrorForm::kBare, resultText)) return false;
  // A missing or malformed list is as good as an empty one.
  const nlohmann::json* items = reply.Items();
  // The order of the tests matters: front() on an empty array is undefined behaviour, so empty()
  // has to come before it.
  if (items == nullptr || items->empty() || !items->front().is_object()) {
    resultText = "服务列表为空";
    return false;
  }
  // Only the first entry is used. A non-empty custServiceID makes EnsureDiscovered skip later
  // discovery; an empty one makes the next check ask again.
  softBind.custServiceID = MemberText(items->front(), "custServiceID");
  softBind.serviceApiGate = MemberText(items->front(), "serviceApiGate");
  softBind.custServiceList = reply.text();
  return true;
}

// With no return value, the outcome shows in resultText: "Success" or the error text. A failure
// leaves the previous payConfig in place.
void TQvcustomplatform::GetPayConfig(const std::string& custServiceID, const std::string& channel,
                                     std::string& resultText) {
  const std::array<std::string, 2> inputs{custServiceID, channel};
  const Reply reply = Send<TGetPayConfig>(Credentials::kSession, Route::kGateway, inputs);
  // An unreadable reply reports kUnexpectedError as its errMsg.
  if (!Accepted(reply, ErrorForm::kBare, resultText)) return;
  resultText = kSuccess;
  softBind.payConfig = reply.text();
}

namespace {

// Maps a run of the flat upload inputs to one nested JSON object: members[i] gets
// inputs[first_input + i]. The order of a member list is therefore the order of the inputs; change
// in balance, for example, is index 8 + 3 = 11.
struct RecordLayout {
  std::string_view key;
  size_t first_input;  // index of its sn among the upload inputs
  std::span<const std::string_view> members;
};

constexpr std::string_view kConsumeMembers[] = {"sn", "title", "money", "total", "setInfo", "date"};
constexpr std::string_view kLedgerMembers[] = {"sn",    "title",   "before", "change",
                                               "after", "setInfo", "date"};
// Upload inputs: custServiceID, openId, then the three records' parameters in this order.
constexpr RecordLayout kUploadRecords[] = {
    {"consume", 2, kConsumeMembers},
    {"balance", 8, kLedgerMembers},
    {"credit", 15, kLedgerMembers},
};
// Two leading inputs plus 6 + 7 + 7 record values. It has to change together with the layouts
// above.
constexpr size_t kUploadInputs = 22;

}  // namespace

bool TQvcustomplatform::UploadMemberConsumeDetail(std::span<const std::string> inputs,
                                                  std::string& resultText) {
  // Protects the indexing below, which reaches inputs[21]; a wrong count sends nothing and leaves
  // resultText unchanged.
  if (inputs.size() != kUploadInputs) return false;
  JsonText body;
  body.BeginObject()
      .String("appID", appID)
      .String("appName", appName)
      .String("accessToken", token.accessToken)
      .String("custServiceID", inputs[0])
      .String("openId", inputs[1])
      .BeginArray("items")
      .BeginObject();
  for (const RecordLayout& record : kUploadRecords) {
    // A blank sn drops the whole record: a blank inputs[8] gives a null balance whatever inputs[9]
    // to inputs[14] hold.
    if (IsBlank(inputs[record.first_input])) {
      body.Null(record.key);
      continue;
    }
    body.BeginObject(record.key);
    for (size_t i = 0; i < record.members.size(); ++i) {
      body.String(record.members[i], inputs[record.first_input + i]);
    }
    body.EndObject();
  }
  const std::string text = body.EndObject().EndArray().EndObject().Take();
  return Settle(Run(Credentials::kSession, Route::kGateway, "UploadMemberConsumeDetail", text),
                Handout::kUntouched, resultText);
}

bool TQvcustomplatform::GetWXCardLandingToken(std::span<const std::string> inputs,
                                              std::string& resultText) {
  // The message is used here only to look up values by name. The text is assembled by hand, with
  // cardId and code nested in a single items entry instead of beside the other members.
  const TGetWXCardLandingToken message(Head(Credentials::kSession), inputs);
  JsonText text;
  text.BeginObject();
  for (std::string_view key :
       {"appID", "appName", "accessToken", "custServiceID", "openId", "title", "describe"}) {
    text.String(key, message.Value(key));
  }
  text.BeginArray("items")
      .BeginObject()
      .String("cardId", message.Value("cardId"))
      .String("code", message.Value("code"))
      .EndObject()
      .EndArray()
      .EndObject();
  return Settle(
      Run(Credentials::kSession, Route::kGateway, TGetWXCardLandingToken::kApi, text.Take()),
      Handout::kWholeReply, resultText);
}

}  // namespace corvane
