// The export table (export_table.h) as C++ rows: each export's name, its parameters and a
// caller that passes an array of pointers with exactly the types the table gives. Including
// this holds include/corvane.h to the table at compile time, wherever it is included.
#ifndef CORVANE_EXPORT_CALLS_H
#define CORVANE_EXPORT_CALLS_H

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "corvane.h"

namespace corvane::table {

struct Param {
  std::string_view name;
  bool out;  // a buffer the library writes
};

// A function pointer of no particular type, as a loader hands it out.
using Symbol = void (*)();
// Calls the export at `fn` with args[i] as its i-th argument.
using Invoker = CorvaneBool (*)(Symbol fn, char* const* args);

// The function type the table gives an export, and a call through it: the types (and with
// them the calling convention) come from the parameters, never from a cast at the caller.
template <const auto& kParams, class = std::make_index_sequence<std::size(kParams)>>
struct Shape;

template <const auto& kParams, std::size_t... kI>
struct Shape<kParams, std::index_sequence<kI...>> {
  using Function =
      CorvaneBool CORVANE_CALL(std::conditional_t<kParams[kI].out, CorvaneOut, CorvaneIn>...);

  static CorvaneBool Invoke(Symbol fn, char* const* args) {
    return reinterpret_cast<Function*>(fn)(args[kI]...);
  }
};

struct Export {
  std::string_view name;
  std::span<const Param> params;  // in the order of corvane.h
  Invoker invoke;
};

// windows.h may define IN and OUT as empty words: the table's own stand in until the end here.
#pragma push_macro("IN")
#pragma push_macro("OUT")
#undef IN
#undef OUT

#define IN(name) Param{#name, false},
#define OUT(name) Param{#name, true},
#define CORVANE_EXPORT(name, params)                                                \
  inline constexpr Param k##name##Params[] = {params};                              \
  static_assert(std::is_same_v<decltype(::name), Shape<k##name##Params>::Function>, \
                #name ": corvane.h and export_table.h disagree on its parameters");
#include "CustomPlatformToDll/export_table.h"
#undef CORVANE_EXPORT

#define CORVANE_EXPORT(name, params) \
  Export{#name, k##name##Params, &Shape<k##name##Params>::Invoke},
inline constexpr Export kExports[] = {
#include "CustomPlatformToDll/export_table.h"
};
#undef CORVANE_EXPORT

#if defined(CORVANE_BUILDING)
// Linked with the library (its tests): each row's own function, in the rows' order.
#define CORVANE_EXPORT(name, params) reinterpret_cast<Symbol>(&::name),
inline const Symbol kLinked[] = {
#include "CustomPlatformToDll/export_table.h"
};
#undef CORVANE_EXPORT
#endif

#undef IN
#undef OUT
#pragma pop_macro("OUT")
#pragma pop_macro("IN")

}  // namespace corvane::table

#endif
