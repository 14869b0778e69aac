// The harness's platform layer on Linux: packet pipes, the read-only and full
// file systems in a private mount namespace, and a fixed address-space
// layout.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "feature.h"
#include "platform.h"

namespace blackbox {
namespace {

int write_text(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t wrote = ::write(fd, text.data(), text.size());
  const int errnum = wrote == static_cast<ssize_t>(text.size()) ? 0 : (wrote < 0 ? errno : EIO);
  ::close(fd);
  return errnum;
}

int result_of(int status) { return status == 0 ? 0 : errno; }

bool is_root() { return ::geteuid() == 0; }

int unshare_namespaces(const ChildPlan&) {
  return result_of(::unshare(is_root() ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS));
}

int map_ids(const ChildPlan& plan) {
  int errnum = write_text("/proc/self/setgroups", "deny");
  if (errnum == 0) errnum = write_text("/proc/self/uid_map", plan.confinement.uid_map);
  if (errnum == 0) errnum = write_text("/proc/self/gid_map", plan.confinement.gid_map);
  return errnum;
}

int make_mounts_private(const ChildPlan&) {
  return result_of(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
}

const char* directory_of(const ChildPlan& plan) { return plan.request->directory.c_str(); }

int bind_directory(const ChildPlan& plan) {
  return result_of(::mount(directory_of(plan), directory_of(plan), nullptr, MS_BIND, nullptr));
}

int remount_read_only(const ChildPlan& plan) {
  return result_of(
      ::mount(nullptr, directory_of(plan), nullptr, plan.confinement.remount_flags, nullptr));
}

int mount_tmpfs(const ChildPlan& plan) {
  return result_of(
      ::mount("tmpfs", directory_of(plan), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k,mode=0777"));
}

// One page of space, taken by a filler file: the next write finds none.
int fill_tmpfs(const ChildPlan& plan) {
  const int filler =
      ::open(plan.confinement.filler_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (filler < 0) return errno;
  static char block[4096];
  int errnum = EFBIG;  // the size did not hold
  for (int i = 0; i < 64; ++i) {
    if (::write(filler, block, sizeof block) < 0) {
      errnum = errno == ENOSPC ? 0 : errno;
      break;
    }
  }
  ::close(filler);
  return errnum;
}

}  // namespace

const bool kExpectsLinux = true;

std::array<int, 2> make_pipe() {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  return ends;
}

int make_packet_pipe(std::array<int, 2>& ends) {
  return ::pipe2(ends.data(), O_DIRECT | O_CLOEXEC) == 0 ? 0 : errno;
}

namespace {

// The read-only or full directory, in a private mount namespace.
std::vector<ChildStep> confinement_steps(const RunRequest& request, ChildPlan& child) {
  ConfinementPlan& plan = child.confinement;
  plan.read_only = request.confinement == Confinement::read_only;
  plan.filler_path = (request.directory / "filler").string();
  plan.uid_map = "0 " + std::to_string(::geteuid()) + " 1\n";
  plan.gid_map = "0 " + std::to_string(::getegid()) + " 1\n";
  // A remount inside a user namespace must keep the flags it cannot change.
  struct statvfs vfs {};
  plan.remount_flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
  if (::statvfs(request.directory.c_str(), &vfs) == 0) {
    if (vfs.f_flag & ST_NOSUID) plan.remount_flags |= MS_NOSUID;
    if (vfs.f_flag & ST_NODEV) plan.remount_flags |= MS_NODEV;
    if (vfs.f_flag & ST_NOEXEC) plan.remount_flags |= MS_NOEXEC;
    if (vfs.f_flag & ST_NOATIME) plan.remount_flags |= MS_NOATIME;
    if (vfs.f_flag & ST_NODIRATIME) plan.remount_flags |= MS_NODIRATIME;
    if (vfs.f_flag & ST_RELATIME) plan.remount_flags |= MS_RELATIME;
  }
  std::vector<ChildStep> steps = {{"unshare", unshare_namespaces}};
  if (!is_root()) steps.push_back({"write uid/gid map", map_ids});
  steps.push_back({"make mounts private", make_mounts_private});
  if (plan.read_only) {
    steps.insert(steps.end(), {{"bind-mount directory", bind_directory},
                               {"remount read-only", remount_read_only}});
  } else {
    steps.insert(steps.end(), {{"mount tmpfs", mount_tmpfs}, {"fill tmpfs", fill_tmpfs}});
  }
  return steps;
}

}  // namespace

std::vector<ChildStep> child_steps_for(Feature feature, const RunRequest& request,
                                       ChildPlan& plan) {
  switch (feature) {
    case Feature::mount_namespace:
      return confinement_steps(request, plan);
    case Feature::fixed_layout:
      return {{"personality",
               [](const ChildPlan&) { return ::personality(ADDR_NO_RANDOMIZE) < 0 ? errno : 0; }}};
    default:
      throw std::invalid_argument("a facility the child takes no steps for on Linux");
  }
}

}  // namespace blackbox
