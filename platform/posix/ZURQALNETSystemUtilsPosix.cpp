//===-- ZURQALNETSystemUtilsPosix.cpp - Files, process, errors ------------===//
#include "ZURQALNETSystemUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OZMSystemBackend.h"

namespace {

// Takes the error as an argument so that callers can save errno before cleanup calls overwrite it.
HRESULT Fail(int error) {
  ozm_platform::SetLastFileError(error);
  return E_FAIL;
}

// A short write is continued from where it stopped: if 4 of 10 bytes go out, the next call offers
// the other 6. On false, errno is still that of the failed write.
bool WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

// The target's name changes only at the final rename, so a failure before that leaves an existing
// file as it was.
HRESULT ZURQALNETSystemUtils::WriteToFile(const OZMUnicodeString& path,
                                          const OZMUnicodeString& content) {
  const std::string& target = path.GetUTF8();
  if (target.empty()) return Fail(ENOENT);

  // The temporary file sits beside the target so that the rename stays on
  // one file system and is atomic.
  std::string temporary = target + ".tmp.XXXXXX";
  // Replaces the X's in place, so `temporary` then holds the real name that rename and unlink
  // need.
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return Fail(errno);

  const std::string& bytes = content.GetUTF8();
  // mkostemp creates the file with mode 0600; fchmod widens it to 0644 whatever the umask.
  if (!WriteAll(fd, bytes.data(), bytes.size()) || fchmod(fd, 0644) != 0) {
    const int error = errno;
    close(fd);
    unlink(temporary.c_str());
    return Fail(error);
  }
  // If close reports an error, the rename is skipped and only the temporary file is removed.
  if (close(fd) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return Fail(error);
  }
  return S_OK;
}

// A file that does not exist is a failure too, with ENOENT recorded, as for an empty path.
HRESULT ZURQALNETSystemUtils::RemoveFile(const OZMUnicodeString& path) {
  const std::string& target = path.GetUTF8();
  if (target.empty()) return Fail(ENOENT);
  if (unlink(target.c_str()) != 0) return Fail(errno);
  return S_OK;
}

long ZURQALNETSystemUtils::GetPID() {
  return static_cast<long>(getpid());
}
