// What the two command-line tools share.
#ifndef QALNET_TOOL_SUPPORT_H
#define QALNET_TOOL_SUPPORT_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct option;

namespace qalnet_tool {

/// The project's version.
const char* Version();

/// What --version prints for `tool`: its name, the project's version and the
/// version of the protocol it speaks, "qalnet-host 0.1.0 (protocol 1)".
std::string VersionLine(const char* tool);

/// The port file the module writes for a port file name and a folder, each
/// possibly empty: "tarvex.port" and the USERPROFILE folder (HOME when
/// USERPROFILE is unset) stand in for empty ones, as in the module. Empty
/// when there is no folder. Names and paths here are as the system's file
/// calls take them (OZMUnicodeString::GetSystemName): on POSIX systems their
/// bytes, which need not be UTF-8; ShownName gives them to people.
std::string PortFilePath(const std::string& name, const std::string& folder);

/// Why PortFilePath gives no path for an empty folder, for a message:
/// "USERPROFILE is empty" when it is set but empty, otherwise "neither
/// USERPROFILE nor HOME names a folder".
std::string MissingFolderReason();

/// The process-ID file beside it ("tarvex.processid").
std::string ProcessIdFilePath(const std::string& folder);

/// Whether a port file name (or path) ends in the process-ID file's name, as
/// "tarvex.processid" and "sub/../tarvex.processid" do: the two files would
/// be one, or the port file would pass for a process-ID file.
bool EndsInProcessIdFileName(const std::string& portFileName);

/// The folder part of `path`, its separator kept ("/tmp/" of "/tmp/a"); "."
/// for a bare name.
std::string FolderOf(const std::string& path);

/// A name or path as the tools' messages show it: UTF-8 text, each byte that
/// is not UTF-8 shown as U+FFFD.
std::string ShownName(const std::string& name);

/// Parses a whole decimal int, an optional sign and digits only; false for
/// anything else (blanks before or after it too).
bool ParseInt(const char* text, int& value);

/// The first line of the file at `path`, without its line end; false
/// when the file cannot be read.
bool ReadFirstLine(const std::string& path, std::string& line);

/// Whether the `count` bytes at `text` are exactly the decimal `number`.
bool HoldsNumber(const char* text, std::size_t count, long number);

/// The text of the calling thread's last socket error, "" when there is
/// none.
std::string LastSocketErrorText();

/// Starts `thread` running `body`. False, with the system's text in `error`
/// and `thread` left as it was, when the system gives no thread (a limit of
/// processes or of memory): the caller goes on without it.
bool StartThread(std::thread& thread, std::function<void()> body, std::string& error);

/// The words for a step that failed because this process may open no more
/// files or sockets, for every message that tells of it: "out of file
/// descriptors (this process may have 8 open at once; see ulimit -n)".
std::string OutOfDescriptorsText();

/// Reads a command line with getopt_long: long options as "--name value" or
/// "--name=value", options before the operands, "--" ending the options.
/// Errors are not printed: Error() says what was wrong, in one line.
class OptionReader {
 public:
  /// `options` ends with an all-zero entry; `shortOptions` as getopt's
  /// optstring, without a leading "+" or ":".
  OptionReader(const std::vector<std::string>& args, const option* options,
               const char* shortOptions);
  ~OptionReader();
  OptionReader(const OptionReader&) = delete;
  OptionReader& operator=(const OptionReader&) = delete;

  /// The next option's value field; -1 after the last option; '?' for an
  /// unknown option, a missing value or a value given to an option that
  /// takes none.
  int Next();
  /// The value of the option Next gave; null when it takes none.
  const char* Value() const;
  /// Takes the next argument as a further value of the option Next gave;
  /// null when none is left.
  const char* TakeValue();
  /// What was wrong, after Next gave '?'.
  const std::string& Error() const { return _error; }
  /// The arguments after the options, once Next gave -1.
  std::vector<std::string> Operands() const;

