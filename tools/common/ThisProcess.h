// This process as the tools see it: its ID, the threads it starts and the
// files it may have open at once.
#ifndef QALNET_TOOL_THIS_PROCESS_H
#define QALNET_TOOL_THIS_PROCESS_H

#include <functional>
#include <string>
#include <thread>

namespace qalnet_tool {

/// Starts `thread` running `body`. False, with the system's text in `error`
/// and `thread` left as it was, when the system gives no thread (a limit of
/// processes or of memory): the caller goes on without it.
bool StartThread(std::thread& thread, std::function<void()> body, std::string& error);

/// The words for a step that failed because this process may open no more
/// files or sockets, for every message that tells of it: "out of file
/// descriptors (this process may have 8 open at once; see ulimit -n)", or
/// without the parenthesis where the system tells no limit.
std::string OutOfDescriptorsText();

//===-- What differs between systems (ThisProcessPosix.cpp, ThisProcessWin.cpp)

/// This process's ID.
long ProcessId();

/// Whether the system error `error` (errno, or a Windows error code), as the
/// platform layer's file calls keep it, says that this process may open no
/// more files.
bool IsOutOfDescriptors(int error);
/// How many descriptors this process may have open at once; -1 when the
/// system sets no such limit or does not tell.
long DescriptorLimit();
/// Raises the number of descriptors this process may have open at once to
/// `wanted`, or to the most the system allows it when that is fewer; a
/// higher limit is kept, and so is the limit there was when the system
/// refuses. Nothing happens where the system sets no limit.
void RaiseDescriptorLimit(long wanted);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_THIS_PROCESS_H
