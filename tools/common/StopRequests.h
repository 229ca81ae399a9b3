// How the tools take requests to stop: SIGHUP, SIGINT, SIGTERM and SIGQUIT
// on POSIX systems; Ctrl+C, Ctrl+Break and the console closing on Windows.
// (StopRequestsPosix.cpp, StopRequestsWin.cpp.)
#ifndef QALNET_TOOL_STOP_REQUESTS_H
#define QALNET_TOOL_STOP_REQUESTS_H

#include <string>

namespace qalnet_tool {

/// Runs `onStop` on the first request to stop and then ends the process at
/// once, with no exit handlers. Call it before the program starts a thread.
/// On POSIX systems the requests are blocked in every thread and taken by a
/// thread of their own, which runs `onStop` and ends the process by the same
/// signal, so its parent sees it killed by that signal (a shell: status
/// 128 + N); the SIGQUIT leaves no core file. On Windows the requests are
/// taken on the thread the system starts for them, and the status is 0.
/// `onStop` may take locks: what it holds when it returns stays held until
/// the end. Null `onStop`: nothing to clean up (Windows then keeps its own
/// handling). Where no thread can be had for a non-null `onStop`, that is
/// said on standard error, and a request ends the process without it.
void StopOnRequest(void (*onStop)());

/// How long a second stop request waits for the clean-up that the first one
/// began before it ends the process without it.
constexpr int kCleanUpAfterSecondStopMs = 2000;
/// Takes the same stop requests for a program that stops from its main
/// thread: the first runs `onRequest` (which should only ask the main thread
/// to stop, as by interrupting its wait) and is kept, so that StopRequested
/// tells and EndAsRequested ends the program as it asks. `onRequest` must be
/// async-signal-safe: on POSIX systems it runs on the thread that takes the
/// requests or, where no thread can be had, in a signal handler on any
/// thread. A second request leaves the clean-up to go on: when the program
/// has not ended kCleanUpAfterSecondStopMs later (a file system that does not
/// answer), it says so on standard error (CleanUpOverdueMessage) and ends
/// the process as EndAsRequested does. Call it before the program starts a
/// thread.
void InterruptOnRequest(const char* tool, void (*onRequest)());
/// Whether a stop has been requested since InterruptOnRequest.
bool StopRequested();
/// After a stop request: ends the process as StopOnRequest does, with
/// standard output flushed (on POSIX systems by the request's signal, on
/// Windows with status 0). Returns at once when none was made.
void EndAsRequested();

/// What InterruptOnRequest says when the clean-up ran out of time after a
/// second stop request, a whole line: "TOOL: the clean-up did not end ...".
std::string CleanUpOverdueMessage(const char* tool);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_STOP_REQUESTS_H
