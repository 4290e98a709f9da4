// Payments from the customer's payment code; amounts are yuan texts ("0.01").
#include "handlers.h"

namespace sandbox {
namespace {

void RequireOpenChannel(const std::string& channel) {
  if (channel == "ALIPAY") Refuse(status::kChannelClosed, "支付渠道未开通:ALIPAY");
  if (channel != "WXPAY") {
    Refuse(status::kUnknownChannel, "不支持的支付渠道:'" + channel + "',可用WXPAY");
  }
}

Order& RequireOrder(Call& call) {
  std::string trade_no = call.Text("tradeNo");
  auto found = call.state.orders.find(trade_no);
  if (found == call.state.orders.end()) {
    Refuse(status::kUnknownOrder, "订单不存在:tradeNo '" + trade_no + "'");
  }
  if (found->second.channel != call.Text("channel")) {
    Refuse(status::kChannelMismatch,
           "订单的支付渠道是" + found->second.channel + ",不是'" + call.Text("channel") + "'");
  }
  return found->second;
}

Json OrderReply(const std::string& trade_no, const Order& order) {
  Json reply = Success();
  reply["payStatus"] = PayStatusText(order);
  reply["tradeNo"] = trade_no;
  reply["transactionId"] = order.transaction_id;
  reply["totalFee"] = YuanText(order.total_fen);
  return reply;
}

// What each seeded payment code stands for: its payStatus at the request, and whether the
// customer confirms on their phone before the next query.
struct PayCode {
  const char* code;
  PayStatus at_request;
  bool confirms;
};

constexpr PayCode kPayCodes[] = {
    {seed::kPaysAtOnce, PayStatus::kSuccess, true},
    {seed::kPaysAfterQuery, PayStatus::kUserPaying, true},
    {seed::kNeverConfirms, PayStatus::kUserPaying, false},
};

const PayCode* FindPayCode(const std::string& auth_code) {
  for (const PayCode& code : kPayCodes) {
    if (auth_code == code.code) return &code;
  }
  return nullptr;
}

// The outcome a seeded payment code stands for; the expired and unknown codes refuse.
PayStatus StatusOfPayCode(const std::string& auth_code) {
  if (const PayCode* code = FindPayCode(auth_code)) return code->at_request;
  if (auth_code == seed::kExpiredCode) Refuse(status::kExpiredPayCode, "付款码已失效");
  std::string known;
  for (const PayCode& code : kPayCodes) known += std::string(code.code) + "、";
  Refuse(status::kUnknownPayCode,
         "未知的付款码:'" + auth_code + "'(沙箱只认" + known + seed::kExpiredCode + ")");
}

}  // namespace

std::string PayStatusText(const Order& order) {
  if (order.status == PayStatus::kUserPaying) return "USERPAYING";
  if (order.status == PayStatus::kRevoked) return "Revoked";
  return order.refunded_fen > 0 ? "Refund" : "Success";
}

Json RequestMicroPay(Call& call) {
  std::string channel = call.Text("channel"), trade_no = call.Text("tradeNo");
  std::string auth_code = call.Text("authCode");
  RequireOpenChannel(channel);
  if (trade_no.empty()) Refuse(status::kMissingNumber, "tradeNo不能为空");
  int64_t fen = ParseYuan(call.Text("totalFee"), "totalFee");
  if (fen == 0) Refuse(status::kBadAmount, "totalFee必须大于0");
  if (call.state.revoked_unknown.count(trade_no)) {
    Refuse(status::kOrderRevoked, "订单已撤销:tradeNo '" + trade_no + "'");
  }
  if (auto found = call.state.orders.find(trade_no); found != call.state.orders.end()) {
    const Order& order = found->second;
    // A till that retries the same sale gets the same order back.
    if (order.auth_code == auth_code && order.total_fen == fen && order.channel == channel) {
      return OrderReply(trade_no, order);
    }
    Refuse(status::kOrderExists, "订单号已存在:tradeNo '" + trade_no + "'");
  }
  Order order;
  order.channel = channel;
  order.auth_code = auth_code;
  order.total_fen = fen;
  order.status = StatusOfPayCode(auth_code);
  order.transaction_id = "4200" + call.state.NextSerial("0000");
  return OrderReply(trade_no, call.state.orders[trade_no] = order);
}

Json QueryPayStatus(Call& call) {
  Order& order = RequireOrder(call);
  // The customer confirms on their phone between the sale and the first query, unless the
  // code stands for one who never does.
  const PayCode* code = FindPayCode(order.auth_code);
  if (order.status == PayStatus::kUserPaying && code != nullptr && code->confirms) {
    order.status = PayStatus::kSuccess;
  }
  return OrderReply(call.Text("tradeNo"), order);
}

Json RevokePayOrder(Call& call) {
  // A till that lost a request's reply revokes it, and the request may still be on its way:
  // the tradeNo stays closed, so it cannot complete a sale the till has given up.
  if (!call.state.orders.count(call.Text("tradeNo"))) {
    call.state.revoked_unknown.insert(call.Text("tradeNo"));
  }
  Order& order = RequireOrder(call);
  if (order.refunded_fen > 0) Refuse(status::kAlreadyRefunded, "订单已退款,不能撤销");
  order.status = PayStatus::kRevoked;
  Json reply = Success();
  reply["tradeNo"] = call.Text("tradeNo");
  return reply;
}

Json RefundPayOrder(Call& call) {
  Order& order = RequireOrder(call);
  std::string refund_no = call.Text("refundNo");
  if (refund_no.empty()) Refuse(status::kMissingNumber, "refundNo不能为空");
  if (auto first = order.refund_replies.find(refund_no); first != order.refund_replies.end()) {
    return Json::parse(first->second);
  }
  if (order.status != PayStatus::kSuccess) Refuse(status::kNotPaid, "订单未支付成功,不能退款");
  int64_t fen = ParseYuan(call.Text("refundFee"), "refundFee");
  if (fen == 0) Refuse(status::kBadAmount, "refundFee必须大于0");
  if (fen > order.total_fen - order.refunded_fen) {
    Refuse(status::kOverRefund,
           "退款金额超过可退金额:可退" + YuanText(order.total_fen - order.refunded_fen) + "元");
  }
  order.refunded_fen += fen;
  Json reply = Success();
  reply["tradeNo"] = call.Text("tradeNo");
  reply["refundNo"] = refund_no;
  reply["refundFee"] = YuanText(fen);
  reply["refundedFee"] = YuanText(order.refunded_fen);
  order.refund_replies[refund_no] = reply.dump();
  return reply;
}

}  // namespace sandbox
