//===-- OZMSystemBackend.h - What each system backend provides -*- C++ -*-===//
///
/// \file
/// The few system services that the portable part of OZMSystem.h and
/// ZURQALNETSystemUtils.h builds on. Each backend (posix/, win/) defines
/// them. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SYSTEM_BACKEND_H
#define OZM_SYSTEM_BACKEND_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ozm_platform {

/// The separator OZMMakePath puts between a folder and a name.
extern const char kPathSeparator;
/// Whether `c` ends a folder name, so that no separator is needed after it.
bool IsPathSeparator(char c);

/// Reads the environment variable `name` into `*value`: its bytes on POSIX
/// systems, UTF-8 from the UTF-16 environment on Windows; false when it is
/// not set.
bool ReadEnvironment(const char* name, std::string* value);

/// The system's text for the error number `error` (errno on POSIX systems,
/// a system error code on Windows), on one line; never empty.
std::string DescribeSystemError(int error);

/// Opens the file at the UTF-8 `path` for appending bytes as they are (no
/// line-end translation); null on failure.
std::FILE* OpenFileForAppend(const char* path);

//===-- Files that ZURQALNETSystemUtils writes ----------------------------===//
// Paths are names as OZMUnicodeString::GetSystemName gives them. Each sets
// the last file error when it fails, and only then.

/// Makes the new file `path` (none may be there: `*exists` tells when one
/// was) holding exactly `bytes`, readable by everyone, writable by its
/// owner. Nothing is left at `path` when it fails.
bool WriteNewFile(const std::string& path, const std::string& bytes, bool* exists);

/// The error number of a path that names nothing (as SetLastFileError takes).
extern const int kErrorNoSuchFile;

/// Makes `link` a second name of the file `existing` (a hard link).
enum class LinkResult { kLinked, kNoFile, kNameTaken, kFailed };
LinkResult LinkFile(const std::string& existing, const std::string& link);

/// Renames `from` over `to` in one step.
bool RenameFileOver(const std::string& from, const std::string& to);

/// Deletes the file `path`; the last file error stays as it was.
bool DeleteFileQuietly(const std::string& path);

/// The names in `folder` that start with `prefix`.
std::vector<std::string> FolderEntriesStartingWith(const std::string& folder,
                                                   const std::string& prefix);

/// Whether the process `processId` may still run: false only when the
/// system says that no such process exists.
bool ProcessMayRun(unsigned long processId);

/// Deletes the file `path`; sets the last file error when it fails.
bool DeleteFileReporting(const std::string& path);

/// The system handles of a held folder lock: the lock itself (a descriptor,
/// a mutex) and where it lives (its file's folder, a private namespace).
struct FolderLockHandles {
  std::intptr_t lock = -1;
  std::intptr_t place = -1;
  char name[48] = {};  // the lock file's name in `place` (POSIX systems)
};

/// Waits at most `waitMs` milliseconds for the exclusive lock of `folder`
/// that only this user's processes can take (ZURQALNETFolderLock says
/// where); false, with no handle open, when it cannot be taken safely there
/// or in that time.
bool LockFolder(const std::string& folder, int waitMs, FolderLockHandles* handles);
void UnlockFolder(const FolderLockHandles& handles);

/// The calling thread's last error from the layer's file operations, which
/// LogOZMGetLastError describes. The backends' file operations set it.
void SetLastFileError(int error);
int LastFileError();

}  // namespace ozm_platform

#endif  // OZM_SYSTEM_BACKEND_H
