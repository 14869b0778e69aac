#include "described_as.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace testing_support {

std::string described_as(int errnum) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests run on one thread
  std::string text = std::strerror(errnum);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  const std::string first_word = text.substr(0, text.find(' '));
  const bool abbreviation =
      first_word.size() > 1 && std::any_of(first_word.begin() + 1, first_word.end(),
                                           [](unsigned char c) { return std::isupper(c); });
  if (!text.empty() && !abbreviation) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace testing_support
