// The request messages: the message class, a record of text fields whose names are the
// JSON keys, and the 33 messages the client sends, in the order the service's operations
// were defined.
#ifndef CORVANE_CLIENT_MESSAGES_H
#define CORVANE_CLIENT_MESSAGES_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The message text: {"name":"value",...} for each name and the value beside it, in order,
// without "api"; a value that is exactly "null" becomes the JSON literal null. Names without
// a value beside them are left out.
std::string WriteMessage(std::span<const std::string_view> names,
                         std::span<const std::string> values);

// The values every message starts with.
struct MessageHeader {
  std::string_view app_id;
  std::string_view app_name;
  std::string_view access_token;  // the appID for the login operations
};

template <size_t N>
struct FieldName {
  char text[N]{};
  constexpr FieldName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A message class is its operation name and the fields between the common head
// ("api", "appID", "appName", "accessToken") and the closing "encryptMsg".
template <FieldName Api, FieldName... Fields>
class TQvcMessage final {
 public:
  static constexpr std::string_view kApi = Api.view();
  static constexpr size_t kInputs = sizeof...(Fields);
  static constexpr std::array<std::string_view, kInputs + 5> kNames{
      "api", "appID", "appName", "accessToken", Fields.view()..., "encryptMsg"};

  // inputs fill the operation's own fields in order; missing ones stay empty.
  TQvcMessage(const MessageHeader& head, std::span<const std::string> inputs) {
    values_[0] = kApi;
    values_[1] = head.app_id;
    values_[2] = head.app_name;
    values_[3] = head.access_token;
    for (size_t i = 0; i < kInputs && i < inputs.size(); ++i) values_[4 + i] = inputs[i];
    values_.back() = "null";
  }

  // The values in the order of kNames.
  std::span<const std::string> values() const { return values_; }
  std::string_view Value(std::string_view name) const {
    const auto it = std::find(kNames.begin(), kNames.end(), name);
    return it == kNames.end() ? std::string_view() : values_[it - kNames.begin()];
  }
  // The position of the operation's field `name` among its inputs; not a field: no compile.
  static consteval size_t Field(std::string_view name) {
    for (size_t i = 0; i < kInputs; ++i) {
      if (kNames[4 + i] == name) return i;
    }
    throw "not a field of this message";
  }
  // The input that fills the operation's field `name`; empty when there is none.
  static std::string_view Input(std::span<const std::string> inputs, std::string_view name) {
    const auto first = kNames.begin() + 4;
    const auto it = std::find(first, kNames.end() - 1, name);
    const size_t i = static_cast<size_t>(it - first);
    return it != kNames.end() - 1 && i < inputs.size() ? std::string_view(inputs[i])
                                                       : std::string_view();
  }

