#include "HostAnnouncer.h"

#include <chrono>
#include <cstdio>

#include "ToolSupport.h"

namespace qalnet_tool {
namespace {

// How often the files are looked at: while waiting to announce, and after.
constexpr auto kAnnouncePoll = std::chrono::milliseconds(2);
constexpr auto kWatchPoll = std::chrono::milliseconds(50);
// The module writes the port file and then the process-ID file: the host
// announces once the process-ID file has been written since the start (by
// this host or, racing it, by another). When that is not seen, it announces
// after this long all the same.
constexpr auto kLongestWriteTime = std::chrono::seconds(1);
// A file must fail to name the host this many checks in a row for a
// warning: a host that races another may see the other's file just before
// its own write lands.
constexpr int kMissesForWarning = 2;

// What the file at `path` holds, "" when it cannot be read.
std::string Holding(const std::string& path) {
  std::string text;
  return ReadFirstLine(path, text) ? text : std::string();
}

// Whether the file at `path` has been written since it was `before` (or
// missing, when it did not `exist`).
bool Replaced(const std::string& path, bool existed, const FileIdentity& before) {
  FileIdentity now;
  return IdentifyFile(path, now) && (!existed || now != before);
}

// One of the two files, and whether it names this host.
struct WatchedFile {
  const char* kind;   // "port file"
  const char* names;  // what it should hold: "port"
  std::string path;
  std::string own;  // the text it should hold
  int misses = 0;

  void Check() {
    const std::string held = Holding(path);
    if (held == own) {
      misses = 0;
      return;
    }
    if (++misses != kMissesForWarning) return;
    const std::string now = held.empty()
                                ? "is gone or unreadable"
                                : "now holds " + held + ", not this host's " + names + " " + own;
    std::fprintf(stderr,
                 "qalnet-host: warning: the %s %s %s: this host can no longer be found through "
                 "it\n",
                 kind, ShownName(path).c_str(), now.c_str());
    std::fflush(stderr);
  }
};

}  // namespace

HostAnnouncer::HostAnnouncer(const std::string& portFile, const std::string& processIdFile)
    : _portFile(portFile),
      _processIdFile(processIdFile),
      _processIdFileExisted(IdentifyFile(processIdFile, _processIdFileBefore)),
      _thread(&HostAnnouncer::Run, this) {}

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

void HostAnnouncer::Run() {
  WatchedFile files[] = {
      {"port file", "port", _portFile, ""},
      {"process-ID file", "process ID", _processIdFile, std::to_string(ProcessId())}};
  std::chrono::steady_clock::time_point found;
  bool announced = false;
  int port = 0;
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_stop) {
    if (port == 0 && FindListeningPort(port)) {
      files[0].own = std::to_string(port);
      found = std::chrono::steady_clock::now();
    }
    if (port != 0 && !announced &&
        (Replaced(_processIdFile, _processIdFileExisted, _processIdFileBefore) ||
         std::chrono::steady_clock::now() - found > kLongestWriteTime)) {
      std::printf("listening on 127.0.0.1:%d, port file %s\n", port, ShownName(_portFile).c_str());
      std::fflush(stdout);
      announced = true;
    }
    if (announced)
      for (WatchedFile& file : files) file.Check();
    _stopped.wait_for(lock, announced ? kWatchPoll : kAnnouncePoll);
  }
}

}  // namespace qalnet_tool
