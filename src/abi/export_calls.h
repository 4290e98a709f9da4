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
  bool out;             // a buffer the library writes
  bool number = false;  // an unsigned 32-bit integer, passed by value
};

// A function pointer of no particular type, as a loader hands it out.
using Symbol = void (*)();
// Calls the export at `fn` with args[i] as its i-th argument: a text, or for a number the
// decimal text of its value (anything else reads as 0).
using Invoker = CorvaneBool (*)(Symbol fn, char* const* args);

inline unsigned int NumberArgument(const char* text) {
  unsigned int value = 0;
  for (const char* p = text; p != nullptr && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned int>(*p - '0');
  }
  return value;
}

// The function type the table gives an export, and a call through it: the types (and with
// them the calling convention) come from the parameters, never from a cast at the caller.
template <const auto& kParams, class = std::make_index_sequence<std::size(kParams)>>
struct Shape;

// A parameter by its table and position: clang takes no element of an array as a template
// argument.
template <const auto& kParams, std::size_t kI>
using ParamType = std::conditional_t<kParams[kI].number, unsigned int,
                                     std::conditional_t<kParams[kI].out, CorvaneOut, CorvaneIn>>;

template <const auto& kParams, std::size_t kI>
ParamType<kParams, kI> Argument(char* arg) {
  if constexpr (kParams[kI].number) {
    return NumberArgument(arg);
  } else {
    return arg;
  }
}

template <const auto& kParams, std::size_t... kI>
struct Shape<kParams, std::index_sequence<kI...>> {
  using Function = CorvaneBool CORVANE_CALL(ParamType<kParams, kI>...);

  static CorvaneBool Invoke(Symbol fn, char* const* args) {
    return reinterpret_cast<Function*>(fn)(Argument<kParams, kI>(args[kI])...);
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
#define NUMBER(name) Param{#name, false, true},
#define CORVANE_EXPORT(name, what, params)                                          \
  inline constexpr Param k##name##Params[] = {params};                              \
  static_assert(std::is_same_v<decltype(::name), Shape<k##name##Params>::Function>, \
                #name ": corvane.h and export_table.h disagree on its parameters");
#include "abi/export_table.h"
#undef CORVANE_EXPORT

#define CORVANE_EXPORT(name, what, params) \
  Export{#name, k##name##Params, &Shape<k##name##Params>::Invoke},
inline constexpr Export kExports[] = {
#include "abi/export_table.h"
};
#undef CORVANE_EXPORT

#if defined(CORVANE_BUILDING)
// Linked with the library (its tests): each row's own function, in the rows' order.
#define CORVANE_EXPORT(name, what, params) reinterpret_cast<Symbol>(&::name),
inline const Symbol kLinked[] = {
#include "abi/export_table.h"
};
#undef CORVANE_EXPORT
#endif

#undef IN
#undef OUT
#undef NUMBER
#pragma pop_macro("OUT")
#pragma pop_macro("IN")

}  // namespace corvane::table

#endif
