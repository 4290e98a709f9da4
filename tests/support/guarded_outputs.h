// Output buffers of the sizes a host allocates (corvane.h's CORVANE_*_SIZE), each followed by
// guard bytes that a call must leave as they were: a text written past its buffer shows in
// them, and the guard is wide enough that such a text stays inside the test's memory.
#ifndef CORVANE_TESTS_SUPPORT_GUARDED_OUTPUTS_H
#define CORVANE_TESTS_SUPPORT_GUARDED_OUTPUTS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "corvane.h"
#include "support/code_page.h"

namespace corvane::test {

inline constexpr std::string_view kCutMark = "...";

class GuardedBuffer {
 public:
  static constexpr size_t kGuardBytes = 16384;
  static constexpr char kFill = '\xA5';

  explicit GuardedBuffer(size_t size) : size_(size), bytes_(size + kGuardBytes, kFill) {}
  char* get() { return bytes_.data(); }
  size_t size() const { return size_; }
  bool untouched() const {
    return std::all_of(bytes_.begin(), bytes_.end(), [](char c) { return c == kFill; });
  }
  // What the call wrote before its NUL, within the size (the whole size when it has none).
  std::string_view written() const {
    const std::string_view head(bytes_.data(), size_);
    return head.substr(0, head.find('\0'));
  }
  // What breaks the rules, or "": a guard byte changed, no NUL within the size, a character
  // cut in two.
  std::string Problem(Charset charset) const {
    const size_t changed = static_cast<size_t>(
        std::find_if(bytes_.begin() + size_, bytes_.end(), [](char c) { return c != kFill; }) -
        bytes_.begin());
    if (changed != bytes_.size()) {
      return "written past its " + std::to_string(size_) + " bytes (byte " +
             std::to_string(changed) + " changed)";
    }
    if (written().size() == size_) return "no NUL within its " + std::to_string(size_) + " bytes";
    if (!WholeCharacters(written(), charset)) return "ends inside a character";
    return "";
  }

 private:
  size_t size_;
  std::vector<char> bytes_;
};

// The buffers of one call by name, and of the GetLastOutcome after it ("kind", "code",
// "detail").
class GuardedOutputs {
 public:
  char* Add(std::string name, size_t size) {
    buffers_.push_back({std::move(name), GuardedBuffer(size)});
    return buffers_.back().buffer.get();
  }
  void TakeLastOutcome() {
    char* kind = Add("kind", CORVANE_KIND_SIZE);
    char* code = Add("code", CORVANE_CODE_SIZE);
    char* detail = Add("detail", CORVANE_DETAIL_SIZE);
    EXPECT_EQ(GetLastOutcome(kind, code, detail), 1);
  }
  const GuardedBuffer& operator[](std::string_view name) const {
    const auto found = std::find_if(buffers_.begin(), buffers_.end(),
                                    [&](const Named& named) { return named.name == name; });
    static const GuardedBuffer kNone(0);
    EXPECT_NE(found, buffers_.end()) << name;
    return found != buffers_.end() ? found->buffer : kNone;
  }
  // Every buffer within its rules; those named in cut cut to their size with the mark (at
  // most a character and the mark short of it), the others whole.
  void ExpectBounded(Charset charset, const std::vector<std::string>& cut) const {
    for (const Named& named : buffers_) {
      SCOPED_TRACE(named.name);
      EXPECT_EQ(named.buffer.Problem(charset), "");
      const std::string_view text = named.buffer.written();
      const bool expected_cut = std::find(cut.begin(), cut.end(), named.name) != cut.end();
      if (!expected_cut) {
        EXPECT_FALSE(text.ends_with(kCutMark)) << text;
      } else if (!text.ends_with(std::string(kCutMark) + "\n")) {  // lines: the case checks
        EXPECT_TRUE(text.ends_with(kCutMark)) << text;
        EXPECT_GE(text.size() + 1 + kCutMark.size() + 3, named.buffer.size()) << text;
      }
    }
  }

 private:
  struct Named {
    std::string name;
    GuardedBuffer buffer;
  };
  std::deque<Named> buffers_;  // a deque: what Add handed out stays where it is
};

}  // namespace corvane::test

#endif
