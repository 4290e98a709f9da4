// An allocation that fails inside a code-page conversion fails the call, on every port: the
// conversion lets std::bad_alloc through, and the exported boundary turns it into 0. It
// never hands out the empty text in place of the one it could not make. This program
// replaces the global operator new with one that can be armed to fail once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "corvane.h"
#include "port/port.h"

namespace {

// The next allocation of at least this many bytes fails, and only that one; 0: none does.
std::atomic<size_t> fail_from{0};

}  // namespace

void* operator new(std::size_t size) {
  size_t armed = fail_from.load();
  if (armed != 0 && size >= armed && fail_from.compare_exchange_strong(armed, 0)) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The pair of the operator new above, which takes its memory from malloc: GCC cannot tell.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace corvane {
namespace {

// Larger than anything else the calls below allocate, and every conversion of a text this
// long allocates at least that much (a copy, or its UTF-16 form on Windows).
constexpr size_t kLarge = 1 << 20;

// Runs f with the next large allocation failing; true when one did fail.
bool FailingOnce(const std::function<void()>& f) {
  fail_from = kLarge;
  f();
  return fail_from.exchange(0) == 0;
}

const std::string kLongText(kLarge, 'a');

TEST(OutOfMemory, AConversionThrowsBadAlloc) {
  const struct {
    const char* name;
    std::string (*convert)(std::string_view);
  } kCases[] = {{"AnsiToUtf8", port::AnsiToUtf8}, {"Utf8ToAnsi", port::Utf8ToAnsi}};
  for (const auto& c : kCases) {
    bool thrown = false;
    EXPECT_TRUE(FailingOnce([&] {
      try {
        c.convert(kLongText);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
    })) << c.name;
    EXPECT_TRUE(thrown) << c.name;
    EXPECT_EQ(c.convert(kLongText), kLongText) << c.name << ", with memory again";
  }
}

TEST(OutOfMemory, AnExportWhoseInputCannotBeConvertedFails) {
  CorvaneBool result = 1;
  ASSERT_TRUE(FailingOnce([&] { result = SetTokenEx(kLongText.c_str(), "R", "K", "7200"); }));
  EXPECT_EQ(result, 0);
  // The token it could not read was not taken for an empty one.
  std::string access(16, 'x'), refresh(16, 'x'), key(16, 'x'), expires(16, 'x');
  ASSERT_EQ(SetTokenEx("A", "R", "K", "7200"), 1);
  ASSERT_EQ(GetCurrentTokenEx(access.data(), refresh.data(), key.data(), expires.data()), 1);
  EXPECT_STREQ(access.c_str(), "A");
}

TEST(OutOfMemory, AnExportWhoseOutputCannotBeConvertedFails) {
  ASSERT_EQ(SetTokenEx(kLongText.c_str(), "R", "K", "7200"), 1);
  std::string access(kLarge + 1, 'x'), refresh(16, 'x'), key(16, 'x'), expires(16, 'x');
  CorvaneBool result = 1;
  ASSERT_TRUE(FailingOnce([&] {
    result = GetCurrentTokenEx(access.data(), refresh.data(), key.data(), expires.data());
  }));
  EXPECT_EQ(result, 0);
  EXPECT_NE(access.c_str(), std::string()) << "no empty text in place of the token";
  // With memory again the same call hands the token out whole.
  ASSERT_EQ(GetCurrentTokenEx(access.data(), refresh.data(), key.data(), expires.data()), 1);
  EXPECT_EQ(access.c_str(), kLongText);
}

}  // namespace
}  // namespace corvane
