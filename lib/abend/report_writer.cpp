//===- abend/report_writer.cpp - The failure report in whole-line writes --===//
#include "abend/report_writer.h"

#include <algorithm>

#include "support/write_all.h"

namespace abend {
namespace {

char g_report[ReportWriter::kCapacity];

}  // namespace

ReportWriter& ReportWriter::append(std::string_view text) {
  while (!text.empty()) {
    if (size_ == kCapacity) {
      // Full: the ended lines go out, and the line being built moves to the
      // front. A line longer than the whole buffer goes out in parts.
      const std::size_t ready = line_start_ > 0 ? line_start_ : size_;
      write_out(ready);
      std::copy(g_report + ready, g_report + size_, g_report);
      size_ -= ready;
      line_start_ = 0;
    }
    const std::size_t fits = std::min(text.size(), kCapacity - size_);
    std::copy_n(text.data(), fits, g_report + size_);
    size_ += fits;
    text.remove_prefix(fits);
  }
  return *this;
}

void ReportWriter::flush() {
  write_out(size_);
  size_ = 0;
  line_start_ = 0;
}

void ReportWriter::write_out(std::size_t size) {
  if (size > 0) (void)support::write_all(fd_, std::string_view(g_report, size));
}

}  // namespace abend
