#include "payflow/meanings.h"

#include <algorithm>

#if !defined(CORVANE_PAID_STATES) || !defined(CORVANE_NOT_PAID_STATES) ||        \
    !defined(CORVANE_DECLINED_CODES) || !defined(CORVANE_ORDER_UNKNOWN_CODES) || \
    !defined(CORVANE_TRADE_NO_TAKEN_CODES)
#error \
    "CORVANE_PAID_STATES, CORVANE_NOT_PAID_STATES, CORVANE_DECLINED_CODES, CORVANE_ORDER_UNKNOWN_CODES and CORVANE_TRADE_NO_TAKEN_CODES are build settings"
#endif

namespace corvane {

bool PayMeanings::In(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Empty words are dropped: "A, B;;" gives A and B, and an empty text gives an empty list, in which
// no code is found.
std::vector<std::string> MeaningList(std::string_view text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    if (!word.empty()) words.emplace_back(word);
    // After the last word end is text.size(), so this steps past it and ends the loop.
    start = end + 1;
  }
  return words;
}

const PayMeanings& BuiltInMeanings() {
  static const PayMeanings meanings{
      MeaningList(CORVANE_PAID_STATES), MeaningList(CORVANE_NOT_PAID_STATES),
      MeaningList(CORVANE_DECLINED_CODES), MeaningList(CORVANE_ORDER_UNKNOWN_CODES),
      MeaningList(CORVANE_TRADE_NO_TAKEN_CODES)};
  return meanings;
}

std::string MeaningListText(const std::vector<std::string>& words) {
  if (words.empty()) return std::string(kNoMeaning);
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) text.append(i == 0 ? "" : ";").append(words[i]);
  return text;
}

}  // namespace corvane
