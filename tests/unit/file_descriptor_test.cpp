// The owned descriptor: closing reports what close(2) said, once.
#include "support/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(FileDescriptor, CloseReportsTheErrorAndReleasesTheNumber) {
  const int number = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(number, 0);
  support::FileDescriptor fd(number);
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(fd.close(), 0) << "a closed descriptor is not closed again";

  // A number nothing is open on: close(2) fails, and says so.
  support::FileDescriptor stale(number);
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale.valid());
}

}  // namespace
