//===-- OZMFolderLockPosix.cpp - The folder lock on POSIX systems ---------===//
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "OZMSystemBackend.h"

// The lock is a file that only this user can open.

namespace {

const char kLockName[] = ".tarvex.lock";

// Whether only this user (and the superuser) may change the names in the
// folder `info` describes.
bool NamesAreMine(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// This user's home folder of the user database, opened; -1 when it has none
// that is only this user's.
int OpenPrivateHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return -1;
  const int home = open(found->pw_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat info {};
  if (home >= 0 && fstat(home, &info) == 0 && NamesAreMine(info)) return home;
  if (home >= 0) close(home);
  return -1;
}

// Opens the folder where the lock of `folder` lives and names its file
// there; -1 when there is no private place for it.
int OpenLockPlace(const std::string& folder, std::string* name) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  const bool known = fstat(fd, &info) == 0;
  if (known && NamesAreMine(info)) {
    *name = kLockName;
    return fd;
  }
  close(fd);
  if (!known) return -1;
  char identity[64];
  std::snprintf(identity, sizeof identity, "-%llx-%llx",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  *name = std::string(kLockName) + identity;
  return OpenPrivateHome();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `place` is still the file `fd` has open.
bool StillNamed(int place, const char* name, int fd) {
  struct stat named {};
  struct stat held {};
  return fstatat(place, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         SameFile(named, held);
}

// Waits until `deadline` for the flock of `fd`. Polled: flock has no time
// limit of its own.
bool WaitForFlock(int fd, const timespec& deadline) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
      return false;
    const timespec pause{0, 2L * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// Opens the lock file `name` in `place` (made when missing) and takes its
// flock; -1 when what has that name is not this user's private file, or in
// time. The holder before may have removed the file it waited for: then
// once more with the file of that name now.
int TakeLockFile(int place, const char* name, int waitMs) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += waitMs / 1000;
  deadline.tv_nsec += (waitMs % 1000) * 1000L * 1000L;
  if (deadline.tv_nsec >= 1000L * 1000L * 1000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000L * 1000L * 1000L;
  }
  for (;;) {
    const int fd =
        openat(place, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0 || !WaitForFlock(fd, deadline)) {
      close(fd);
      return -1;
    }
    if (StillNamed(place, name, fd)) return fd;
    close(fd);
  }
}

}  // namespace

bool ozm_platform::LockFolder(const std::string& folder, int waitMs, FolderLockHandles* handles) {
  std::string name;
  const int place = OpenLockPlace(folder, &name);
  if (place < 0) return false;
  const int fd = TakeLockFile(place, name.c_str(), waitMs);
  if (fd < 0 || name.size() >= sizeof handles->name) {
    if (fd >= 0) close(fd);
    close(place);
    return false;
  }
  handles->lock = fd;
  handles->place = place;
  std::memcpy(handles->name, name.c_str(), name.size() + 1);
  return true;
}

void ozm_platform::UnlockFolder(const FolderLockHandles& handles) {
  const int fd = static_cast<int>(handles.lock);
  const int place = static_cast<int>(handles.place);
  // Removed while still held, so that whoever waits for this file finds it
  // gone once it has the flock, and takes the one of that name next.
  if (StillNamed(place, handles.name, fd)) unlinkat(place, handles.name, 0);
  close(fd);  // releases the flock
  close(place);
}
