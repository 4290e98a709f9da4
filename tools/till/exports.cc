/*
 * Looks up exports and their parameters by exact name, scanning the library's own table in order;
 * the pointers returned point into that table.
 */
#include "exports.h"

namespace till {

std::span<const Export> Exports() { return corvane::table::kExports; }

const Export* FindExport(std::string_view name) {
  for (const Export& e : Exports())
    if (e.name == name) return &e;
  return nullptr;
}

int FindParam(const Export& e, std::string_view name) {
  for (size_t i = 0; i < e.params.size(); ++i)
    if (e.params[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace till
