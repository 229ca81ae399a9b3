// FolderWatch.h on POSIX systems: inotify on Linux, an eventfd or a pipe
// for Stop.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#include <sys/inotify.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "FileNames.h"
#include "FolderWatch.h"

namespace qalnet_tool {

struct FolderWatch::State {
  struct File {
    int watch;         // the inotify watch of its folder
    std::string name;  // its name in that folder
  };
  std::vector<File> files;
  int changes = -1;     // the inotify descriptor; -1 without notification
  int stopWait = -1;    // readable once Stop was called
  int stopSignal = -1;  // where Stop writes: the same descriptor on Linux
  std::atomic<bool> stopped{false};

  // Takes every change reported so far; whether one of them concerns a
  // watched file or one of its folders.
  bool TakeChanges() const;
};

namespace {

// The handle that Stop signals and Wait waits for, which no child inherits:
// an eventfd on Linux (one descriptor for both ends), a pipe elsewhere.
// False when there is none.
bool MakeStopHandle(int& waitEnd, int& signalEnd) {
#if defined(__linux__)
  waitEnd = signalEnd = eventfd(0, EFD_CLOEXEC);
  return waitEnd >= 0;
#else
  int ends[2];
  if (pipe(ends) != 0) return false;
  for (int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
  waitEnd = ends[0];
  signalEnd = ends[1];
  return true;
#endif
}

}  // namespace

#if defined(__linux__)
bool FolderWatch::State::TakeChanges() const {
  bool concerned = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t count = read(changes, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return concerned;  // EAGAIN: all taken
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(count);) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += sizeof event + event.len;
      if ((event.mask & IN_Q_OVERFLOW) != 0) concerned = true;
      for (const File& file : files) {
        // Events without a name are the folder's own: removed, moved away.
        if (file.watch == event.wd && (event.len == 0 || file.name == name)) concerned = true;
      }
    }
  }
}
#else
bool FolderWatch::State::TakeChanges() const {
  return false;
}
#endif

FolderWatch::FolderWatch(const std::vector<std::string>& files) : _state(new State) {
  if (!MakeStopHandle(_state->stopWait, _state->stopSignal)) return;
#if defined(__linux__)
  // A file comes into place by a rename or when its writer closes it; it
  // goes by a removal or a rename away. Writes in progress are not changes.
  constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                    IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR;
  _state->changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (const std::string& path : files) {
    if (_state->changes < 0) break;
    const int watch = inotify_add_watch(_state->changes, FolderOf(path).c_str(), kEvents);
    if (watch < 0) {
      close(_state->changes);
      _state->changes = -1;
      break;
    }
    _state->files.push_back({watch, path.substr(FinalNameAt(path))});
  }
#else
  // Without inotify the caller looks at the files after each time-out.
  (void)files;
#endif
}

FolderWatch::~FolderWatch() {
  if (_state->changes >= 0) close(_state->changes);
  if (_state->stopWait >= 0) close(_state->stopWait);
  if (_state->stopSignal >= 0 && _state->stopSignal != _state->stopWait) close(_state->stopSignal);
}

bool FolderWatch::Notifies() const {
  return _state->changes >= 0 && _state->stopWait >= 0;
}

FolderWatch::Woken FolderWatch::Wait(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // Without a stop handle, the flag is looked at this often.
  constexpr int kStopCheckMs = 50;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (_state->stopped.load()) return Woken::kStop;
    int waitMs = timeoutMs;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return Woken::kTimeOut;
      waitMs = static_cast<int>(left.count());
    }
    if (_state->stopWait < 0 && (waitMs < 0 || waitMs > kStopCheckMs)) waitMs = kStopCheckMs;
    pollfd ready[2] = {{_state->stopWait, POLLIN, 0}, {_state->changes, POLLIN, 0}};
    const int count = poll(ready, 2, waitMs);  // a negative descriptor is left out
    if (count < 0 && errno != EINTR) return Woken::kTimeOut;
    if ((ready[0].revents & POLLIN) != 0) return Woken::kStop;
    if (ready[1].revents != 0 && _state->TakeChanges()) return Woken::kChange;
  }
}

void FolderWatch::Stop() {
  _state->stopped.store(true);
  if (_state->stopSignal >= 0) {
    const std::uint64_t wake = 1;  // an eventfd takes 8 bytes, a pipe any
    while (write(_state->stopSignal, &wake, sizeof wake) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace qalnet_tool
