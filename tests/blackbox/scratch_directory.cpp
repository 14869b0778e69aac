#include "scratch_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace blackbox {
namespace {

unsigned long id_from_environment(const char* name, unsigned long fallback) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
  return value != nullptr && *value != '\0' ? std::stoul(value) : fallback;
}

// Makes every directory below `root` writable again, so it can be removed
// after a case took write or search permission away.
void restore_access(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
}

}  // namespace

std::optional<Identity> unprivileged_identity() {
  if (::geteuid() != 0) return std::nullopt;
  return Identity{static_cast<uid_t>(id_from_environment("TEST_UNPRIVILEGED_UID", 65534)),
                  static_cast<gid_t>(id_from_environment("TEST_UNPRIVILEGED_GID", 65534))};
}

ScratchDirectory::ScratchDirectory(const std::filesystem::path& parent,
                                   std::optional<Identity> owner) {
  std::string pattern = (parent / "case-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
  if (::chmod(path_.c_str(), 0755) != 0 ||
      (owner && ::chown(path_.c_str(), owner->uid, owner->gid) != 0)) {
    throw std::system_error(errno, std::generic_category(), "prepare " + pattern);
  }
}

ScratchDirectory::~ScratchDirectory() {
  restore_access(path_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace blackbox
