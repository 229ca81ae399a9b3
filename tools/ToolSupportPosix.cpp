// The parts of ToolSupport.h that differ between systems, on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ToolSupport.h"

namespace qalnet_tool {
namespace {

void (*g_onStop)() = nullptr;

const int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

void OnStopSignal(int signal) {
  if (g_onStop != nullptr) g_onStop();
  // End by the same signal: its default action, once this handler returns
  // and the signal is no longer blocked.
  if (signal == SIGQUIT) {
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the files are cleaned up: a core helps nobody
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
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
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // One clean-up: a second request waits until the first has ended the process.
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

void RemoveFileIfItNames(const char* path, long number) {
  // Only calls that are safe in a signal handler.
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  char text[24];
  const ssize_t count = read(fd, text, sizeof text);
  close(fd);
  if (count > 0 && HoldsNumber(text, static_cast<std::size_t>(count), number)) unlink(path);
}

}  // namespace qalnet_tool
