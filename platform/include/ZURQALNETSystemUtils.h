//===-- ZURQALNETSystemUtils.h - Files, process, counters ------*- C++ -*-===//
///
/// \file
/// File and process utilities of the framework, and the process-wide
/// counters of socket reads and writes.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_SYSTEM_UTILS_H
#define ZURQALNET_SYSTEM_UTILS_H

#include <cstdint>
#include <string>

#include "OZMTypes.h"
#include "OZMUnicodeString.h"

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
  static HRESULT WriteToFile(const OZMUnicodeString& path, const OZMUnicodeString& content);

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
};

class OZM_PLATFORM_API ZURQALNETClientUtils {
 public:
  /// Messages read and written by server sockets in this process. Plain
  /// integers: whoever increments them uses one thread at a time.
  static std::int32_t _iSocketRead;
  static std::int32_t _iSocketWrite;
};

#endif  // ZURQALNET_SYSTEM_UTILS_H
