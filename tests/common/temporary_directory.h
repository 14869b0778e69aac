// Test helper: a fresh folder for one case, removed with all it holds.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace testing_support {

// A user and group a folder is given to.
struct Identity {
  uid_t uid;
  gid_t gid;
};

// A new folder below `parent` (named case-XXXXXX, as mkdtemp makes it),
// mode 0755 and, when `owner` is given, owned by that identity; removed with
// everything in it on destruction, whatever permissions a case took away
// below it. Throws std::system_error when it cannot be made.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::filesystem::path& parent,
                              std::optional<Identity> owner = std::nullopt);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
