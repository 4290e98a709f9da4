// POSIX only: the ANSI side of the port is the calling thread's LC_CTYPE locale, which
// tests and benchmarks pick for a scope.
#ifndef CORVANE_TESTS_SUPPORT_THREAD_LOCALE_H
#define CORVANE_TESTS_SUPPORT_THREAD_LOCALE_H

#include <locale.h>

namespace corvane::test {

// Makes `name` the calling thread's LC_CTYPE locale for the scope; false when not installed.
class ThreadLocale {
 public:
  explicit ThreadLocale(const char* name)
      : own_(newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))),
        previous_(own_ ? uselocale(own_) : static_cast<locale_t>(0)) {}
  ~ThreadLocale() {
    if (own_) {
      uselocale(previous_);
      freelocale(own_);
    }
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;
  explicit operator bool() const { return own_ != static_cast<locale_t>(0); }

 private:
  locale_t own_;
  locale_t previous_;
};

}  // namespace corvane::test

#endif
