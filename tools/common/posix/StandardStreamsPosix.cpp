// StandardStreams.h on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "StandardStreams.h"

namespace qalnet_tool {

bool SetUpStandardStreams() {
  signal(SIGPIPE, SIG_IGN);
  bool outputOpen = true;
  // Going upwards matters: open returns the lowest free number, so a closed 0 is filled before 1
  // is looked at.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (fd == 1) outputOpen = false;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // When open already returned fd itself, the device is in place, and closing it would leave the
    // descriptor closed again.
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return outputOpen;
}

long ReadStandardInput(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, buffer, size);
    if (count >= 0) return static_cast<long>(count);
    // A signal that interrupts the read is no failure, so the read starts again.
    if (errno != EINTR) return -1;
  }
}

}  // namespace qalnet_tool
