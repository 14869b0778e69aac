//===- write_a_readme/main.cpp - Write README.md in the current directory -===//
//
// An example action: its whole job is one change to the directory it is
// started in. Whoever starts it learns the outcome from standard error and
// the exit status alone.
//
//===----------------------------------------------------------------------===//
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "abend/panic.h"
#include "pipeline/pipeline.h"
#include "support/write_all.h"
#include "support/write_signals.h"

namespace {

constexpr char kOutputPath[] = "README.md";        // relative: lands in the working directory
constexpr std::string_view kContent = "# Readme";  // no line end, on purpose
constexpr std::string_view kReportLine = "i did something!\n";
// Read and write, create, truncate; follows a symbolic link; neither
// appends nor insists on a new file. open_file adds close-on-exec and
// O_NOCTTY: a terminal README.md leads to never becomes the run's own.
constexpr pipeline::OpenMode kOpenMode{O_RDWR | O_CREAT | O_TRUNC};

}  // namespace

int main() {
  // Set up here, by the entry that owns the process: a file-size limit or a
  // standard error whose reader has gone then fails a write instead of
  // killing the process, so the exit status still tells the file's outcome.
  // Should it fail, the run goes on as it would have without it.
  (void)support::ignore_write_signals();

  const pipeline::Pipeline readme = pipeline::Pipeline::from_string(kContent);
  const pipeline::Error error = readme.write_to_file(kOutputPath, kOpenMode).error;

  // Reported on every run: after the file is closed, before the outcome is
  // judged. A broken standard error leaves nobody to tell, so its result is
  // not examined.
  (void)support::write_all(STDERR_FILENO, kReportLine);

  if (error) {
    const pipeline::ErrorText text = error.text();
    abend::panic(text.pieces());
  }
}
