// Error values: emptiness and the exact form of their text.
#include "pipeline/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using pipeline::Error;
using pipeline::Operation;

TEST(Error, DefaultIsEmpty) {
  const Error none{};
  EXPECT_FALSE(none);
  EXPECT_EQ(none.text().view(), "");
}

TEST(Error, TextIsOperationPathAndDescription) {
  EXPECT_EQ(Error(Operation::open, "README.md", EACCES).text().view(),
            "open README.md: permission denied");
  EXPECT_EQ(Error(Operation::open, "README.md", EISDIR).text().view(),
            "open README.md: is a directory");
  EXPECT_EQ(Error(Operation::open, "README.md", EROFS).text().view(),
            "open README.md: read-only file system");
  EXPECT_EQ(Error(Operation::write, "README.md", ENOSPC).text().view(),
            "write README.md: no space left on device");
  EXPECT_EQ(Error(Operation::write, "dir/x y.md", 100000).text().view(),
            "write dir/x y.md: errno 100000");
}

TEST(Error, CopiesKeepThePathAfterTheOriginalIsGone) {
  Error copy;
  {
    std::string path = "some/where.md";
    const Error original(Operation::open, path, ENOENT);
    path.assign(path.size(), 'x');
    copy = original;
  }
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy.path(), "some/where.md");
  EXPECT_EQ(copy.errnum(), ENOENT);
  EXPECT_EQ(copy.text().view(), "open some/where.md: no such file or directory");
}

TEST(Error, OverlongPathIsCutVisibly) {
  const std::string path(PATH_MAX + 100, 'a');
  const Error error(Operation::open, path, ENAMETOOLONG);
  EXPECT_EQ(error.path().size(), std::size_t{PATH_MAX});
  EXPECT_TRUE(error.path().ends_with("aaa..."));
  EXPECT_TRUE(error.text().view().ends_with("...: file name too long"));
}

}  // namespace
