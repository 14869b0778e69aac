// Test helper: a non-blocking pipe or socket filled until not one byte more fits.
#pragma once

#include <cstddef>

namespace testing_support {

struct Filled {
  std::size_t bytes;  // how many bytes it took
  int errnum;         // 0 once full, else why a write failed first
};

// Writes `byte` into `fd`, which has O_NONBLOCK, in blocks that halve down
// to one byte, until a write of one byte answers EAGAIN.
Filled fill_until_full(int fd, char byte = 'f');

}  // namespace testing_support
