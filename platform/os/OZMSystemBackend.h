//===-- OZMSystemBackend.h - What each system backend provides -*- C++ -*-===//
///
/// \file
/// The operating system's services that the portable parts of the layer
/// stand on: system/ (OZMSystem.h, ZURQALNETSystemUtils.h), trace/ and the
/// socket layer's error texts. Each backend (posix/, win/) defines them;
/// nothing here includes another part of the layer. Private to the platform
/// library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SYSTEM_BACKEND_H
#define OZM_SYSTEM_BACKEND_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ozm_platform {

//===-- The process -------------------------------------------------------===//

/// Reads the environment variable `name` into `*value`: its bytes on POSIX
/// systems, UTF-8 from the UTF-16 environment on Windows; false when it is
/// not set.
bool ReadEnvironment(const char* name, std::string* value);

/// The current process's ID.
long CurrentProcessId();

/// Whether the process `processId` may still run: false only when the
/// system says that no such process exists.
bool ProcessMayRun(unsigned long processId);

//===-- Errors ------------------------------------------------------------===//

/// The system's text for the error number `error` (errno on POSIX systems,
/// a system error code on Windows), on one line; never empty.
std::string DescribeSystemError(int error);

/// The calling thread's last error from the layer's file operations, which
/// ZURQALNETSystemUtils::LogOZMGetLastError describes. The backends' file
/// operations set it.
void SetLastFileError(int error);
int LastFileError();

/// The error number of a path that names nothing (as SetLastFileError takes).
extern const int kErrorNoSuchFile;

//===-- Files -------------------------------------------------------------===//
// Paths are UTF-8 (Windows) or bytes (POSIX systems), as
// OZMUnicodeString::GetSystemName gives them. A call that "sets the last
// file error" does so when it fails, and only then.

/// The separator OZMMakePath puts between a folder and a name.
extern const char kPathSeparator;
/// Whether `c` ends a folder name, so that no separator is needed after it.
bool IsPathSeparator(char c);

/// Opens the file at `path` for appending bytes as they are (no line-end
/// translation); null on failure.
std::FILE* OpenFileForAppend(const char* path);

/// Opens the regular file `path` for reading into `*descriptor`, without
/// waiting for a FIFO's writer; false when it cannot be opened or is not a
/// regular file. Sets the last file error (for a folder EISDIR on POSIX
/// systems, for another kind of file EINVAL or ERROR_BAD_FILE_TYPE).
bool OpenFileForReading(const std::string& path, std::uint32_t* descriptor);
/// Reads one byte of the open file into `*byte`; false at its end, on a read
/// error or for a descriptor that is not open.
bool ReadFileByte(std::uint32_t descriptor, char* byte);
/// Closes a descriptor of OpenFileForReading; false for one that is not open.
bool CloseFile(std::uint32_t descriptor);

/// Makes the new file `path` (none may be there: `*exists` tells when one
/// was) holding exactly `bytes`, readable by everyone, writable by its
/// owner. Nothing is left at `path` when it fails. Sets the last file error.
bool WriteNewFile(const std::string& path, const std::string& bytes, bool* exists);

/// Makes `link` a second name of the file `existing` (a hard link). Sets the
/// last file error.
enum class LinkResult { kLinked, kNoFile, kNameTaken, kFailed };
LinkResult LinkFile(const std::string& existing, const std::string& link);

/// Renames `from` over `to` in one step. Sets the last file error.
bool RenameFileOver(const std::string& from, const std::string& to);

/// Deletes the file `path`; the last file error stays as it was.
bool DeleteFileQuietly(const std::string& path);
/// Deletes the file `path`. Sets the last file error.
bool DeleteFileReporting(const std::string& path);

/// The names in `folder` that start with `prefix`.
std::vector<std::string> FolderEntriesStartingWith(const std::string& folder,
                                                   const std::string& prefix);

//===-- The folder lock ---------------------------------------------------===//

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

}  // namespace ozm_platform

#endif  // OZM_SYSTEM_BACKEND_H
