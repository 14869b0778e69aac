/* The lower limit for write_a_readme: the same system calls in plain C, with
 * no error handling beyond what keeps it from writing to a bad descriptor. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <unistd.h>

int main(void) {
  int fd = open("README.md", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    (void)!write(fd, "# Readme", 8);
    close(fd);
  }
  (void)!write(STDERR_FILENO, "i did something!\n", 17);
  return fd >= 0 ? 0 : 2;
}
