// The pipeline's write to a file: what reaches the file, the count and the
// error, and that the file is closed however the copy ends.
#include "pipeline/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "error_text_of.h"
#include "fake_write.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using pipeline::Operation;
using pipeline::Pipeline;

constexpr pipeline::OpenMode kReplace{O_RDWR | O_CREAT | O_TRUNC};

class PipelineTest : public ::testing::Test {
 protected:
  std::string contents() const { return testing_support::read_file(path_); }

  const testing_support::TemporaryDirectory directory_{::testing::TempDir()};
  const fs::path dir_ = directory_.path();
  const std::string path_ = (dir_ / "README.md").string();
};

TEST_F(PipelineTest, WritesEveryByteOfTheString) {
  for (const std::string& text : {std::string("# Readme"), std::string("a\0b\0", 4),
                                  std::string(""), std::string(1 << 20, 'x')}) {
    Pipeline p = Pipeline::from_string(text);
    const pipeline::WriteResult result = p.write_to_file(path_.c_str(), kReplace);
    EXPECT_FALSE(result.error) << text_of(result.error);
    EXPECT_EQ(result.bytes_written, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(contents(), text);
  }
}

TEST_F(PipelineTest, ReplacesLongerContent) {
  std::ofstream(path_) << "an older and much longer text\n";
  Pipeline p = Pipeline::from_string("# Readme");
  EXPECT_EQ(p.write_to_file(path_.c_str(), kReplace).bytes_written, 8);
  EXPECT_EQ(contents(), "# Readme");
}

TEST_F(PipelineTest, FailedOpenReadsNothingAndTouchesNothing) {
  const std::string missing_dir = (dir_ / "missing" / "README.md").string();
  fake_write::script({});
  Pipeline p = Pipeline::from_string("# Readme");

  const pipeline::WriteResult result =
      p.write_to_file(missing_dir.c_str(), kReplace, fake_write::write);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error.operation(), Operation::open);
  EXPECT_EQ(result.error.errnum(), ENOENT);
  EXPECT_EQ(result.error.path(), missing_dir);
  EXPECT_EQ(result.bytes_written, 0);
  EXPECT_TRUE(fake_write::calls().empty());
  EXPECT_TRUE(fs::is_empty(dir_));

  // The source was not consumed: the same pipeline still has all of it.
  EXPECT_EQ(p.write_to_file(path_.c_str(), kReplace).bytes_written, 8);
  EXPECT_EQ(contents(), "# Readme");
}

TEST_F(PipelineTest, CopiesThroughShortAndInterruptedWrites) {
  fake_write::script({fake_write::accept(3), fake_write::fail(EINTR), fake_write::accept(1)});
  Pipeline p = Pipeline::from_string("# Readme");
  const pipeline::WriteResult result = p.write_to_file(path_.c_str(), kReplace, fake_write::write);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.bytes_written, 8);
  EXPECT_EQ(contents(), "# Readme");
}

TEST_F(PipelineTest, FailedCopyReportsWriteErrorAndClosesTheFile) {
  fake_write::script({fake_write::accept(5), fake_write::fail(ENOSPC)});
  Pipeline p = Pipeline::from_string("# Readme");

  const pipeline::WriteResult result = p.write_to_file(path_.c_str(), kReplace, fake_write::write);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error.operation(), Operation::write);
  EXPECT_EQ(result.error.errnum(), ENOSPC);
  EXPECT_EQ(result.bytes_written, 0);
  EXPECT_EQ(contents(), "# Rea");  // kept as it is: nothing is rolled back

  ASSERT_FALSE(fake_write::calls().empty());
  const int fd = fake_write::calls().front().fd;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was left open";
  EXPECT_EQ(errno, EBADF);
}

// Written a second time, the pipeline writes its whole content again: to
// another file, and to the same one after a failed write.
TEST_F(PipelineTest, EveryWriteWritesTheWholeContent) {
  const Pipeline p = Pipeline::from_string("# Readme");
  const std::string other = (dir_ / "OTHER.md").string();
  ASSERT_FALSE(p.write_to_file(path_.c_str(), kReplace).error);
  const pipeline::WriteResult second = p.write_to_file(other.c_str(), kReplace);
  ASSERT_FALSE(second.error);
  EXPECT_EQ(second.bytes_written, 8);
  EXPECT_EQ(testing_support::read_file(other), "# Readme");

  fake_write::script({fake_write::accept(3), fake_write::fail(ENOSPC)});
  ASSERT_TRUE(p.write_to_file(path_.c_str(), kReplace, fake_write::write).error);
  EXPECT_EQ(contents(), "# R");
  const pipeline::WriteResult retried = p.write_to_file(path_.c_str(), kReplace);
  ASSERT_FALSE(retried.error);
  EXPECT_EQ(retried.bytes_written, 8);
  EXPECT_EQ(contents(), "# Readme");
}

TEST_F(PipelineTest, DescriptorIsCloseOnExecAndClosedAfterSuccess) {
  fake_write::script({});
  Pipeline p = Pipeline::from_string("# Readme");
  ASSERT_FALSE(p.write_to_file(path_.c_str(), kReplace, fake_write::write).error);
  ASSERT_EQ(fake_write::calls().size(), 1u);
  EXPECT_TRUE(fake_write::calls().front().close_on_exec);
  EXPECT_EQ(::fcntl(fake_write::calls().front().fd, F_GETFD), -1);
}

TEST_F(PipelineTest, NewFileGetsPermissionBitsNarrowedByUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    fs::remove(path_);
    const mode_t saved = ::umask(mask);
    Pipeline p = Pipeline::from_string("# Readme");
    const bool failed = static_cast<bool>(p.write_to_file(path_.c_str(), kReplace).error);
    ::umask(saved);
    ASSERT_FALSE(failed);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
  }
}

}  // namespace
