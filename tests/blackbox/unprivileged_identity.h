// The unprivileged identity the action runs under when the tests run as root.
#pragma once

#include <optional>

#include "temporary_directory.h"

namespace blackbox {

using testing_support::Identity;

// When the tests run as root, the action runs as this user instead, so that
// permission bits mean what they say: uid and gid 65534 unless
// TEST_UNPRIVILEGED_UID / TEST_UNPRIVILEGED_GID say otherwise. Not root: none,
// the action runs as the tests do.
std::optional<Identity> unprivileged_identity();

}  // namespace blackbox
