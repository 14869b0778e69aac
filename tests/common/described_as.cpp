// The platform's description of an error number, as the action words it.
#include "described_as.h"

#include <cstring>

#include "support/error_text_form.h"

namespace testing_support {

std::string described_as(int errnum) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests run on one thread
  std::string text(support::without_final_period(std::strerror(errnum)));
  if (support::lowers_first_letter(text)) text.front() = support::in_lower_case(text.front());
  return text;
}

}  // namespace testing_support
