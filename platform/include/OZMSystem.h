//===-- OZMSystem.h - Environment, paths, file reading, checks -*- C++ -*-===//
///
/// \file
/// The system services of the framework that the module calls: environment
/// variables, joining paths, reading a text file line by line, and reporting
/// a failed internal check.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SYSTEM_H
#define OZM_SYSTEM_H

#include <cstdint>
#include <string>

#include "OZMTypes.h"
#include "OZMUnicodeString.h"

/// The value of the environment variable `name`, or "" when it is not set
/// (never null): its bytes as they are on POSIX systems, which an
/// OZMUnicodeString made from them keeps for the file calls when they are not
/// UTF-8 (a folder name); on Windows UTF-8 from the UTF-16 environment. An
/// unset "USERPROFILE" gives the value of "HOME", the user's profile folder
/// on POSIX systems.
OZM_PLATFORM_API const char* OZMGetEnv(const char* name);

/// Joins `folder` and `name` with one separator ("/"; a backslash on
/// Windows, where a folder that ends in either gets none) into a new string
/// stored in `*path`, which the caller deletes. An empty folder or an empty
/// name gives an empty path. The path keeps the bytes of both that are not
/// UTF-8 (OZMUnicodeString::GetSystemName). A string is always handed back
/// when `path` is not null (S_OK); E_POINTER otherwise.
OZM_PLATFORM_API HRESULT OZMMakePath(const OZMUnicodeString* folder, const OZMUnicodeString* name,
                                     OZMUnicodeString** path);

/// Opens the regular file `path` (its GetSystemName) for reading; `mode` must be "r" (or "rb").
/// S_OK with `*descriptor` set; E_INVALIDARG for another mode or a null
/// descriptor; E_FAIL when the file cannot be opened or is not a regular
/// file (a folder, a FIFO, a device), without waiting for a FIFO's writer;
/// the system's error is then the layer's last file error
/// (ZURQALNETSystemUtils::GetLastFileError; for a folder EISDIR on POSIX
/// systems, for another kind of file EINVAL or ERROR_BAD_FILE_TYPE).
OZM_PLATFORM_API HRESULT OZMFOpen(const OZMUnicodeString& path, const char* mode,
                                  std::uint32_t* descriptor);

/// Reads the next line, as fgets does: at most `limit` - 1 bytes, stopping
/// after a line end, which stays in the buffer; the buffer is then
/// zero-terminated. Gives the number of bytes stored, or -1 when nothing
/// could be read (end of file, a read error, a bad descriptor, a limit below 2
/// or a null buffer).
OZM_PLATFORM_API int OZMFGets(char* buffer, int limit, std::uint32_t descriptor);

/// Closes a descriptor from OZMFOpen. S_OK, or E_FAIL for a descriptor that is
/// not open.
OZM_PLATFORM_API HRESULT OZMFClose(std::uint32_t descriptor);

/// Reports a failed internal check: the text (of the form
/// "ExpressionCheck:EXPRESSION"), where it happened and why. The report goes
/// to standard error and to the "OZMSysCheck" trace channel, and is counted
/// (OZMSysCheckFailureCount). Gives 0; the caller goes on.
OZM_PLATFORM_API int OZMSysCheckFailure(const char* text, const char* arg1, const char* arg2,
                                        const char* arg3, const char* file, int line);

/// How many checks failed in this process, and the text of the last one.
OZM_PLATFORM_API int OZMSysCheckFailureCount();
OZM_PLATFORM_API std::string OZMSysCheckLastFailure();

#endif  // OZM_SYSTEM_H
