//===-- ZURQALNETSystemUtils.h - Files, process, counters ------*- C++ -*-===//
///
/// \file
/// File and process utilities of the framework, and the process-wide
/// counters of socket reads and writes. Every path goes to the system as
/// OZMUnicodeString::GetSystemName gives it: on POSIX systems byte for byte,
/// a name that is not UTF-8 included.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_SYSTEM_UTILS_H
#define ZURQALNET_SYSTEM_UTILS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "OZMTypes.h"
#include "OZMUnicodeString.h"

/// One file of WriteFilesTogether: where it goes and what it holds.
struct ZURQALNETFileText {
  OZMUnicodeString path;  // empty: this file is skipped
  OZMUnicodeString content;
};

class OZM_PLATFORM_API ZURQALNETSystemUtils {
 public:
  /// Writes exactly the UTF-8 bytes of `content` (no line end added) to the
  /// file `path`, replacing it atomically: the bytes go to a new temporary
  /// file in the same folder, which is then renamed over `path`, so a reader
  /// sees the old content or the new, never a part. The file is readable and
  /// writable by its owner and readable by others (0644; on Windows the
  /// folder's access rules apply, and a reader that holds the file open
  /// without sharing its deletion delays the rename, by up to half a
  /// second, or fails it). A missing folder is
  /// not created. S_OK, or E_FAIL (the system error is kept for
  /// LogOZMGetLastError) when the path is empty, the folder is missing or not
  /// writable, or writing fails; no temporary file is left behind then.
  ///
  /// A temporary file is named after its target and its writer:
  /// "PATH.tmp.PROCESSID.N". Before writing, the temporary files of `path`
  /// whose writer no longer runs (a killed process's) are removed; no other
  /// file of the folder is touched.
  static HRESULT WriteToFile(const OZMUnicodeString& path, const OZMUnicodeString& content);

  /// Writes `count` files as WriteToFile does, as one change: every content
  /// goes to its temporary file first, and only then are they renamed into
  /// place, in order. When a step fails, the files renamed before it are put
  /// back as they were (one that did not exist is removed again), no
  /// temporary file is left, `*failed` (when not null) is the index of the
  /// file that failed, and the result is E_FAIL with that file's system error
  /// kept for LogOZMGetLastError. Files with an empty path are skipped.
  /// Others who change these files see one change only when they take the
  /// folder's ZURQALNETFolderLock too: the caller holds it.
  static HRESULT WriteFilesTogether(const ZURQALNETFileText* files, std::size_t count,
                                    std::size_t* failed);

  /// Deletes the file `path`. S_OK, or E_FAIL when it could not be deleted
  /// (it does not exist, the path is empty, or no right to).
  static HRESULT RemoveFile(const OZMUnicodeString& path);

  /// The current process's ID.
  static long GetPID();

  /// Records `failure` with the text of the calling thread's last system
  /// error from this layer's file operations: on the "OZMSystem" trace
  /// channel, and as GetLastLoggedError.
  static void LogOZMGetLastError(HRESULT failure);

  /// The last text LogOZMGetLastError recorded ("" before the first).
  static std::string GetLastLoggedError();

  /// The calling thread's last system error from this layer's file
  /// operations (WriteToFile, WriteFilesTogether, RemoveFile, OZMFOpen),
  /// which LogOZMGetLastError describes; 0 before the first.
  static int GetLastFileError();
  /// The system's text for the error number `error` (errno on POSIX
  /// systems, a system error code on Windows), on one line; never empty.
  static std::string DescribeSystemError(int error);
};

/// The lock that the processes writing and removing files in one folder
/// share, so that "the file still holds what I wrote" and its removal, or
/// the writing of several files, are one step for the others. Readers need
/// none: a file is always replaced whole.
///
/// Only this user's processes can take it. On POSIX systems it is an
/// exclusive flock on a file that only this user can open: ".tarvex.lock"
/// in the folder itself when no one else may change the folder's names (it
/// is this user's, and neither its group nor others may write to it), or
/// else ".tarvex.lock-DEVICE-INODE" (the folder's identity) in this user's
/// home folder of the user database when that one is such a folder. Its
/// holder removes the file at the release; the next holder removes one that
/// a killed holder left. On Windows it is a mutex named after the folder's
/// identity (volume serial number and file index) in a private namespace
/// bounded by this user's SID; where the system has no private namespaces
/// (wine), in the session's namespace, refused when the system says that
/// another user made it. The system releases it when its holder ends,
/// however it ends. Each lock object is its own holder: two objects for one
/// folder exclude each other across threads and processes; a thread that
/// holds one must not make a second for the same folder (on POSIX systems it
/// would wait for itself, on Windows it would be let in).
class OZM_PLATFORM_API ZURQALNETFolderLock {
 public:
  /// Waits for the lock of the folder that holds the file `path` (the
  /// folder part of it; the current folder for a bare name) and takes it.
  /// Not held, at once, when there is no such folder, no private place for
  /// the lock (the folder and the home folder are open to others' changes),
  /// the system offers no lock there (a network file system, say), or the
  /// lock's name is taken by something else than this user's lock file
  /// (another user's file, a symbolic link: never followed); not held when
  /// another process of this user keeps it for 5 s. The caller goes on
  /// without.
  explicit ZURQALNETFolderLock(const OZMUnicodeString& path);
  /// Releases the lock.
  ~ZURQALNETFolderLock();
  ZURQALNETFolderLock(const ZURQALNETFolderLock&) = delete;
  ZURQALNETFolderLock& operator=(const ZURQALNETFolderLock&) = delete;

  bool IsHeld() const { return _handle != kNotHeld; }

 private:
  static constexpr std::intptr_t kNotHeld = -1;
  // The held lock's system handles (the platform's own record of them), or
  // kNotHeld; one word, so that the class keeps its size.
  std::intptr_t _handle = kNotHeld;
};

class OZM_PLATFORM_API ZURQALNETClientUtils {
 public:
  /// Messages read and written by server sockets in this process. Plain
  /// integers: whoever increments them uses one thread at a time.
  static std::int32_t _iSocketRead;
  static std::int32_t _iSocketWrite;
};

#endif  // ZURQALNET_SYSTEM_UTILS_H