 private:
  std::vector<std::string> _storage;
  std::vector<char*> _argv;
  const option* _options;
  std::string _shortOptions;
  std::string _error;
};

/// Says once on standard error which names in QALNET_TRACE are no trace
/// channel of this process, and which names are: "TOOL: QALNET_TRACE names
/// no trace channel NAME; known: all, ...". Nothing when every name is one.
void ReportUnknownTraceChannels(const char* tool);

/// Prints "TOOL: MESSAGE (see TOOL --help)" on standard error; gives 2, the
/// status of a wrong command line.
int CommandLineError(const char* tool, const std::string& message);

//===-- What differs between systems (ToolSupportPosix.cpp, ToolSupportWin.cpp)

/// The command line as UTF-8 text, the program's name first. On Windows the
/// arguments the C runtime hands to main are in the code page of the
/// system, so they are read again from the UTF-16 command line.
std::vector<std::string> Arguments(int argc, char** argv);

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

/// Where the last name in `path` begins: after its last separator ("/"; on
/// Windows also "\\" and a drive's ":"); 0 when it has none.
std::size_t FinalNameAt(const std::string& path);

/// Whether `a` and `b` name one file of a folder: the same bytes on POSIX
/// systems; on Windows the same text whatever the case of its letters.
bool SameFileName(const std::string& a, const std::string& b);

/// Wakes a thread when files change, or when it is asked to stop: the
/// system's change notification on the folders that hold the files (inotify
/// on Linux, a change notification on Windows) and a stop handle, waited for
/// together. While nothing happens, a wait takes no CPU time.
class FolderWatch {
 public:
  enum class Woken { kChange, kTimeOut, kStop };

  /// Watches the folders of `files` for changes of those files (on Windows,
  /// of anything in those folders). Where the system gives no notification
  /// (no inotify, no more watches, a folder gone), Notifies is false.
  explicit FolderWatch(const std::vector<std::string>& files);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  /// Whether Wait ends when the files change; when false, the caller looks
  /// at them after each time-out.
  bool Notifies() const;
  /// Waits for a change, for Stop or for `timeoutMs` (negative: no limit);
  /// a Stop wins over a change.
  Woken Wait(int timeoutMs);
  /// From any thread: ends the wait in progress and every later one with
  /// kStop.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> _state;
};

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
/// higher limit is kept. Nothing happens where the system sets no limit.
void RaiseDescriptorLimit(long wanted);

/// Runs `onStop` on the first request to stop and then ends the process at
/// once, with no exit handlers. Call it before the program starts a thread.
/// On POSIX systems the requests are SIGHUP, SIGINT, SIGTERM and SIGQUIT:
/// they are blocked in every thread and taken by a thread of their own,
/// which runs `onStop` and ends the process by the same signal, so its
/// parent sees it killed by that signal (a shell: status 128 + N); the
/// SIGQUIT leaves no core file. On Windows the requests are Ctrl+C,
/// Ctrl+Break and the console closing, taken on the thread the system
/// starts for them, and the status is 0. `onStop` may take locks: what it
/// holds when it returns stays held until the end. Null `onStop`: nothing to
/// clean up (Windows then keeps its own handling). Where no thread can be
/// had for a non-null `onStop`, that is said on standard error, and a
/// request ends the process without it.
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
/// answer), it says so on standard error, as "TOOL: ...", and ends the
/// process as EndAsRequested does. Call it before the program starts a
/// thread.
void InterruptOnRequest(const char* tool, void (*onRequest)());
/// Whether a stop has been requested since InterruptOnRequest.
bool StopRequested();
/// After a stop request: ends the process as StopOnRequest does, with
/// standard output flushed (on POSIX systems by the request's signal, on
/// Windows with status 0). Returns at once when none was made.
void EndAsRequested();

/// What InterruptOnRequest says when the clean-up ran out of time after a
/// second stop request, a whole line.
std::string CleanUpOverdueMessage(const char* tool);

/// Deletes the file at `path` (a zero-terminated UTF-8 path) when it holds
/// exactly the decimal `number`; a file that another process has written
/// since is left alone. Those who write the file take the folder's lock
/// first, and so does the caller. 0 when the file was removed, is not there
/// or holds something else; otherwise the system error (errno, or a Windows
/// error code) of the read or the removal that failed.
int RemoveFileIfItNames(const char* path, long number);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_SUPPORT_H
