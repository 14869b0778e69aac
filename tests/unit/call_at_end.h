// A function whose last instruction is a call, for the trace's handling of
// return addresses that lie past the end of their caller.
#pragma once

extern "C" {
// Defined by the test: captures and checks the trace, then exits.
[[noreturn]] void trace_from_a_call_at_the_end();
// Calls trace_from_a_call_at_the_end as its last instruction.
[[noreturn]] void ends_with_a_call();
}
