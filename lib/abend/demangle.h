//===- abend/demangle.h - Readable names for C++ symbols in traces --------===//
//
// A small demangler for the Itanium C++ ABI names that traces show. It
// covers the common forms (namespaces, classes, templates, constructors,
// operators, qualified and pointer types, function pointers, compiler
// clones) and refuses anything else, in which case the trace shows the
// mangled name. Where it answers, it answers as the C++ runtime's demangler
// does; the tests hold it to that.
//
// Why not the runtime's demangler: its tables are full of pointers, and a
// position-independent executable pays to relocate every one of them at
// every start, whether or not anything is ever demangled.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <string_view>

#include "support/bounded_string.h"

namespace abend {

using DemangledName = support::BoundedString<1024>;

// Writes the readable form of `mangled` into `out` and returns true, or
// returns false (leaving `out` unspecified) when `mangled` is not a C++ name
// or uses a form this demangler does not cover.
[[nodiscard]] bool demangle(std::string_view mangled, DemangledName& out);

}  // namespace abend
