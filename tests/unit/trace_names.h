// Whether this build's traces name functions, as the build says.
#pragma once

// Set by the build: a fully static one has no dynamic symbol table, and its
// frames are bare addresses.
inline constexpr bool kTraceNamesFunctions = TRACE_NAMES_FUNCTIONS;
inline constexpr const char* kNoNames = "the trace names no functions in a fully static build";
