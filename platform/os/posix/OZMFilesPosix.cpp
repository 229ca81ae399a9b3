//===-- OZMFilesPosix.cpp - Files on POSIX systems ------------------------===//
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "OZMSystemBackend.h"

namespace {

// Gives false every time, so a caller can record the error and fail in one expression. In `call ==
// 0 || FailWith(errno)` the right side runs only after the call failed, while errno still holds
// its reason.
bool FailWith(int error) {
  ozm_platform::SetLastFileError(error);
  return false;
}

// A descriptor handed out as an unsigned number, back as the system's int;
// -1 for a number no descriptor can have.
int ToFd(std::uint32_t descriptor) {
  // A number above INT_MAX, such as 4294967295, becomes -1, which read refuses with EBADF and
  // CloseFile turns away itself.
  return descriptor <= static_cast<std::uint32_t>(INT_MAX) ? static_cast<int>(descriptor) : -1;
}

// One write may take only part of the bytes: if it takes 4 of 10, the loop goes on at the fifth
// with 6 left. On false, errno still holds the reason for the caller.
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

const char ozm_platform::kPathSeparator = '/';
const int ozm_platform::kErrorNoSuchFile = ENOENT;

bool ozm_platform::IsPathSeparator(char c) {
  return c == '/';
}

std::FILE* ozm_platform::OpenFileForAppend(const char* path) {
  return std::fopen(path, "a");
}

//===-- Reading -----------------------------------------------------------===//

bool ozm_platform::OpenFileForReading(const std::string& path, std::uint32_t* descriptor) {
  // Without blocking: opening a FIFO would wait for a writer. A regular
  // file reads the same either way.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailWith(errno);
  struct stat status {};
  const bool known = fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    // Chosen before close, which may change errno. The status is looked at only when fstat filled
    // it in.
    const int error = !known ? errno : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return FailWith(error);
  }
  *descriptor = static_cast<std::uint32_t>(fd);
  return true;
}

bool ozm_platform::ReadFileByte(std::uint32_t descriptor, char* byte) {
  for (;;) {
    const ssize_t got = read(ToFd(descriptor), byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes is the end of the file and gives false, as an error does; the caller
    // cannot tell them apart here.
    return got > 0;
  }
}

bool ozm_platform::CloseFile(std::uint32_t descriptor) {
  const int fd = ToFd(descriptor);
  if (fd < 0) return false;
  // EINTR leaves the descriptor closed on Linux; only EBADF means "not open".
  return close(fd) == 0 || errno == EINTR;
}

//===-- Writing, renaming, removing ---------------------------------------===//

bool ozm_platform::WriteNewFile(const std::string& path, const std::string& bytes, bool* exists) {
  *exists = false;
  // O_EXCL refuses a name already taken, even by a symbolic link, so the unlinks below remove only
  // what this call made. Mode 0600 keeps other users from opening the file before its bytes are
  // complete.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return FailWith(errno);
  }
  // 0644 whatever the process's umask says.
  if (!WriteAll(fd, bytes.data(), bytes.size()) || fchmod(fd, 0644) != 0) {
    // Kept first, since close and unlink may overwrite errno.
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    return FailWith(error);
  }
  // Some file systems report a failed write only at close, so the file counts as written only
  // after this succeeds.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(path.c_str());
    return FailWith(error);
  }
  return true;
}

ozm_platform::LinkResult ozm_platform::LinkFile(const std::string& existing,
                                                const std::string& link) {
  if (::link(existing.c_str(), link.c_str()) == 0) return LinkResult::kLinked;
  const int error = errno;
  SetLastFileError(error);
  if (error == ENOENT) return LinkResult::kNoFile;
  return error == EEXIST ? LinkResult::kNameTaken : LinkResult::kFailed;
}

bool ozm_platform::RenameFileOver(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 || FailWith(errno);
}

bool ozm_platform::DeleteFileQuietly(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool ozm_platform::DeleteFileReporting(const std::string& path) {
  return unlink(path.c_str()) == 0 || FailWith(errno);
}

std::vector<std::string> ozm_platform::FolderEntriesStartingWith(const std::string& folder,
                                                                 const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives the same empty list as one without matches.
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    // An empty prefix matches every entry, "." and ".." included. The name is copied because the
    // next readdir may overwrite the entry.
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
      names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}
