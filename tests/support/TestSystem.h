// What the tests need from the operating system, behind one interface:
// error numbers, files and folders, the environment, handles, libraries
// loaded at run time, and child processes (programs, and forks of the test
// program). TestSystemPosix.cpp and TestSystemWin.cpp implement it.
#ifndef QALNET_TEST_SYSTEM_H
#define QALNET_TEST_SYSTEM_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qalnet_test {

// Error numbers as the platform layer reports them: errno values on POSIX
// systems, Windows Sockets and system error codes on Windows.
extern const int kErrorAddressInUse;       // a port another socket listens on
extern const int kErrorConnectionRefused;  // nothing listens on the port
extern const int kErrorConnectionReset;    // the peer reset the connection
extern const int kErrorBrokenPipe;         // a send after the connection broke
extern const int kErrorNoSuchFolder;       // a file in a folder that does not exist

// The system's text for one of those numbers, as the layer's error reports
// give it (strerror, or FormatMessage with a fallback of the layer's own).
std::string SystemErrorText(int error);

// The separator the platform layer puts between a folder and a name.
extern const char kPathSeparator;

// This process's ID, as the platform layer gives it.
long ProcessId();

// Makes a folder; false on failure.
bool MakeDirectory(const std::string& path);
// Makes a folder that this process cannot create files in; false when the
// system lets it write there anyway (as root on POSIX systems, or where
// folder permissions are not enforced). The folder exists either way.
bool MakeUnwritableDirectory(const std::string& path);

// Sets the environment variable `name` for this process; null unsets it.
void SetEnvironment(const char* name, const char* value);

// The number of descriptors (POSIX) or of handles to files, pipes and
// sockets (Windows) this process has open; -1 when the system cannot tell.
int OpenHandleCount();
// Whether a child process would inherit `handle`: a descriptor, a socket or
// a file handle as the platform layer hands them out.
bool IsInheritable(std::int64_t handle);

// A library loaded at run time by its path; null and `*error` set on failure.
void* LoadLibraryAt(const std::string& path, std::string* error);
void* FindLibrarySymbol(void* library, const char* name);
// True when the library was unloaded.
bool UnloadLibrary(void* library);

// A child process: a program, its standard input given at the start and
// closed, its standard output and error read through pipes; or, on POSIX
// systems, a fork of this process that runs one function and talks to the
// parent in lines. It is killed, if still running, when the object goes.
class Process {
 public:
  // `command` starts with the program: its path, or a name looked up in the
  // PATH.
  explicit Process(const std::vector<std::string>& command, const std::string& input = "");
#if !defined(_WIN32)
  // A fork of this process running `body`, whose result is the child's exit
  // status; the child never returns into the caller and runs no exit
  // handlers. Fork only while this process runs no other thread. The child's
  // lines (Report) are what ReadLine gives the parent; the parent's lines
  // (Tell) are what Heard gives the child.
  explicit Process(const std::function<int(Process&)>& body);
#endif
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads standard output (a fork's reports) until a whole line has come,
  // the end, or `timeoutMs`; the line without its end, "" when none came.
  std::string ReadLine(int timeoutMs = 10000);
  // The same for standard error. The lines read are no longer in Err().
  std::string ReadErrorLine(int timeoutMs = 10000);
  // Reads standard error to its end: true once every process that holds it
  // (what the program started too) has closed it, false when that did not
  // happen within `timeoutMs`. What was read is in Err().
  bool ReadErrorToEnd(int timeoutMs);
  // Waits for the end, reading all output; gives the exit status (on POSIX
  // systems 128 + N for a process that signal N ended, as a shell says), or
  // -1 when it did not end within `timeoutMs` (it is then killed).
  int Wait(int timeoutMs = 20000);
  // Whether the process has ended, without waiting.
  bool HasEnded();
  // Asks the program to stop, as a user does: SIGTERM on POSIX systems, a
  // Ctrl+Break event on Windows.
  void RequestStop();
  // Interrupts it as Ctrl+C at a terminal does: SIGINT on POSIX systems, a
  // Ctrl+C event on Windows.
  void Interrupt();
  // Ends it at once, with no chance to clean up.
  void Kill();
#if !defined(_WIN32)
  // Sends it the signal `signal`.
  void Signal(int signal);
#endif

  long Id() const;
  const std::string& Out() const;
  const std::string& Err() const;

#if !defined(_WIN32)
  // After Wait: the signal that ended the process, 0 when it exited (or did
  // not end in time).
  int EndSignal() const;
  // In a fork's child: one line to the parent.
  void Report(const std::string& line);
  // In the parent of a fork: one line to the child.
  void Tell(const std::string& line);
  // In a fork's child: the parent's next line, "" when none came within
  // `timeoutMs`.
  std::string Heard(int timeoutMs = 10000);
#endif

  struct State;

 private:
  std::unique_ptr<State> _state;
};

#if !defined(_WIN32)
// Reads what descriptor `fd` has within `timeoutMs` and appends it to `into`;
// false at the end of the stream or when nothing came.
bool ReadAvailable(int fd, std::string& into, int timeoutMs);

// Kills every process that has `marker` as one of its arguments; gives how
// many were running, or -1 where the system cannot tell (no /proc).
int KillProcessesWithArgument(const std::string& marker);
#endif

}  // namespace qalnet_test

#endif  // QALNET_TEST_SYSTEM_H
