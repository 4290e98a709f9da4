// What the service operator's payStatus values and "status" codes mean to the payment flow.
// They are the operator's: build settings (CORVANE_PAID_STATES and the rest, the sandbox's
// by default), which a settings file's [meanings] may replace list by list.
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

// The five lists by the names the settings file's [meanings] gives them. Lists of one kind
// are apart: a payStatus cannot be both paid and not paid, nor a code mean two things.
struct MeaningListName {
  std::string_view name;
  std::vector<std::string> PayMeanings::*list;
  bool pay_states;  // payStatus values; otherwise "status" codes
};
inline constexpr MeaningListName kMeaningLists[] = {
    {"paid_states", &PayMeanings::paid_states, true},
    {"not_paid_states", &PayMeanings::not_paid_states, true},
    {"declined_codes", &PayMeanings::declined_codes, false},
    {"order_unknown_codes", &PayMeanings::order_unknown_codes, false},
    {"trade_no_taken_codes", &PayMeanings::trade_no_taken_codes, false},
};

// The word that stands for an empty list, in the settings file and in MeaningListText.
inline constexpr std::string_view kNoMeaning = "none";

// "a,b;c" -> {"a", "b", "c"}: commas or semicolons apart, blanks around a word dropped,
// empty words skipped.
std::vector<std::string> MeaningList(std::string_view text);

// The build's settings.
const PayMeanings& BuiltInMeanings();

// One list as the settings file writes it: "Success;Refund", or "none".
std::string MeaningListText(const std::vector<std::string>& words);

}  // namespace corvane

#endif