 private:
  std::array<std::string, kNames.size()> values_;
};

// A message's field by its name, found when compiled: a name that is not one of its
// fields does not compile.
template <class Message>
struct FieldRef {
  size_t index;
  consteval FieldRef(const char* name) : index(Message::Field(name)) {}
};

template <class Message>
struct NamedInput {
  FieldRef<Message> field;
  std::string_view text;
};

// The operation's inputs in its fields' order, each given by its field's name:
// InputsByName<TQueryPayStatus>({{"tradeNo", trade_no}}). Fields not named stay empty.
template <class Message>
std::vector<std::string> InputsByName(std::initializer_list<NamedInput<Message>> named) {
  std::vector<std::string> inputs(Message::kInputs);
  for (const NamedInput<Message>& input : named) inputs[input.field.index] = input.text;
  return inputs;
}

template <class Message>
std::string WriteMessage(const Message& message) {
  return WriteMessage(Message::kNames, message.values());
}

// Login and service configuration.
using TOAuthLogin = TQvcMessage<"OAuthLogin", "phone", "psw">;
using TGetAccessToken = TQvcMessage<"GetAccessToken", "code">;
using TGetCustServiceList = TQvcMessage<"GetCustServiceList", "softBindID", "serviceID">;
using TAuthCodeLogin = TQvcMessage<"AuthCodeLogin", "softID", "softName", "softIdentify", "phone",
                                   "authCode", "signature">;
using TGetPayConfig = TQvcMessage<"GetPayConfig", "custServiceID", "channel">;

// Payments.
using TRequestMicroPay =
    TQvcMessage<"RequestMicroPay", "custServiceID", "channel", "tradeNo", "authCode", "totalFee",
                "subject", "operator", "gateParams", "extendParams">;
using TQueryPayStatus = TQvcMessage<"QueryPayStatus", "custServiceID", "channel", "tradeNo",
                                    "gateParams", "extendParams">;
using TRevokePayOrder = TQvcMessage<"RevokePayOrder", "custServiceID", "channel", "tradeNo",
                                    "reason", "operator", "gateParams", "extendParams">;
using TRefundPayOrder =
    TQvcMessage<"RefundPayOrder", "custServiceID", "channel", "tradeNo", "refundNo", "refundFee",
                "reason", "operator", "gateParams", "extendParams">;

// Members.
using TGetWXAccountInfo = TQvcMessage<"GetWXAccountInfo", "custServiceID">;
using TQueryMemberOpenId =
    TQvcMessage<"QueryMemberOpenId", "custServiceID", "qrValue", "openIdTail", "phone">;
using TGetMemberList =
    TQvcMessage<"GetMemberList", "custServiceID", "pageIndex", "pageSize", "cardId", "search">;
using TGetMemberInfo = TQvcMessage<"GetMemberInfo", "custServiceID", "openId">;
using TGetFansTagList =
    TQvcMessage<"GetFansTagList", "custServiceID", "pageIndex", "pageSize", "search">;
using TFansTagging = TQvcMessage<"FansTagging", "custServiceID", "openIdList", "tagIdList">;
using TGetMemberCardList =
    TQvcMessage<"GetMemberCardList", "custServiceID", "pageIndex", "pageSize", "search">;
using TMemberCarding = TQvcMessage<"MemberCarding", "custServiceID", "openIdList", "cardId">;
using TSetMemberConsumeInfo =
    TQvcMessage<"SetMemberConsumeInfo", "custServiceID", "openId", "balance", "consume", "credit">;
using TGetMemberConsumeUploadDate =
    TQvcMessage<"GetMemberConsumeUploadDate", "custServiceID", "openId">;
using TGetMemberConsumeDetail = TQvcMessage<"GetMemberConsumeDetail", "custServiceID", "openId",
                                            "type", "onlyWX", "fromDate", "pageIndex", "pageSize">;
using TClearMemberConsumeDetail =
    TQvcMessage<"ClearMemberConsumeDetail", "custServiceID", "openId", "type">;
using TAddMemberMsg =
    TQvcMessage<"AddMemberMsg", "custServiceID", "openId", "title", "msg", "linkUrl">;

// Template messages.
using TGetTemplateList =
    TQvcMessage<"GetTemplateList", "custServiceID", "pageIndex", "pageSize", "search">;
using TAddTemplate = TQvcMessage<"AddTemplate", "custServiceID", "code", "dna">;
using TQueryTemplate = TQvcMessage<"QueryTemplate", "custServiceID", "id", "dna">;
using TDeleTemplate = TQvcMessage<"DeleTemplate", "custServiceID", "id">;
using TSendTemplateMsg = TQvcMessage<"SendTemplateMsg", "custServiceID", "openId", "templateId",
                                     "templateValue", "mpTemplateId", "mpTemplateValue", "url">;

// WeChat card coupons.
using TGetWXCardList =
    TQvcMessage<"GetWXCardList", "custServiceID", "pageIndex", "pageSize", "cardType", "search">;
using TWXCardCodeConsume = TQvcMessage<"WXCardCodeConsume", "custServiceID", "code", "cardId",
                                       "testCondition", "consumeMoney">;
using TGetWXCardInfo = TQvcMessage<"GetWXCardInfo", "custServiceID", "cardId">;
using TGetMemberWXCardList =
    TQvcMessage<"GetMemberWXCardList", "custServiceID", "openId", "pageIndex", "pageSize", "cardId",
                "search", "testCondition", "consumeMoney", "forceRefresh">;
using TGetWXCardLandingToken = TQvcMessage<"GetWXCardLandingToken", "custServiceID", "openId",
                                           "title", "describe", "cardId", "code">;

// The bulk consumption upload has no flat message: its request text is built by hand, one
// record per prefix of its inputs (consumeSn... below "consume").
using UploadMemberConsumeDetailRequest =
    TQvcMessage<"UploadMemberConsumeDetail", "custServiceID", "openId", "consumeSn", "consumeTitle",
                "consumeMoney", "consumeTotal", "consumeSetInfo", "consumeDate", "balanceSn",
                "balanceTitle", "balanceBefore", "balanceChange", "balanceAfter", "balanceSetInfo",
                "balanceDate", "creditSn", "creditTitle", "creditBefore", "creditChange",
                "creditAfter", "creditSetInfo", "creditDate">;

}  // namespace corvane

#endif
