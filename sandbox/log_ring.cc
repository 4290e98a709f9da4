// The console's log ring: the latest lines, bounded in count and bytes.
#include <string>

#include "service.h"

namespace sandbox {

namespace {

// {"lines":[],"last":} and the digits of the number.
constexpr size_t kAnswerWrapping = 64;
// ,"seq":N with its digits, added to a line once it is bounded.
constexpr size_t kSeqBytes = 32;

// "…[cut N bytes]": what stands for the bytes a text lost.
std::string CutMark(size_t bytes) { return "\u2026[cut " + std::to_string(bytes) + " bytes]"; }

// The text's first kMostTextBytes bytes, ending on a whole UTF-8 character, and the mark.
std::string CutText(const std::string& text) {
  if (text.size() <= LogRing::kMostTextBytes) return text;
  size_t keep = LogRing::kMostTextBytes;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep) + CutMark(text.size() - keep);
}

Json CutTexts(const Json& value) {
  if (value.is_string()) return CutText(value.get<std::string>());
  if (value.is_array()) {
    Json cut = Json::array();
    for (const Json& item : value) cut.push_back(CutTexts(item));
    return cut;
  }
  if (!value.is_object()) return value;
  Json cut = Json::object();
  for (const auto& item : value.items()) cut[item.key()] = CutTexts(item.value());
  return cut;
}

// A line within kMostLineBytes: long texts cut first; then, when many texts still make it
// too long, each big value becomes its cut compact text; then only the time and a mark.
Json BoundedLine(const Json& line) {
  constexpr size_t kMost = LogRing::kMostLineBytes - kSeqBytes;
  Json bounded = CutTexts(line);
  if (Dump(bounded).size() <= kMost) return bounded;
  for (auto& item : bounded.items()) {
    std::string text = Dump(item.value());
    if (text.size() > LogRing::kMostTextBytes) item.value() = CutText(text);
  }
  size_t size = Dump(bounded).size();
  if (size <= kMost) return bounded;
  Json marked = Json::object();
  if (line.contains("time") && line["time"].is_string()) marked["time"] = CutText(line["time"]);
  marked["cut"] = CutMark(size);
  return marked;
}

}  // namespace

void LogRing::Add(const Json& line) {
  Json numbered = BoundedLine(line);
  std::lock_guard lock(mutex_);
  numbered["seq"] = ++last_;
  std::string text = Dump(numbered);
  bytes_ += text.size() + 1;
  lines_.push_back({last_, std::move(text)});
  while (!lines_.empty() &&
         (lines_.size() > most_lines_ || bytes_ + kAnswerWrapping > most_bytes_)) {
    bytes_ -= lines_.front().text.size() + 1;
    lines_.pop_front();
  }
}

std::string LogRing::After(uint64_t seq) const {
  std::lock_guard lock(mutex_);
  std::string answer = "{\"lines\":[";
  for (const Line& line : lines_) {
    if (line.seq <= seq) continue;
    if (answer.back() != '[') answer += ',';
    answer += line.text;
  }
  return answer + "],\"last\":" + std::to_string(last_) + "}";
}

}  // namespace sandbox
