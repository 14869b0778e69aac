// Fresh directories for black-box cases, and the unprivileged identity the
// action runs under when the tests run as root.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace blackbox {

struct Identity {
  uid_t uid;
  gid_t gid;
};

// When the tests run as root, the action runs as this user instead, so that
// permission bits mean what they say: uid and gid 65534 unless
// TEST_UNPRIVILEGED_UID / TEST_UNPRIVILEGED_GID say otherwise. Not root: none,
// the action runs as the tests do.
std::optional<Identity> unprivileged_identity();

// A new directory below `parent`, removed with everything in it on
// destruction. Mode 0755 and, when `owner` is given,
// owned by that identity.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::filesystem::path& parent,
                            std::optional<Identity> owner = std::nullopt);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace blackbox
