//===-- OZMSystemPosix.cpp - Environment and file reading on POSIX --------===//
#include "OZMSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OZMSystemBackend.h"

namespace {

// A descriptor handed out as an unsigned number, back as the system's int;
// -1 for a number no descriptor can have.
int ToFd(std::uint32_t descriptor) {
  return descriptor <= static_cast<std::uint32_t>(INT_MAX) ? static_cast<int>(descriptor) : -1;
}

}  // namespace

const char ozm_platform::kPathSeparator = '/';

bool ozm_platform::IsPathSeparator(char c) {
  return c == '/';
}

bool ozm_platform::ReadEnvironment(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  *value = text;
  return true;
}

std::FILE* ozm_platform::OpenFileForAppend(const char* path) {
  return std::fopen(path, "a");
}

HRESULT OZMFOpen(const OZMUnicodeString& path, const char* mode, std::uint32_t* descriptor) {
  if (descriptor == nullptr || mode == nullptr) return E_INVALIDARG;
  if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0) return E_INVALIDARG;
  *descriptor = UINT32_MAX;
  // Without blocking: opening a FIFO would wait for a writer. A regular
  // file reads the same either way.
  int fd;
  do {
    fd = open(path.GetSystemName().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ozm_platform::SetLastFileError(errno);
    return E_FAIL;
  }
  struct stat status {};
  const bool known = fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    const int error = !known ? errno : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    close(fd);
    ozm_platform::SetLastFileError(error);
    return E_FAIL;
  }
  *descriptor = static_cast<std::uint32_t>(fd);
  return S_OK;
}

int OZMFGets(char* buffer, int limit, std::uint32_t descriptor) {
  if (buffer == nullptr || limit < 2) return -1;
  const int fd = ToFd(descriptor);
  int stored = 0;
  // One byte at a time: the descriptor has no buffer of its own, and a read
  // past the line end would lose what follows it.
  while (stored < limit - 1) {
    char byte;
    const ssize_t got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buffer[stored++] = byte;
    if (byte == '\n') break;
  }
  buffer[stored] = '\0';
  return stored > 0 ? stored : -1;
}

HRESULT OZMFClose(std::uint32_t descriptor) {
  const int fd = ToFd(descriptor);
  if (fd < 0) return E_FAIL;
  // EINTR leaves the descriptor closed on Linux; only EBADF means "not open".
  if (close(fd) != 0 && errno != EINTR) return E_FAIL;
  return S_OK;
}
