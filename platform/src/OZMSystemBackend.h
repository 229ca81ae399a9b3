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

#include <cstdio>
#include <string>

namespace ozm_platform {

/// The separator OZMMakePath puts between a folder and a name.
extern const char kPathSeparator;
/// Whether `c` ends a folder name, so that no separator is needed after it.
bool IsPathSeparator(char c);

/// Reads the environment variable `name` as UTF-8 into `*value`; false when
/// it is not set.
bool ReadEnvironment(const char* name, std::string* value);

/// The system's text for the error number `error` (errno on POSIX systems,
/// a system error code on Windows), on one line; never empty.
std::string DescribeSystemError(int error);

/// Opens the file at the UTF-8 `path` for appending bytes as they are (no
/// line-end translation); null on failure.
std::FILE* OpenFileForAppend(const char* path);

/// The calling thread's last error from the layer's file operations, which
/// LogOZMGetLastError describes. The backends' file operations set it.
void SetLastFileError(int error);
int LastFileError();

}  // namespace ozm_platform

#endif  // OZM_SYSTEM_BACKEND_H
