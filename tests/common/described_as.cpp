// The platform's description of an error number, as the action words it.
#include "described_as.h"

#include <cstring>

#include "support/error_text_case.h"

namespace testing_support {

std::string described_as(int errnum) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests run on one thread
  std::string text = std::strerror(errnum);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  if (support::lowers_first_letter(text)) text.front() = support::in_lower_case(text.front());
  return text;
}

}  // namespace testing_support
