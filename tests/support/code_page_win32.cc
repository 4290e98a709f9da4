#include "port/windows_headers.h"
#include "support/code_page.h"

namespace corvane::test {

std::vector<HostCodePage> TestCodePages() {
  const UINT acp = GetACP();
  const Charset charset = acp == 936       ? Charset::kGbk
                          : acp == CP_UTF8 ? Charset::kUtf8
                                           : Charset::kOther;
  return {{"cp" + std::to_string(acp), charset}};
}

struct CodePageScope::Held {};

// The process's own code page is the only one there is.
CodePageScope::CodePageScope(const HostCodePage&) : taken_(true) {}

CodePageScope::~CodePageScope() = default;

}  // namespace corvane::test
