// Names and paths of files in the tools: their parts, and how messages show
// them. Paths are as the system's file calls take them
// (OZMUnicodeString::GetSystemName): on POSIX systems their bytes, which need
// not be UTF-8. Nothing here fails.
#ifndef QALNET_TOOL_FILE_NAMES_H
#define QALNET_TOOL_FILE_NAMES_H

#include <cstddef>
#include <string>

namespace qalnet_tool {

/// A name or path as the tools' messages show it: UTF-8 text, each byte that
/// is not UTF-8 shown as U+FFFD.
std::string ShownName(const std::string& name);

/// The folder part of `path`, its separator kept ("/tmp/" of "/tmp/a"); "."
/// for a bare name.
std::string FolderOf(const std::string& path);

//===-- What differs between systems (FileNamesPosix.cpp, FileNamesWin.cpp)

/// Where the last name in `path` begins: after its last separator ("/"; on
/// Windows also "\\" and a drive's ":"); 0 when it has none.
std::size_t FinalNameAt(const std::string& path);

/// Whether `a` and `b` name one file of a folder: the same bytes on POSIX
/// systems; on Windows the same text whatever the case of its letters.
bool SameFileName(const std::string& a, const std::string& b);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_FILE_NAMES_H
