//===-- ZURQALNETSystemUtilsPosix.cpp - Files, folder lock, process -------===//
#include "ZURQALNETSystemUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "OZMSystemBackend.h"

namespace {

// Creates, links, renames, lists and deletes files, locks folders and probes processes with POSIX
// calls. Failures while writing, linking, renaming or in RemoveFile leave errno in
// SetLastFileError, while listing, quiet deletion, the process check and the folder lock report
// only through their result. A folder lock is an open descriptor, so what LockFolder returns must
// go to UnlockFolder once.
HRESULT Fail(int error) {
  ozm_platform::SetLastFileError(error);
  return E_FAIL;
}

bool FailWith(int error) {
  ozm_platform::SetLastFileError(error);
  return false;
}

// write may take fewer bytes than asked, so the loop advances by what was taken. On false, errno
// is still that of the failed write, and WriteNewFile reads it.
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

const int ozm_platform::kErrorNoSuchFile = ENOENT;

bool ozm_platform::WriteNewFile(const std::string& path, const std::string& bytes, bool* exists) {
  *exists = false;
  // O_EXCL makes an existing name fail instead of being overwritten. Mode 0600 keeps other users
  // out until the content is complete.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return FailWith(errno);
  }
  // 0644 whatever the process's umask says.
  if (!WriteAll(fd, bytes.data(), bytes.size()) || fchmod(fd, 0644) != 0) {
    // Saved first, because close and unlink may change errno.
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    return FailWith(error);
  }
  // close can still report a failed write, so the file counts as written only after it succeeds.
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

// Leaves the last file error alone, so a cleanup does not hide an earlier failure.
bool ozm_platform::DeleteFileQuietly(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

std::vector<std::string> ozm_platform::FolderEntriesStartingWith(const std::string& folder,
                                                                 const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
      names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

bool ozm_platform::ProcessMayRun(unsigned long processId) {
  // A larger number could turn negative in the cast, and kill takes negative numbers as process
  // groups.
  if (processId > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 only checks. EPERM means the process exists but belongs to someone else, so only
  // ESRCH gives false.
  return kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
}

std::intptr_t ozm_platform::LockFolder(const std::string& folder, int waitMs) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Polled: flock has no time limit of its own.
  constexpr int kPollMs = 2;
  for (int waited = 0;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    // Tested after a try, so waitMs 0 still tries once; waitMs 5 tries at 0, 2, 4 and 6.
    if (waited >= waitMs) break;
    const timespec pause{0, kPollMs * 1000 * 1000};
    nanosleep(&pause, nullptr);
    waited += kPollMs;
  }
  close(fd);
  return -1;
}

void ozm_platform::UnlockFolder(std::intptr_t handle) {
  close(static_cast<int>(handle));  // releases the flock
}

HRESULT ZURQALNETSystemUtils::RemoveFile(const OZMUnicodeString& path) {
  const std::string& target = path.GetSystemName();
  if (target.empty()) return Fail(ENOENT);
  if (unlink(target.c_str()) != 0) return Fail(errno);
  return S_OK;
}

long ZURQALNETSystemUtils::GetPID() {
  return static_cast<long>(getpid());
}
