#include "HostAnnouncer.h"

#include <chrono>
#include <cstdio>

#include "ToolSupport.h"

namespace qalnet_tool {
namespace {

// How often the files are looked at: while waiting to announce, and after.
constexpr auto kAnnouncePoll = std::chrono::milliseconds(2);
constexpr auto kWatchPoll = std::chrono::milliseconds(50);
// The module writes the port file and then the process-ID file. When the
// process-ID file never shows this process (another host wrote over it in
// between), the host announces after this long all the same.
constexpr auto kLongestWriteTime = std::chrono::seconds(1);

// What the file at `path` holds, "" when it cannot be read.
std::string Holding(const std::string& path) {
  std::string text;
  return ReadFirstLine(path, text) ? text : std::string();
}

}  // namespace

HostAnnouncer::HostAnnouncer(const std::string& portFile, const std::string& processIdFile)
    : _portFile(portFile), _processIdFile(processIdFile), _thread(&HostAnnouncer::Run, this) {}

HostAnnouncer::~HostAnnouncer() {
  Stop();
}

void HostAnnouncer::Stop() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stop = true;
  }
  _stopped.notify_all();
  if (_thread.joinable()) _thread.join();
}

bool HostAnnouncer::Check(const std::string& path, const std::string& own, const char* file,
                          const char* ownName, bool warnedBefore) {
  const std::string held = Holding(path);
  if (held == own) return true;
  if (!warnedBefore) {
    const std::string now = held.empty() ? "is gone or unreadable" : "now holds " + held;
    std::fprintf(stderr,
                 "qalnet-host: warning: the %s %s %s, not this host's %s %s: this host can no "
                 "longer be found through it\n",
                 file, path.c_str(), now.c_str(), ownName, own.c_str());
    std::fflush(stderr);
  }
  return false;
}

void HostAnnouncer::Run() {
  const std::string processId = std::to_string(ProcessId());
  std::chrono::steady_clock::time_point found;
  bool announced = false;
  bool portWarned = false;
  bool processIdWarned = false;
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_stop) {
    int port = _port.load();
    if (port == 0 && FindListeningPort(port)) {
      _port = port;
      found = std::chrono::steady_clock::now();
    }
    if (port != 0 && !announced &&
        (Holding(_processIdFile) == processId ||
         std::chrono::steady_clock::now() - found > kLongestWriteTime)) {
      std::printf("listening on 127.0.0.1:%d, port file %s\n", port, _portFile.c_str());
      std::fflush(stdout);
      announced = true;
    }
    if (announced) {
      portWarned = !Check(_portFile, std::to_string(port), "port file", "port", portWarned);
      processIdWarned =
          !Check(_processIdFile, processId, "process-ID file", "process ID", processIdWarned);
    }
    _stopped.wait_for(lock, announced ? kWatchPoll : kAnnouncePoll);
  }
}

}  // namespace qalnet_tool
