/*
 * Seeds the sandbox's world and looks things up in it. The constructor fills the vectors of State
 * with records whose ids refer to one another, and the Find methods scan them from the front and
 * return pointers into them. Nothing here locks State::mutex, so a caller must hold it for the
 * lookup and for as long as it uses the result.
 */
#include "state.h"

#include <cstdio>

#include "port/port.h"

namespace sandbox {
namespace {

Member Seeded(std::string open_id, std::string nickname, std::string phone, std::string qr_value) {
  Member member;
  member.open_id = std::move(open_id);
  member.nickname = std::move(nickname);
  member.phone = std::move(phone);
  member.qr_value = std::move(qr_value);
  return member;
}

std::vector<Member> SeedMembers() {
  std::vector<Member> members{
      Seeded("oCorvaneDemo0001", "王小明", "13900000001", "CVQR0001"),
      Seeded("oCorvaneDemo0002", "李小红", "13900000002", "CVQR0002"),
      Seeded("oCorvaneDemo0003", "张伟", "13900000003", "CVQR0003"),
      Seeded("oCorvaneDemo0004", "刘芳", "13900000004", "CVQR0004"),
  };
  members[0].card_id = "pCorvaneMember01";
  members[0].tag_ids = {"100"};
  members[0].balance = "100.00";
  members[0].credit = "120";
  // Filled by position: money and total stay empty, then before 0.00, change 100.00 and after
  // 100.00, which must agree with the balance set above.
  members[0].details.push_back({"balance", "WX0001", "微信充值", "", "", "0.00", "100.00", "100.00",
                                "", "2026-01-01 10:00:00", true});
  return members;
}

}  // namespace

State::State(std::string app, std::string primary_service_id, std::string secondary_service_id)
    : app_id(std::move(app)),
      services{{std::move(primary_service_id), seed::kPayCustServiceId, "/gate/pay",
                "Corvane演示商户-支付"},
               {std::move(secondary_service_id), seed::kMemberCustServiceId, "/gate/member",
                "Corvane演示商户-会员"}},
      members(SeedMembers()),
      fans_tags{{"100", "常客"}, {"101", "新会员"}, {"102", "VIP"}},
      member_cards{{"pCorvaneMember01", "Corvane会员卡"}, {"pCorvaneMember02", "Corvane金卡"}},
      templates{{"1", "TM00001", "OPENTM200000001", "消费成功通知"}},
      cards{{"pCorvaneCard001", "CASH", "10元代金券", 0},
            {"pCorvaneCard002", "DISCOUNT", "九折券", 5000}},
      card_codes{{"880000000001", "pCorvaneCard001", "oCorvaneDemo0001"},
                 {"880000000002", "pCorvaneCard001", "oCorvaneDemo0001"},
                 {"880000000003", "pCorvaneCard002", "oCorvaneDemo0002"}} {}

// Null when nobody matches. Adding to members may move them and leave the pointer dangling.
Member* State::FindMember(std::string_view open_id) {
  for (Member& member : members) {
    if (member.open_id == open_id) return &member;
  }
  return nullptr;
}

const ServiceRecord* State::FindService(std::string_view service_id) const {
  for (const ServiceRecord& service : services) {
    if (service.service_id == service_id) return &service;
  }
  return nullptr;
}

const ServiceRecord* State::FindServiceByGate(std::string_view gate_path) const {
  for (const ServiceRecord& service : services) {
    if (service.gate_path == gate_path) return &service;
  }
  return nullptr;
}

// One counter serves all prefixes, so a number is not repeated under another prefix.
std::string State::NextSerial(std::string_view prefix) {
  return std::string(prefix) + std::to_string(next_serial++);
}

std::string RandomText(size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text(length, '\0');
  // 26 + 26 + 10 characters make 62, which keeps the array's closing NUL out of the draw.
  for (char& c : text) c = kAlphabet[corvane::port::RandomBelow(62)];
  return text;
}

std::string NowText() {
  const corvane::port::LocalTime now = corvane::port::LocalNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return text;
}

}  // namespace sandbox
