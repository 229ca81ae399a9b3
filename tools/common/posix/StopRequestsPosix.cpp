// The parts of ToolSupport.h that differ between systems, on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ToolSupport.h"

namespace qalnet_tool {
namespace {

void (*g_onStop)() = nullptr;
bool g_interruptOnly = false;
// Under InterruptOnRequest: the first request's signal, 0 before one.
std::atomic<int> g_requested{0};
// What ends the process when a second request's clean-up runs out of time.
std::string g_overdueMessage;

const int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

// Ends the process by `signal`'s default action, on the calling thread; the
// stop signals may be blocked there. Async-signal-safe.
[[noreturn]] void EndBySignal(int signal) {
  if (signal == SIGQUIT) {
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the files are cleaned up: a core helps nobody
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  pthread_kill(pthread_self(), signal);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  _exit(128 + signal);  // not reached
}

// The clean-up after a second request took too long: says so and ends the
// process by the first request's signal. Async-signal-safe.
[[noreturn]] void EndOverdue() {
  const char* text = g_overdueMessage.data();
  for (std::size_t left = g_overdueMessage.size(); left > 0;) {
    const ssize_t written = write(STDERR_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
  EndBySignal(g_requested.load());
}

int WaitForStopSignal() {
  const sigset_t stops = StopSignals();
  int signal = 0;
  while (sigwait(&stops, &signal) != 0) {
  }
  return signal;
}

// The thread that takes the stop signals: as ordinary code, it may wait for
// locks. Under StopOnRequest a second request stays blocked while the first
// one ends the process; under InterruptOnRequest the first is handed to the
// main thread, and a second one gives its clean-up a last while.
void TakeStopRequests() {
  int signal = WaitForStopSignal();
  if (!g_interruptOnly) {
    if (g_onStop != nullptr) g_onStop();
    EndBySignal(signal);
  }
  g_requested.store(signal);
  if (g_onStop != nullptr) g_onStop();
  WaitForStopSignal();
  std::this_thread::sleep_for(std::chrono::milliseconds(kCleanUpAfterSecondStopMs));
  EndOverdue();
}

// Where no thread can be had: the stop signals are taken by a handler,
// on whichever thread they reach.
void OnStopSignal(int signal) {
  if (!g_interruptOnly) EndBySignal(signal);  // only with nothing to clean up
  int none = 0;
  if (g_requested.compare_exchange_strong(none, signal)) {
    if (g_onStop != nullptr) g_onStop();
    return;
  }
  static std::atomic<bool> timed{false};
  if (!timed.exchange(true)) alarm((kCleanUpAfterSecondStopMs + 999) / 1000);
}

void OnCleanUpAlarm(int) {
  EndOverdue();
}

void TakeStopSignalsInHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnCleanUpAlarm;
  action.sa_mask = StopSignals();
  sigaction(SIGALRM, &action, nullptr);
  action.sa_handler = &OnStopSignal;
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

void StartStopThread() {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // here and in every thread started after
  std::thread taker;
  std::string error;
  if (StartThread(taker, &TakeStopRequests, error)) {
    taker.detach();
    return;
  }
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  // A handler can only interrupt, or end a process with nothing to clean up;
  // other clean-up needs a thread, and without one the signals keep their
  // default action.
  if (g_interruptOnly || g_onStop == nullptr) {
    TakeStopSignalsInHandlers();
    return;
  }
  std::fprintf(stderr, "%s: no thread for stop requests (%s): a stop ends it without clean-up\n",
               program_invocation_short_name, error.c_str());
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool SetUpStandardStreams() {
  signal(SIGPIPE, SIG_IGN);
  bool outputOpen = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (fd == 1) outputOpen = false;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return outputOpen;
}

long ReadStandardInput(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, buffer, size);
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) return -1;
  }
}

bool IdentifyFile(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  identity.volume = static_cast<unsigned long long>(info.st_dev);
  identity.file = static_cast<unsigned long long>(info.st_ino);
  return true;
}

long ProcessId() {
  return static_cast<long>(getpid());
}

void StopOnRequest(void (*onStop)()) {
  g_onStop = onStop;
  StartStopThread();
}

void InterruptOnRequest(const char* tool, void (*onRequest)()) {
  g_overdueMessage = CleanUpOverdueMessage(tool);
  g_onStop = onRequest;
  g_interruptOnly = true;
  StartStopThread();
}

bool StopRequested() {
  return g_requested.load() != 0;
}

void EndAsRequested() {
  const int signal = g_requested.load();
  if (signal == 0) return;
  std::fflush(nullptr);
  EndBySignal(signal);
}

int RemoveFileIfItNames(const char* path, long number) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Without a descriptor to read it, it may be there or not.
    const int error = errno;
    struct stat info {};
    return error == ENOENT || (lstat(path, &info) != 0 && errno == ENOENT) ? 0 : error;
  }
  // Only a file can name the host: a folder or a device in its place holds
  // nothing of it.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return 0;
  }
  char text[24];
  ssize_t count;
  do {
    count = read(fd, text, sizeof text);
  } while (count < 0 && errno == EINTR);
  const int readError = count < 0 ? errno : 0;
  close(fd);
  if (readError != 0) return readError;
  if (!HoldsNumber(text, static_cast<std::size_t>(count), number)) return 0;
  return unlink(path) == 0 || errno == ENOENT ? 0 : errno;
}

bool IsOutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE;
}

long DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

void RaiseDescriptorLimit(long wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const rlim_t target = static_cast<rlim_t>(wanted);
  if (limit.rlim_cur >= target) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? target : std::min(target, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);  // a refusal keeps the limit there was
}

std::size_t FinalNameAt(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool SameFileName(const std::string& a, const std::string& b) {
  return a == b;
}

//===-- FolderWatch: inotify on Linux, an eventfd or a pipe for Stop ------===//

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
