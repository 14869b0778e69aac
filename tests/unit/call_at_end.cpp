// Built optimised whatever the build type (see tests/CMakeLists.txt): a call
// to a function that does not return is then the last instruction, so the
// return address it leaves is the first byte after this function.
#include "call_at_end.h"

extern "C" void ends_with_a_call() { trace_from_a_call_at_the_end(); }
