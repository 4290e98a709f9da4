/*
 * Offers two locales and switches the calling thread to one through a held ThreadLocale.
 */
#include "support/code_page.h"
#include "support/thread_locale.h"

namespace corvane::test {

std::vector<HostCodePage> TestCodePages() {
  return {{"C", Charset::kUtf8}, {"zh_CN.GBK", Charset::kGbk}};
}

struct CodePageScope::Held {
  explicit Held(const char* name) : locale(name) {}
  ThreadLocale locale;
};

// held_ is declared before taken_, so it exists when taken_ reads it.
CodePageScope::CodePageScope(const HostCodePage& page)
    : held_(std::make_unique<Held>(page.name.c_str())), taken_(static_cast<bool>(held_->locale)) {}

CodePageScope::~CodePageScope() = default;

}  // namespace corvane::test
