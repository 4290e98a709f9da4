/*
 * Describes the operations as data and checks a request's message against its row. FindOperation
 * picks the row, ReadNullsAsText turns the nulls of a flat message into text, and
 * CheckMessageShape then tests keys and values; the rewrite has to come before the check. Handlers
 * read the message through Call::Text and start their replies from Success. The only state kept
 * here is the table, built once and not changed after.
 */
#include "operations.h"

#include "handlers.h"

namespace sandbox {

// A missing key and a value that is not a string both come back as "", so a handler cannot tell
// them from a field sent empty. An "items" array or a null "encryptMsg" reads as "" too.
std::string Call::Text(std::string_view key) const {
  auto found = message.find(std::string(key));
  return found != message.end() && found->is_string() ? found->get<std::string>() : "";
}

// Built on the first call and shared by later ones, so pointers to its rows stay good until the
// program ends. The order inside each field list matters, because MessageKeys copies it as it
// stands.
const std::vector<Operation>& Operations() {
  using enum KeyRole;
  using enum Gate;
  using enum Shape;
  // Laid out by hand: a row per operation reads as the table it is.
  // clang-format off
  static const std::vector<Operation> table{
      {"OAuthLogin", kAppId, kEntry, kFlat, {"phone", "psw"}, OAuthLogin},
      {"GetAccessToken", kAppId, kEntry, kFlat, {"code"}, GetAccessToken},
      {"GetCustServiceList", kApiKey, kEntry, kFlat, {"softBindID", "serviceID"},
       GetCustServiceList},
      {"AuthCodeLogin", kAppId, kEntry, kFlat,
       {"softID", "softName", "softIdentify", "phone", "authCode", "signature"}, AuthCodeLogin},
      {"GetPayConfig", kApiKey, kPay, kFlat, {"custServiceID", "channel"}, GetPayConfig},
      {"RequestMicroPay", kApiKey, kPay, kFlat,
       {"custServiceID", "channel", "tradeNo", "authCode", "totalFee", "subject", "operator",
        "gateParams", "extendParams"},
       RequestMicroPay},
      {"QueryPayStatus", kApiKey, kPay, kFlat,
       {"custServiceID", "channel", "tradeNo", "gateParams", "extendParams"}, QueryPayStatus},
      {"RevokePayOrder", kApiKey, kPay, kFlat,
       {"custServiceID", "channel", "tradeNo", "reason", "operator", "gateParams",
        "extendParams"},
       RevokePayOrder},
      {"RefundPayOrder", kApiKey, kPay, kFlat,
       {"custServiceID", "channel", "tradeNo", "refundNo", "refundFee", "reason", "operator",
        "gateParams", "extendParams"},
       RefundPayOrder},
      {"GetWXAccountInfo", kApiKey, kMember, kFlat, {"custServiceID"}, GetWXAccountInfo},
      {"QueryMemberOpenId", kApiKey, kMember, kFlat,
       {"custServiceID", "qrValue", "openIdTail", "phone"}, QueryMemberOpenId},
      {"GetMemberList", kApiKey, kMember, kFlat,
       {"custServiceID", "pageIndex", "pageSize", "cardId", "search"}, GetMemberList},
      {"GetMemberInfo", kApiKey, kMember, kFlat, {"custServiceID", "openId"}, GetMemberInfo},
      {"GetFansTagList", kApiKey, kMember, kFlat,
       {"custServiceID", "pageIndex", "pageSize", "search"}, GetFansTagList},
      {"FansTagging", kApiKey, kMember, kFlat, {"custServiceID", "openIdList", "tagIdList"},
       FansTagging},
      {"GetMemberCardList", kApiKey, kMember, kFlat,
       {"custServiceID", "pageIndex", "pageSize", "search"}, GetMemberCardList},
      {"MemberCarding", kApiKey, kMember, kFlat, {"custServiceID", "openIdList", "cardId"},
       MemberCarding},
      {"SetMemberConsumeInfo", kApiKey, kMember, kFlat,
       {"custServiceID", "openId", "balance", "consume", "credit"}, SetMemberConsumeInfo},
      {"GetMemberConsumeUploadDate", kApiKey, kMember, kFlat, {"custServiceID", "openId"},
       GetMemberConsumeUploadDate},
      {"GetMemberConsumeDetail", kApiKey, kMember, kFlat,
       {"custServiceID", "openId", "type", "onlyWX", "fromDate", "pageIndex", "pageSize"},
       GetMemberConsumeDetail},
      {"ClearMemberConsumeDetail", kApiKey, kMember, kFlat, {"custServiceID", "openId", "type"},
       ClearMemberConsumeDetail},
      {"AddMemberMsg", kApiKey, kMember, kFlat,
       {"custServiceID", "openId", "title", "msg", "linkUrl"}, AddMemberMsg},
      {"UploadMemberConsumeDetail", kApiKey, kMember, kConsumeUpload,
       {"custServiceID", "openId", "items"}, UploadMemberConsumeDetail},
      {"GetTemplateList", kApiKey, kMember, kFlat,
       {"custServiceID", "pageIndex", "pageSize", "search"}, GetTemplateList},
      {"AddTemplate", kApiKey, kMember, kFlat, {"custServiceID", "code", "dna"}, AddTemplate},
      {"QueryTemplate", kApiKey, kMember, kFlat, {"custServiceID", "id", "dna"}, QueryTemplate},
      {"DeleTemplate", kApiKey, kMember, kFlat, {"custServiceID", "id"}, DeleTemplate},
      {"SendTemplateMsg", kApiKey, kMember, kFlat,
       {"custServiceID", "openId", "templateId", "templateValue", "mpTemplateId",
        "mpTemplateValue", "url"},
       SendTemplateMsg},
      {"GetWXCardList", kApiKey, kMember, kFlat,
       {"custServiceID", "pageIndex", "pageSize", "cardType", "search"}, GetWXCardList},
      {"WXCardCodeConsume", kApiKey, kMember, kFlat,
       {"custServiceID", "code", "cardId", "testCondition", "consumeMoney"}, WXCardCodeConsume},
      {"GetWXCardInfo", kApiKey, kMember, kFlat, {"custServiceID", "cardId"}, GetWXCardInfo},
      {"GetMemberWXCardList", kApiKey, kMember, kFlat,
       {"custServiceID", "openId", "pageIndex", "pageSize", "cardId", "search", "testCondition",
        "consumeMoney", "forceRefresh"},
       GetMemberWXCardList},
      {"GetWXCardLandingToken", kApiKey, kMember, kLandingToken,
       {"custServiceID", "openId", "title", "describe", "items"}, GetWXCardLandingToken},
  };
  // clang-format on
  return table;
}

// Compares whole names with case, so "getpayconfig" does not find "GetPayConfig". The result
// points into the static table, which the caller does not own; an unknown name gives null.
const Operation* FindOperation(std::string_view name) {
  for (const Operation& operation : Operations()) {
    if (operation.name == name) return &operation;
  }
  return nullptr;
}

// GetMemberInfo gives appID, appName, accessToken, custServiceID, openId, encryptMsg: three common
// keys, two from the row, one for the flat shape. UploadMemberConsumeDetail also gives six but
// ends in "items", with no "encryptMsg".
std::vector<std::string_view> MessageKeys(const Operation& operation) {
  std::vector<std::string_view> keys{"appID", "appName", "accessToken"};
  keys.insert(keys.end(), operation.fields.begin(), operation.fields.end());
  if (operation.shape == Shape::kFlat) keys.push_back("encryptMsg");
  return keys;
}

namespace {

// The texts of Upload and Landing nest their records under "items": an array of one object.
const Json& SingleItem(const Json& message, const std::string& where) {
  const Json& items = message["items"];
  // The tests run left to right, so items[0] is read only once the value is known to be an array
  // of size one. An empty array and one of two records are both refused.
  if (!items.is_array() || items.size() != 1 || !items[0].is_object()) {
    Refuse(check_status::kMessage, where + ": \"items\" must be an array of exactly one object");
  }
  // A reference into the caller's message, good only as long as that message lives.
  return items[0];
}

void CheckOptionalRecord(const Json& set, const char* name,
                         const std::vector<std::string_view>& keys) {
  const Json& record = set[name];
  // Null stands for an absent record and passes. The key itself has to be there: the caller checks
  // the set's keys before any lookup by name.
  if (record.is_null()) return;
  std::string where = std::string("message items[0].") + name;
  if (!record.is_object()) Refuse(check_status::kMessage, where + " must be an object or null");
  CheckKeys(record, keys, where);
  CheckStringValues(record, where);
}

void CheckConsumeUpload(const Json& message) {
  const Json& set = SingleItem(message, "message");
  CheckKeys(set, {"consume", "balance", "credit"}, "message items[0]");
  CheckOptionalRecord(set, "consume", {"sn", "title", "money", "total", "setInfo", "date"});
  // Balance and credit share one key list, with before, change and after where consume has money
  // and total. If consume and credit are null, only the balance record is looked into.
  for (const char* name : {"balance", "credit"}) {
    CheckOptionalRecord(set, name, {"sn", "title", "before", "change", "after", "setInfo", "date"});
  }
}

void CheckLandingToken(const Json& message) {
  const Json& card = SingleItem(message, "message");
  CheckKeys(card, {"cardId", "code"}, "message items[0]");
  // Nothing in a card is optional, unlike the records of a consume upload, so both values go
  // straight to the string check.
  CheckStringValues(card, "message items[0]");
}

}  // namespace

void ReadNullsAsText(const Operation& operation, Json& message) {
  // The hand-built texts quote every value; their nulls are absent records.
  if (operation.shape != Shape::kFlat) return;
  for (auto& item : message.items()) {
    // A flat "search": null becomes the text "null", which Text then returns; left alone it would
    // read as "". "encryptMsg" keeps its null, and CheckMessageShape exempts it from the string
    // check.
    if (item.value().is_null() && item.key() != "encryptMsg") item.value() = "null";
  }
}

void CheckMessageShape(const Operation& operation, const Json& message) {
  CheckKeys(message, MessageKeys(operation), "message");
  if (operation.shape == Shape::kFlat) {
    CheckStringValues(message, "message", {"encryptMsg"});
    return;
  }
  // "items" holds an array, so it is taken out before the top-level values are checked as strings.
  // The copy leaves the message whole for the nested checks below.
  Json top = message;
  top.erase("items");
  CheckStringValues(top, "message");
  if (operation.shape == Shape::kConsumeUpload) CheckConsumeUpload(message);
  if (operation.shape == Shape::kLandingToken) CheckLandingToken(message);
}

// Each inner pair starts with a string, so the JSON library builds an object here, not an array of
// arrays.
Json Success() { return Json{{"status", "0"}, {"errMsg", ""}}; }

Json Failure(std::string status, std::string message) {
  return Json{{"status", std::move(status)}, {"errMsg", std::move(message)}};
}

}  // namespace sandbox
