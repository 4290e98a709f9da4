#include "control.h"

#include <arpa/inet.h>

#include <stdexcept>
#include <string>

#include "handlers.h"

namespace sandbox {
namespace {

constexpr std::string_view kPrefix = "/_sandbox/";

Outcome Answer(int http_status, const Json& body) { return {http_status, Dump(body)}; }

Outcome Error(int http_status, const std::string& message) {
  return Answer(http_status, {{"error", message}});
}

Json FaultList(const FaultTable& faults) {
  Json list = Json::array();
  for (const FaultRule& rule : faults.Rules()) {
    std::string text = rule.Text();
    list.push_back({{"rule", text},
                    {"operation", rule.operation},
                    {"fault", rule.fault.Text()},
                    {"count", text.substr(text.rfind('*') + 1)}});
  }
  return {{"faults", list}};
}

Outcome ListFaults(const RawRequest&, FaultTable& faults, State&) {
  return Answer(200, FaultList(faults));
}

Outcome AddFault(const RawRequest& request, FaultTable& faults, State&) {
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("fault") ||
      !body["fault"].is_string()) {
    return Error(400, "expected the JSON body {\"fault\":\"OPERATION=KIND[*N|*all]\"}");
  }
  try {
    faults.Add(ParseFaultRule(body["fault"].get<std::string>()));
  } catch (const std::invalid_argument& error) {
    return Error(400, error.what());
  }
  return Answer(200, FaultList(faults));
}

Outcome ClearFaults(const RawRequest&, FaultTable& faults, State&) {
  faults.Clear();
  return Answer(200, FaultList(faults));
}

Outcome ShowState(const RawRequest&, FaultTable&, State& state) {
  return Answer(200, StateView(state));
}

struct Route {
  std::string_view path, method;
  Outcome (*answer)(const RawRequest&, FaultTable&, State&);
};

constexpr Route kRoutes[] = {
    {"/_sandbox/faults", "GET", ListFaults},
    {"/_sandbox/faults", "POST", AddFault},
    {"/_sandbox/faults", "DELETE", ClearFaults},
    {"/_sandbox/state", "GET", ShowState},
};

}  // namespace

bool IsControlPath(std::string_view path) { return path.starts_with(kPrefix); }

bool IsLoopback(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return ntohl(v4.s_addr) >> 24 == 127;
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

Json StateView(State& state) {
  std::lock_guard lock(state.mutex);
  Json payments = Json::array(), refunds = Json::array(), coupons = Json::array();
  Json members = Json::array();
  for (const auto& [trade_no, order] : state.orders) {
    payments.push_back({{"tradeNo", trade_no},
                        {"channel", order.channel},
                        {"payStatus", PayStatusText(order)},
                        {"totalFee", YuanText(order.total_fen)},
                        {"refundedFee", YuanText(order.refunded_fen)},
                        {"transactionId", order.transaction_id}});
    for (const auto& [refund_no, reply] : order.refund_replies) {
      refunds.push_back({{"tradeNo", trade_no},
                         {"refundNo", refund_no},
                         {"refundFee", Json::parse(reply)["refundFee"]}});
    }
  }
  for (const CardCode& code : state.card_codes) {
    if (code.consumed) {
      coupons.push_back({{"cardId", code.card_id}, {"code", code.code}, {"openId", code.open_id}});
    }
  }
  for (const Member& member : state.members) members.push_back(MemberRow(member));
  return {
      {"payments", payments}, {"refunds", refunds}, {"couponsUsed", coupons}, {"members", members}};
}

Outcome Control(const RawRequest& request, FaultTable& faults, State& state) {
  if (!IsLoopback(request.peer)) {
    return Error(403, "the /_sandbox/ endpoints answer loopback peers only, not " + request.peer);
  }
  if (request.method != "GET" && request.control != "1") {
    return Error(403, "a request that changes the sandbox needs the header X-Sandbox-Control: 1");
  }
  bool known_path = false;
  for (const Route& route : kRoutes) {
    if (route.path != request.path) continue;
    if (route.method == request.method) return route.answer(request, faults, state);
    known_path = true;
  }
  if (known_path) return Error(405, request.method + " is not answered on " + request.path);
  return Error(404, "unknown path '" + request.path + "': /_sandbox/faults, /_sandbox/state");
}

}  // namespace sandbox
