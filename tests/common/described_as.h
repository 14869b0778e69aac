// What the action should say of an error number: the platform's own
// description, in the form every error text has.
#pragma once

#include <string>

namespace testing_support {

// The platform's strerror for `errnum`, in the form the action's texts
// have (support/error_text_form.h).
// Tests name a description through this wherever C libraries word it
// differently ("Input/output error", "I/O error").
std::string described_as(int errnum);

}  // namespace testing_support
