#include "fill_until_full.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace testing_support {

Filled fill_until_full(int fd, char byte) {
  Filled filled{0, 0};
  const std::string block(4096, byte);
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    ssize_t wrote = 0;
    while ((wrote = ::write(fd, block.data(), size)) > 0) {
      filled.bytes += static_cast<std::size_t>(wrote);
    }
    if (wrote == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      filled.errnum = wrote == 0 ? EIO : errno;
      return filled;
    }
  }
  return filled;
}

}  // namespace testing_support
