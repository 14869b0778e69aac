/* The lower limit for write_a_readme: the same system calls in plain C, with
 * no error handling beyond what keeps it from writing to a bad descriptor.
 * Like the action, it first ignores the two signals that would otherwise
 * kill it on a failed write. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

int main(void) {
  struct sigaction ignore = {0};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, NULL);
  sigaction(SIGPIPE, &ignore, NULL);
  int fd = open("README.md", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    (void)!write(fd, "# Readme", 8);
    close(fd);
  }
  (void)!write(STDERR_FILENO, "i did something!\n", 17);
  return fd >= 0 ? 0 : 2;
}
