// The parts of ToolSupport.h that differ between systems, on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "ToolSupport.h"

namespace qalnet_tool {
namespace {

void (*g_onStop)() = nullptr;
// Under InterruptOnRequest: the first request's signal, 0 before one.
bool g_interruptOnly = false;
std::atomic<int> g_requested{0};

const int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

// Ends the process by `signal`'s default action, on the calling thread, in
// which the stop signals are blocked.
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
// main thread and a second one ends the process.
void TakeStopRequests() {
  int signal = WaitForStopSignal();
  if (g_interruptOnly) {
    g_requested.store(signal);
    if (g_onStop != nullptr) g_onStop();
    signal = WaitForStopSignal();
  } else if (g_onStop != nullptr) {
    g_onStop();
  }
  EndBySignal(signal);
}

void StartStopThread() {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // here and in every thread started after
  try {
    std::thread(&TakeStopRequests).detach();
  } catch (const std::system_error&) {
    // No thread can be had (a process limit): the signals keep their
    // default action, which ends the process without clean-up.
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    std::fprintf(stderr, "%s: no thread for stop requests: a stop ends it without clean-up\n",
                 program_invocation_short_name);
  }
}

// The IPv4 port `fd` listens on, or 0.
int ListeningPortOf(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) return 0;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET)
    return 0;
  return ntohs(address.sin_port);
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

bool FindListeningPort(int& port) {
  // Where the system lists this process's descriptors, only those are asked;
  // elsewhere the low descriptors are, where a socket of a small program is.
  if (DIR* dir = opendir("/proc/self/fd")) {
    int found = 0;
    while (dirent* entry = readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (*end == '\0' && end != entry->d_name && fd != dirfd(dir))
        found = ListeningPortOf(static_cast<int>(fd));
      if (found != 0) break;
    }
    closedir(dir);
    if (found != 0) port = found;
    return found != 0;
  }
  for (int fd = 0; fd < 1024; ++fd) {
    if (const int found = ListeningPortOf(fd)) {
      port = found;
      return true;
    }
  }
  return false;
}

long ProcessId() {
  return static_cast<long>(getpid());
}

void StopOnRequest(void (*onStop)()) {
  g_onStop = onStop;
  StartStopThread();
}

void InterruptOnRequest(void (*onRequest)()) {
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

void RemoveFileIfItNames(const char* path, long number) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  char text[24];
  const ssize_t count = read(fd, text, sizeof text);
  close(fd);
  if (count > 0 && HoldsNumber(text, static_cast<std::size_t>(count), number)) unlink(path);
}

}  // namespace qalnet_tool
