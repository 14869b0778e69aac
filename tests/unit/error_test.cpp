// Error values: emptiness and the exact form of their text.
#include "pipeline/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

#include "described_as.h"
#include "error_text_of.h"

namespace {

using pipeline::Error;
using pipeline::Operation;

TEST(Error, DefaultIsEmpty) {
  const Error none{};
  EXPECT_FALSE(none);
  EXPECT_EQ(text_of(none), "");
}

TEST(Error, TextIsOperationPathAndDescription) {
  EXPECT_EQ(text_of(Error(Operation::open, "README.md", EACCES)),
            "open README.md: permission denied");
  EXPECT_EQ(text_of(Error(Operation::open, "README.md", EISDIR)), "open README.md: is a directory");
  EXPECT_EQ(text_of(Error(Operation::open, "README.md", EROFS)),
            "open README.md: read-only file system");
  EXPECT_EQ(text_of(Error(Operation::write, "README.md", ENOSPC)),
            "write README.md: no space left on device");
  EXPECT_EQ(text_of(Error(Operation::write, "dir/x y.md", 100000)),
            "write dir/x y.md: errno 100000");
}

// The error refers to the caller's path rather than copying it: a long one
// is neither cut nor paid for on the stack of every caller.
TEST(Error, LongPathIsKeptWholeWithoutACopy) {
  const std::string path(PATH_MAX + 100, 'a');
  const Error error(Operation::open, path, ENAMETOOLONG);
  EXPECT_EQ(error.path().data(), path.data());
  EXPECT_EQ(text_of(error), "open " + path + ": " + testing_support::described_as(ENAMETOOLONG));
  EXPECT_LE(sizeof(Error), 4 * sizeof(void*));
}

}  // namespace
