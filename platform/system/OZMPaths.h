//===-- OZMPaths.h - Splitting a path into its folder and name -*- C++ -*-===//
///
/// \file
/// The path rules that writing files and the folder lock share, with the
/// system's separators (OZMSystemBackend.h). Private to the platform
/// library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_PATHS_H
#define OZM_PATHS_H

#include <cstddef>
#include <string>

namespace ozm_platform {

/// Where the folder part of `path` ends: its last separator, or npos.
std::size_t LastSeparator(const std::string& path);

/// The folder that holds the file `path`: "." for a bare name; a root ("/",
/// "C:\\") keeps its separator.
std::string FolderOf(const std::string& path);

/// What follows the folder part of `path`: all of it for a bare name.
std::string NameOf(const std::string& path);

}  // namespace ozm_platform

#endif  // OZM_PATHS_H
