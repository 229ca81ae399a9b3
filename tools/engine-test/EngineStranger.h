// What the engine test needs of the system for another-users-port
// (EngineStrangerPosix.cpp, EngineStrangerWin.cpp): a program of another
// user listening on the loopback interface.
#ifndef QALNET_TOOL_ENGINE_STRANGER_H
#define QALNET_TOOL_ENGINE_STRANGER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qalnet_tool {

/// Another user's program that listens at 127.0.0.1 on a port the system
/// picks, takes every connection, answers nothing and keeps what it
/// receives. On POSIX systems, where this process runs as root, it is a
/// child process that has become the user "nobody" (the engine's end leaves
/// it alone, and it ends when this process does); elsewhere there is none.
class Stranger {
 public:
  Stranger() = default;
  /// Ends it, if it runs.
  ~Stranger();
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;

  /// Starts it and waits until it listens. False, with `why` saying so, when
  /// it cannot run here: this process is not root, the user is unknown, the
  /// system has no such processes, or a step failed (named, with the
  /// system's text).
  bool Start(std::string& why);

  /// The port it listens on; 0 before Start succeeds.
  std::uint16_t Port() const { return _port; }

  /// Ends it and gives what it received, in the order it arrived on each
  /// connection (at most kMostKept bytes); "" when it did not run.
  std::string Stop();

  static constexpr std::size_t kMostKept = 1 << 16;

 private:
  std::uint16_t _port = 0;
  long _pid = -1;
  int _report = -1;    // the pipe it writes its port and what it receives to
  int _lifeline = -1;  // it ends when this pipe closes with this process
};

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_STRANGER_H
