// Helpers for the fault tests: child processes that can be killed, ports
// held by plain listeners, tools run as processes, and descriptor counts.
#ifndef QALNET_TEST_FAULT_SUPPORT_H
#define QALNET_TEST_FAULT_SUPPORT_H

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qalnet_test {

// POSIX only: a fork of the test process, which Windows does not have.
#if !defined(_WIN32)
// A forked copy of this process running one function; its result is the
// child's exit status. The child never returns into the caller. Fork only
// while this process runs no other thread.
class Child {
 public:
  explicit Child(const std::function<int(Child&)>& body);
  // Kills and reaps a child still running.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return _pid; }
  // In the child: sends one line to the parent.
  void Report(const std::string& line);
  // In the parent: the next line the child reported; "" when none came
  // within `timeoutMs` or the child ended first.
  std::string WaitReport(int timeoutMs = 10000);
  void Kill(int signal);
  // Waits for the end and gives the wait status; -1 when the child had not
  // ended within `timeoutMs` (it is then killed).
  int Wait(int timeoutMs = 10000);

 private:
  pid_t _pid = -1;
  int _reportFd = -1;
  bool _reaped = false;
  std::string _reported;
};

// True when a wait status says the process was ended by `signal`.
bool KilledBy(int status, int signal);
// True when a wait status says the process exited with `code`.
bool ExitedWith(int status, int code);
#endif  // !_WIN32

// A plain listener on 127.0.0.1:port (0: the system picks one). It does not
// set SO_REUSEADDR, so no other socket can listen on the port while it lives.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool Held() const { return _fd >= 0; }
  std::uint16_t Port() const { return _port; }

 private:
  int _fd = -1;
  std::uint16_t _port = 0;
};

// `count` consecutive ports, each held by this process; empty when no such
// run was found (ports taken by other programs make a try start again).
std::vector<std::unique_ptr<HeldPort>> HoldConsecutivePorts(int count);

#if !defined(_WIN32)
// What a tool run as a process did.
struct ToolRun {
  int status = -1;  // wait status, -1 when it did not end within the time-out
  std::string out;
  std::string err;
};
// Runs `command` (the path first) with no input, collecting both outputs.
ToolRun RunTool(const std::vector<std::string>& command, int timeoutMs = 20000);
#endif  // !_WIN32

// The number of descriptors (handles to files and sockets on Windows) this
// process has open.
std::size_t OpenDescriptorCount();

// Waits until the file at `path` holds exactly `text`; false after
// `timeoutMs`.
bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs = 5000);

}  // namespace qalnet_test

#endif  // QALNET_TEST_FAULT_SUPPORT_H
