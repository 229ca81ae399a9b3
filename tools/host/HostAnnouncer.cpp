#include "HostAnnouncer.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "FileNames.h"
#include "OZMSystem.h"
#include "OZMUnicodeString.h"
#include "ThisProcess.h"
#include "ZURQALNETDiscoveryFiles.h"
#include "ZURQALNETSystemUtils.h"

namespace qalnet_tool {
namespace {

// A file must fail to name the host at two looks this far apart for a
// warning: a writer that does not replace the file whole (an editor, a
// shell's redirection) may be seen between emptying it and writing it.
constexpr int kMissesForWarning = 2;
constexpr auto kConfirmAfter = std::chrono::milliseconds(50);
// Where the system gives no change notification, the files are looked at
// this often.
constexpr int kPollMs = 50;

// The first line of the file at `path`, without its line end; false
// when the file cannot be read.
bool ReadFirstLine(const std::string& path, std::string& line) {
  std::uint32_t descriptor = 0;
  if (FAILED(OZMFOpen(path.c_str(), "r", &descriptor))) return false;
  // Both files hold one number: the first bytes tell all, whatever follows.
  char buffer[64];
  const int count = OZMFGets(buffer, sizeof buffer, descriptor);
  OZMFClose(descriptor);
  line.assign(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
  const std::size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.erase(end);
  return true;
}

// One of the two files, and whether it names this host.
struct WatchedFile {
  const char* kind;   // "port file"
  const char* names;  // what it should hold: "port"
  std::string path;
  std::string own;  // the text it should hold
  int misses = 0;

  // Looks at the file, and warns at its second miss in a row; whether a
  // first miss waits for its second look. A file that cannot be opened for
  // want of descriptors is no miss: `outOfDescriptors` is set.
  bool Check(bool& outOfDescriptors) {
    std::string held;
    if (!ReadFirstLine(path, held) &&
        IsOutOfDescriptors(ZURQALNETSystemUtils::GetLastFileError())) {
      outOfDescriptors = true;
      return false;
    }
    if (held == own) {
      misses = 0;
      return false;
    }
    if (++misses != kMissesForWarning) return misses < kMissesForWarning;
    const std::string now = held.empty()
                                ? "is gone or unreadable"
                                : "now holds " + held + ", not this host's " + names + " " + own;
    std::fprintf(stderr,
                 "qalnet-host: warning: the %s %s %s: this host can no longer be found through "
                 "it\n",
                 kind, ShownName(path).c_str(), now.c_str());
    std::fflush(stderr);
    return false;
  }
};

}  // namespace

HostAnnouncer::HostAnnouncer(const std::string& portFile, const std::string& processIdFile)
    : _portFile(portFile), _processIdFile(processIdFile) {}

HostAnnouncer::~HostAnnouncer() {
  Stop();
}

bool HostAnnouncer::Announce(int port, std::string& error) {
  if (std::printf("listening on 127.0.0.1:%d, port file %s\n", port, ShownName(_portFile).c_str()) <
          0 ||
      std::fflush(stdout) != 0) {
    error = std::strerror(errno);
    return false;
  }
  _port = port;
  // Watched from before the first look: no change after it goes unseen.
  _watch.reset(new FolderWatch({_portFile, _processIdFile}));
  const auto watch = [this] { Run(); };
  std::string why;
  if (!StartThread(_thread, watch, why)) {
    _watch.reset();
    std::fprintf(stderr,
                 "qalnet-host: no thread to watch the port file and the process-ID file (%s): "
                 "serving without warnings when they change\n",
                 why.c_str());
    std::fflush(stderr);
  }
  return true;
}

void HostAnnouncer::Stop() {
  if (_watch) _watch->Stop();
  if (_thread.joinable()) _thread.join();
}

bool HostAnnouncer::WaitForNextLook(bool confirming) {
  using Woken = FolderWatch::Woken;
  if (!_watch->Notifies()) return _watch->Wait(kPollMs) != Woken::kStop;
  if (!confirming) return _watch->Wait(-1) != Woken::kStop;
  // A second look comes after the pause whatever changes meanwhile: a file
  // being written may change several times.
  const auto end = std::chrono::steady_clock::now() + kConfirmAfter;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    if (_watch->Wait(static_cast<int>(left.count())) == Woken::kStop) return false;
  }
  return true;
}

void HostAnnouncer::Run() {
  WatchedFile files[] = {
      {"port file", "port", _portFile, std::to_string(_port)},
      {"process-ID file", "process ID", _processIdFile, std::to_string(ProcessId())}};
  bool saidOutOfDescriptors = false;
  for (;;) {
    bool confirming = false;
    bool outOfDescriptors = false;
    for (WatchedFile& file : files) confirming = file.Check(outOfDescriptors) || confirming;
    if (outOfDescriptors && !saidOutOfDescriptors) {
      saidOutOfDescriptors = true;
      std::fprintf(stderr, "qalnet-host: cannot watch the port file and the process-ID file: %s\n",
                   OutOfDescriptorsText().c_str());
      std::fflush(stderr);
    }
    if (!WaitForNextLook(confirming)) return;
  }
}

void RemoveLeftFiles(const std::string& portFile, int port, const std::string& processIdFile) {
  ZURQALNETHostFiles left;
  left.Find(portFile.c_str(), port, processIdFile.c_str(), ProcessId(),
            ZURQALNETHostFiles::Port::kLetGo);
  const struct {
    const char* kind;
    const std::string& path;
    int error;
  } files[] = {{"port file", portFile, left.RemovePortFile()},
               {"process-ID file", processIdFile, left.RemoveProcessIdFile()}};
  for (const auto& file : files) {
    if (file.error == 0) continue;
    std::fprintf(stderr, "qalnet-host: could not remove the %s %s: %s\n", file.kind,
                 ShownName(file.path).c_str(),
                 ZURQALNETSystemUtils::DescribeSystemError(file.error).c_str());
  }
  std::fflush(stderr);
}

}  // namespace qalnet_tool
