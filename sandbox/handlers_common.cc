/*
 * Turns the text parameters of a call into checked values, and lists of rows into paged replies,
 * for the operation handlers. Bad input leaves through Refuse, so a handler that gets a value back
 * can use it without testing it again. Amounts stay whole fen between ParseYuan and YuanText,
 * which keeps rounding out of the arithmetic.
 */
#include <algorithm>
#include <regex>

#include "handlers.h"

namespace sandbox {

namespace {

int PositiveNumber(const Call& call, std::string_view key, int fallback, int limit) {
  std::string text = call.Text(key);
  if (text.empty()) return fallback;
  // At most six digits reach std::stoi, so it cannot overflow; a sign, a space or a leading zero
  // does not match and is refused.
  static const std::regex kNumber("[1-9][0-9]{0,5}");
  if (!std::regex_match(text, kNumber) || std::stoi(text) > limit) {
    Refuse(status::kBadParameter, std::string(key) + "必须是1到" + std::to_string(limit) +
                                      "之间的整数,收到'" + text + "'");
  }
  return std::stoi(text);
}

}  // namespace

Page ParsePage(const Call& call, std::string_view index_key, std::string_view size_key) {
  return {PositiveNumber(call, index_key, 1, 100000), PositiveNumber(call, size_key, 20, 100)};
}

Json PageOf(const std::vector<Json>& rows, const Page& page) {
  Json items = Json::array();
  // Page 3 of size 20 starts at row 40. A page past the end gives empty items, while total still
  // counts every row.
  size_t first = static_cast<size_t>(page.index - 1) * page.size;
  for (size_t i = first; i < rows.size() && i < first + page.size; ++i) items.push_back(rows[i]);
  Json reply = Success();
  reply["total"] = rows.size();
  reply["pageIndex"] = page.index;
  reply["pageSize"] = page.size;
  reply["items"] = std::move(items);
  return reply;
}

int64_t ParseYuan(std::string_view text, std::string_view key) {
  static const std::regex kYuan("([0-9]{1,9})(\\.([0-9]{1,2}))?");
  std::match_results<std::string_view::const_iterator> parts;
  if (!std::regex_match(text.begin(), text.end(), parts, kYuan)) {
    Refuse(status::kBadAmount, std::string(key) + "金额格式错误:'" + std::string(text) +
                                   "',应为以元为单位、最多两位小数的数字,如0.01");
  }
  // The group is empty when there are no decimals. Padding on the right makes "0.5" 50 fen, "0.05"
  // 5 and "7" 700.
  std::string cents = parts[3].str();
  cents.resize(2, '0');
  return std::stoll(parts[1].str()) * 100 + std::stoll(cents);
}

// Expects an amount that is not negative; 5 gives "0.05" and 1230 gives "12.30".
std::string YuanText(int64_t fen) {
  std::string cents = std::to_string(fen % 100);
  return std::to_string(fen / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}

Member& RequireMember(Call& call, std::string_view open_id) {
  Member* member = call.state.FindMember(open_id);
  if (member == nullptr) {
    Refuse(status::kUnknownMember, "会员不存在:openId '" + std::string(open_id) + "'");
  }
  return *member;
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    // With no comma left, end becomes the size and start then moves one past it, which ends the
    // loop. Blank parts are dropped: "a, ,b" gives two.
    size_t end = std::min(list.find(',', start), list.size());
    std::string_view part = list.substr(start, end - start);
    size_t first = part.find_first_not_of(" \t"), last = part.find_last_not_of(" \t");
    if (first != std::string_view::npos) parts.emplace_back(part.substr(first, last - first + 1));
    start = end + 1;
  }
  return parts;
}

bool Matches(std::string_view text, std::string_view search) {
  return search.empty() || text.find(search) != std::string_view::npos;
}

}  // namespace sandbox
