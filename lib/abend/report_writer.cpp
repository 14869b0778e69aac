//===- abend/report_writer.cpp - The failure report in whole-line writes --===//
#include "abend/report_writer.h"

#include <algorithm>

#include "support/write_all.h"

namespace abend {

ReportWriter& ReportWriter::append(std::string_view text) {
  const std::size_t capacity = buffer_.size();
  if (capacity == 0) {  // nowhere to gather: every piece is a write of its own
    write_out_directly(text);
    return *this;
  }
  while (!text.empty()) {
    if (size_ == capacity) {
      // Full: the ended lines go out, and the line being built moves to the
      // front. A line longer than the whole buffer goes out in parts.
      const std::size_t ready = line_start_ > 0 ? line_start_ : size_;
      write_out(ready);
      std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(ready),
                buffer_.begin() + static_cast<std::ptrdiff_t>(size_), buffer_.begin());
      size_ -= ready;
      line_start_ = 0;
    }
    const std::size_t fits = std::min(text.size(), capacity - size_);
    std::copy_n(text.data(), fits, buffer_.data() + size_);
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
  write_out_directly(std::string_view(buffer_.data(), size));
}

void ReportWriter::write_out_directly(std::string_view bytes) const {
  if (!bytes.empty()) (void)support::write_all(fd_, bytes);
}

}  // namespace abend
