// The exports as data, from the library's own table: the run interpreter and the demo
// both call through it.
#ifndef CORVANE_TILL_EXPORTS_H
#define CORVANE_TILL_EXPORTS_H

#include <span>
#include <string_view>

#include "abi/export_calls.h"

namespace till {

using corvane::table::Export;
using corvane::table::Param;

// In the order of corvane.h.
std::span<const Export> Exports();
const Export* FindExport(std::string_view name);
// The position of the parameter in e.params, or -1.
int FindParam(const Export& e, std::string_view name);

}  // namespace till

#endif
