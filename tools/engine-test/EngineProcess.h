// What the engine test needs of the system (EngineProcessPosix.cpp,
// EngineProcessWin.cpp): an engine run as a child process.
#ifndef QALNET_TOOL_ENGINE_PROCESS_H
#define QALNET_TOOL_ENGINE_PROCESS_H

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qalnet_tool {

using Clock = std::chrono::steady_clock;

/// A command run as a child process: its standard input a pipe that holds
/// the input it was given and then ends, its standard output a pipe that this process reads, its
/// standard error this process's. What it starts in turn belongs to it and ends when it has ended,
/// or is killed, with it: on Linux every process whose ancestry leads to it, daemons that left its
/// session included (this process adopts them as a child subreaper, and takes each of its children
/// for one of them: run one at a time, and start no other children here but
/// the kit's own bystanders, which it leaves alone, EngineStranger.h); on
/// other POSIX systems those in its process group; on Windows those in its
/// job object.
class EngineProcess {
 public:
  EngineProcess() = default;
  /// Kills the process, if it still runs, and waits for its end.
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  /// Starts `command`: the program (looked up on PATH when it names no
  /// folder), then its arguments, with `variables` (name, value) set in its
  /// environment over this process's and `input` on its standard input (at
  /// most kMostInput bytes). False, with `error` saying why, when it could
  /// not be started.
  bool Start(const std::vector<std::string>& command,
             const std::vector<std::pair<std::string, std::string>>& variables,
             const std::string& input, std::string& error);

  /// The most input Start takes: what a pipe holds on every system, so that
  /// it is written whole before the process starts.
  static constexpr std::size_t kMostInput = 4096;

  /// Appends what the process writes to its standard output to `output`
  /// until it closes it or ends (true) or `deadline` passes (false). At most
  /// `limit` bytes are kept. Once it has ended, what it left is ended and
  /// what remains in the pipe is read; a process that still holds the pipe
  /// is not waited for.
  bool ReadOutput(std::string& output, Clock::time_point deadline, std::size_t limit);

  /// Waits until the process ends or `deadline` passes; true with `status`
  /// set: the exit status, or 128 + the signal that ended it. What it left
  /// running is ended before this returns true.
  bool Wait(int& status, Clock::time_point deadline);

  /// Ends the process and what it started, at once.
  void Kill();

 private:
  struct State;
  State* _state = nullptr;
};

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_PROCESS_H
