// What the service operator's payStatus values and "status" codes mean to the payment flow.
// They are the operator's, so they are build settings (CORVANE_PAID_STATES and the rest);
// the defaults are the sandbox's.
#ifndef CORVANE_PAYFLOW_MEANINGS_H
#define CORVANE_PAYFLOW_MEANINGS_H

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct PayMeanings {
  // A payStatus in neither list (the customer still confirming, say) is not final yet.
  std::vector<std::string> paid_states;           // payStatus: charged ("Success", "Refund")
  std::vector<std::string> not_paid_states;       // payStatus: final and never charged ("Revoked")
  std::vector<std::string> declined_codes;        // "status" of a request refused: nothing charged
  std::vector<std::string> order_unknown_codes;   // "status": the service has no such order
  std::vector<std::string> trade_no_taken_codes;  // "status": another order holds the tradeNo

  bool Paid(std::string_view pay_status) const { return In(paid_states, pay_status); }
  bool NotPaid(std::string_view pay_status) const { return In(not_paid_states, pay_status); }
  bool Declined(std::string_view status) const { return In(declined_codes, status); }
  bool OrderUnknown(std::string_view status) const { return In(order_unknown_codes, status); }
  bool TradeNoTaken(std::string_view status) const { return In(trade_no_taken_codes, status); }

  static bool In(const std::vector<std::string>& list, std::string_view value);
};

// "a,b;c" -> {"a", "b", "c"}: commas or semicolons apart, blanks around a word dropped,
// empty words skipped.
std::vector<std::string> MeaningList(std::string_view text);

// The build's settings.
const PayMeanings& BuiltInMeanings();

}  // namespace corvane

#endif
