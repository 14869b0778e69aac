#include "unprivileged_identity.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace blackbox {
namespace {

unsigned long id_from_environment(const char* name, unsigned long fallback) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
  return value != nullptr && *value != '\0' ? std::stoul(value) : fallback;
}

}  // namespace

std::optional<Identity> unprivileged_identity() {
  if (::geteuid() != 0) return std::nullopt;
  return Identity{static_cast<uid_t>(id_from_environment("TEST_UNPRIVILEGED_UID", 65534)),
                  static_cast<gid_t>(id_from_environment("TEST_UNPRIVILEGED_GID", 65534))};
}

}  // namespace blackbox
