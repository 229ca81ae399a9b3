// What the two command-line tools share.
#ifndef QALNET_TOOL_SUPPORT_H
#define QALNET_TOOL_SUPPORT_H

#include <string>
#include <vector>

namespace qalnet_tool {

/// The port file the module writes for a port file name and a folder, each
/// possibly empty: "tarvex.port" and the USERPROFILE folder stand in for
/// empty ones, as in the module.
std::string PortFilePath(const std::string& name, const std::string& folder);

/// The process-ID file beside it ("tarvex.processid").
std::string ProcessIdFilePath(const std::string& folder);

/// Parses a whole decimal int; false for anything else.
bool ParseInt(const char* text, int& value);

/// The first line of the file at `path` (UTF-8), without its line end; false
/// when the file cannot be read.
bool ReadFirstLine(const std::string& path, std::string& line);

//===-- What differs between systems (ToolSupportPosix.cpp, ToolSupportWin.cpp)

/// The command line as UTF-8 text, the program's name first. On Windows the
/// arguments the C runtime hands to main are in the code page of the
/// system, so they are read again from the UTF-16 command line.
std::vector<std::string> Arguments(int argc, char** argv);

/// Makes standard output and error write bytes as they are: UTF-8, and "\n"
/// not turned into "\r\n" on Windows.
void SetUpStandardStreams();

/// Says which file a path names now; a file replaced by renaming another over
/// it is a different one.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned long long file = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && file == other.file;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
/// False when nothing is at `path`.
bool IdentifyFile(const std::string& path, FileIdentity& identity);
bool FileExists(const std::string& path);

/// Runs `onStop` on the first request to stop, then ends the process at once
/// with status 0 (no exit handlers run): SIGINT or SIGTERM on POSIX systems,
/// Ctrl+C, Ctrl+Break or the console closing on Windows. On POSIX systems
/// `onStop` runs in a signal handler, so it may only use RemoveFileAtOnce.
void StopOnRequest(void (*onStop)());

/// Deletes the file at `path` (a zero-terminated UTF-8 path); safe in
/// `onStop`.
void RemoveFileAtOnce(const char* path);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_SUPPORT_H
