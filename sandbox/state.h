// The sandbox's world: one demo merchant with its login sessions, payments, members,
// templates and card coupons, in memory only and seeded at start.
#ifndef CORVANE_SANDBOX_STATE_H
#define CORVANE_SANDBOX_STATE_H

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sandbox {

// The values a till may rely on; README.md lists them too. The identifiers are the build's
// (CMake's CORVANE_PRIMARY_SERVICE_ID and CORVANE_SECONDARY_SERVICE_ID), so the sandbox
// accepts the library built beside it without options.
namespace seed {
inline constexpr const char* kAppId = CORVANE_PRIMARY_SERVICE_ID;
inline constexpr const char* kPrimaryServiceId = CORVANE_PRIMARY_SERVICE_ID;
inline constexpr const char* kSecondaryServiceId = CORVANE_SECONDARY_SERVICE_ID;
inline constexpr const char* kPayCustServiceId = "CS-PAY-0001";
inline constexpr const char* kMemberCustServiceId = "CS-MEMBER-0001";
inline constexpr const char* kPhone = "13800000000";
inline constexpr const char* kPassword = "corvane-demo";
inline constexpr const char* kSoftId = "corvane-till";
inline constexpr const char* kSoftKey = "corvane-soft-key";
inline constexpr const char* kAuthCode = "888888";
inline constexpr const char* kPaysAtOnce = "130000000000000001";
inline constexpr const char* kPaysAfterQuery = "130000000000000002";
inline constexpr const char* kNeverConfirms = "130000000000000003";
inline constexpr const char* kExpiredCode = "130000000000000009";
inline constexpr int kExpiresIn = 7200;
}  // namespace seed

struct Session {
  std::string access_token, refresh_token, api_key;
  std::chrono::steady_clock::time_point issued{};
  bool expired = false;  // expired on demand, whatever its age
};

enum class PayStatus { kUserPaying, kSuccess, kRevoked };

struct Order {
  std::string channel, auth_code;
  int64_t total_fen = 0;
  int64_t refunded_fen = 0;
  PayStatus status = PayStatus::kUserPaying;
  std::string transaction_id;
  std::map<std::string, std::string> refund_replies;  // refundNo -> the first reply's text
};

struct DetailRecord {
  std::string type;  // "consume", "balance" or "credit"
  std::string sn, title, money, total, before, change, after, set_info, date;
  bool from_wx = false;
};

struct Member {
  std::string open_id, nickname, phone, qr_value;
  std::string card_id;  // member card, empty when none
  std::set<std::string> tag_ids;
  std::string balance = "0.00", consume = "0.00", credit = "0";
  std::string upload_date;
  std::vector<DetailRecord> details;
  std::vector<std::string> message_ids;
};

struct Named {
  std::string id, title;
};

struct Template {
  std::string id, template_id, code, title;
};

struct Card {
  std::string card_id, card_type, title;
  int64_t least_cost_fen = 0;
};

struct CardCode {
  std::string code, card_id, open_id;
  bool consumed = false;
};

struct ServiceRecord {
  std::string service_id, cust_service_id, gate_path, name;
};

struct State {
  explicit State(std::string app_id = seed::kAppId,
                 std::string primary_service_id = seed::kPrimaryServiceId,
                 std::string secondary_service_id = seed::kSecondaryServiceId);

  std::mutex mutex;  // one request at a time touches the world
  std::string app_id;
  std::vector<ServiceRecord> services;
  std::set<std::string> login_codes;        // issued, not yet used
  std::map<std::string, Session> sessions;  // by accessToken
  // How long an accessToken serves after it was issued; zero: for as long as the sandbox runs.
  std::chrono::seconds token_lifetime{0};
  std::map<std::string, Order> orders;  // by tradeNo
  // Revoked before their request arrived: a request that comes late is refused.
  std::set<std::string> revoked_unknown;
  std::vector<Member> members;
  std::vector<Named> fans_tags, member_cards;
  std::vector<Template> templates;
  int next_template_number = 2;
  std::vector<Card> cards;
  std::vector<CardCode> card_codes;
  uint64_t next_serial = 1;

  Member* FindMember(std::string_view open_id);
  const ServiceRecord* FindService(std::string_view service_id) const;
  const ServiceRecord* FindServiceByGate(std::string_view gate_path) const;
  std::string NextSerial(std::string_view prefix);  // prefix + a growing number
};

std::string RandomText(size_t length);  // letters and digits from the OS generator
std::string NowText();                  // "yyyy-MM-dd HH:mm:ss", local time

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_STATE_H
