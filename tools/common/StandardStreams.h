// The tools' standard streams: bytes as they are, and standard input read as
// it arrives. (StandardStreamsPosix.cpp, StandardStreamsWin.cpp.)
#ifndef QALNET_TOOL_STANDARD_STREAMS_H
#define QALNET_TOOL_STANDARD_STREAMS_H

#include <cstddef>

namespace qalnet_tool {

/// Makes the standard streams carry bytes as they are: UTF-8, and no "\r\n"
/// translation or end-of-file character on Windows. A standard descriptor
/// that is closed gets the null device, so that no socket takes its number
/// on POSIX systems. SIGPIPE is ignored: a write to a closed pipe fails
/// instead of ending the program. False when standard output was closed.
bool SetUpStandardStreams();

/// Reads up to `size` bytes of standard input into `buffer`, as many as have
/// arrived once at least one has (a pipe's or a terminal's line does not
/// wait for more): their number, 0 at the end of the input, -1 when reading
/// failed.
long ReadStandardInput(char* buffer, std::size_t size);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_STANDARD_STREAMS_H
