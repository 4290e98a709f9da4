// For calls that must return at once whatever a path names: a call that blocks for ever
// ends the test program with a failure instead of holding the run until ctest's time-out.
#ifndef CORVANE_TESTS_SUPPORT_RETURNS_H
#define CORVANE_TESTS_SUPPORT_RETURNS_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace corvane::test {

// Runs call on a thread of its own and waits for it. The bound only tells a call blocked for
// ever from one that returned; no verdict depends on how long it took. A blocked thread
// cannot be taken back, so the program then ends at once, naming what hung.
inline void MustReturn(const std::string& what, std::function<void()> call) {
  constexpr std::chrono::seconds kHung{60};
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  std::thread worker([call = std::move(call), done] {
    call();
    done->set_value();
  });
  if (returned.wait_for(kHung) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: %s never returned\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Joined, not left to end on its own beside the next call's thread: under Wine a thread
  // ending while the next one starts could leave that one waiting past the bound.
  worker.join();
  returned.get();
}

}  // namespace corvane::test

#endif
