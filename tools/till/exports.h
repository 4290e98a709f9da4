// The 35 exports as data: the run interpreter and the demo both call through this table.
#ifndef CORVANE_TILL_EXPORTS_H
#define CORVANE_TILL_EXPORTS_H

#include <span>
#include <string_view>
#include <vector>

#include "corvane.h"
#include "host.h"

namespace till {

struct Param {
  std::string_view name;
  bool out;  // a buffer the library may write
};

// Calls the export with exactly the parameter types of corvane.h (and so its calling convention).
using Invoker = CorvaneBool (*)(Symbol fn, char* const* args);

struct Export {
  std::string_view name;
  std::vector<Param> params;  // in the order of corvane.h
  Invoker invoke;
  int OutCount() const;
};

// In the order of corvane.h.
std::span<const Export> Exports();
const Export* FindExport(std::string_view name);
const Param* FindParam(const Export& e, std::string_view name);

}  // namespace till

#endif
