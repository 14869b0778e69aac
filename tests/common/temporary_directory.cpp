#include "temporary_directory.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace testing_support {
namespace {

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

TemporaryDirectory::TemporaryDirectory(const std::filesystem::path& parent,
                                       std::optional<Identity> owner) {
  std::string pattern = (parent / "case-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    const int error = errno;
    throw std::system_error(error, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
  if (::chmod(path_.c_str(), 0755) != 0 ||
      (owner && ::chown(path_.c_str(), owner->uid, owner->gid) != 0)) {
    // The destructor never runs for a constructor that throws: the empty
    // folder just made goes here.
    const int error = errno;
    ::rmdir(path_.c_str());
    throw std::system_error(error, std::generic_category(), "prepare " + pattern);
  }
}

TemporaryDirectory::~TemporaryDirectory() {
  restore_access(path_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
