// Runs a command while racing it at two names: swaps them again and again (--exchange A B), swaps
// them once, MS milliseconds after the start (--exchange-once=MS A B) or once a program of that
// name runs below the command (--exchange-at=NAME A B), or puts a link to B where a regular file
// appears at A, again and again (--plant-link A B), until the command ends.
//   race MODE A B -- COMMAND...
// Exits with the command's status; 125 where it is used wrongly, 127 where the command cannot run.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace {

void exchange(const char* a, const char* b) {
  (void)renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);  // a name gone is no error
}

void plant_link(const char* a, const char* b) {
  struct stat found {};
  if (lstat(a, &found) != 0 || !S_ISREG(found.st_mode) || unlink(a) != 0) {
    return;
  }
  if (symlink(b, a) != 0) {
    return;  // the name taken meanwhile: the next move looks again
  }
}

// The parent of process `pid`, from /proc; 0 where it is gone.
long parent_of(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("PPid:")) {
      return std::stol(line.substr(5));
    }
  }
  return 0;
}

// Whether a program of name `name` runs now below process `root`.
bool runs_below(std::string_view name, long root) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string comm;
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    if (comm != name) {
      continue;
    }
    for (long up = std::stol(pid); up > 1; up = parent_of(up)) {
      if (up == root) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span arguments(argv, static_cast<std::size_t>(argc));
  if (arguments.size() < 6 || std::string_view(arguments[4]) != "--") {
    (void)fputs(
        "usage: race --exchange|--exchange-once=MS|--exchange-at=NAME|--plant-link A B -- "
        "COMMAND...\n",
        stderr);
    return 125;
  }
  const std::string_view mode(arguments[1]);
  constexpr std::string_view once = "--exchange-once=";
  constexpr std::string_view at = "--exchange-at=";
  long delay_ms = -1;
  if (mode.starts_with(at)) {
    // Parsed below.
  } else if (mode.starts_with(once)) {
    const std::string_view digits = mode.substr(once.size());
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), delay_ms);
    if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size() || delay_ms < 0) {
      (void)fputs("race: --exchange-once= takes milliseconds\n", stderr);
      return 125;
    }
  } else if (mode != "--exchange" && mode != "--plant-link") {
    (void)fputs("race: no such race\n", stderr);
    return 125;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("race: fork");
    return 125;
  }
  if (child == 0) {
    execvp(arguments[5], arguments.subspan(5).data());
    _exit(127);
  }
  int status = 0;
  if (mode.starts_with(at)) {
    const std::string_view name = mode.substr(at.size());
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (runs_below(name, child)) {
        exchange(arguments[2], arguments[3]);
        (void)waitpid(child, &status, 0);
        break;
      }
    }
  } else if (delay_ms >= 0) {
    const timespec delay{delay_ms / 1000, (delay_ms % 1000) * 1000000};
    (void)nanosleep(&delay, nullptr);
    exchange(arguments[2], arguments[3]);
    (void)waitpid(child, &status, 0);
  } else {
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (mode == "--exchange") {
        exchange(arguments[2], arguments[3]);
      } else {
        plant_link(arguments[2], arguments[3]);
      }
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
