// Any reply text decodes to something whose accessors answer without throwing.
#include "fuzz/fuzz.h"
#include "pipeline/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const corvane::Reply reply = corvane::Reply::Decode(text);
  FUZZ_CHECK(reply.text() == text);
  FUZZ_CHECK(!reply.Succeeded() || reply.status() == "0");
  const std::string status_form = reply.ErrorText(corvane::ErrorForm::kStatus);
  FUZZ_CHECK(status_form == reply.status() + ":" + reply.errMsg());
  FUZZ_CHECK(reply.ErrorText(corvane::ErrorForm::kBare) == reply.errMsg());
  for (const char* key : {"status", "errMsg", "items", "code", "expiresIn", "openId", ""}) {
    (void)reply.Text(key);
    (void)reply.Integer(key);
  }
  if (const nlohmann::json* items = reply.Items()) {
    FUZZ_CHECK(items->is_array());
    for (const nlohmann::json& item : *items) (void)corvane::MemberText(item, "custServiceID");
  }
  (void)corvane::ParseObjectOrEmpty(text);
  return 0;
}
