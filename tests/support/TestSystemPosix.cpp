// TestSystem.h and SystemSockets.h on POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "SystemSockets.h"
#include "TestSystem.h"

namespace qalnet_test {

const int kErrorAddressInUse = EADDRINUSE;
const int kErrorConnectionRefused = ECONNREFUSED;
const int kErrorConnectionReset = ECONNRESET;
const int kErrorBrokenPipe = EPIPE;
const int kErrorNoSuchFolder = ENOENT;
const char kPathSeparator = '/';

std::string SystemErrorText(int error) {
  return std::strerror(error);
}

long ProcessId() {
  return static_cast<long>(getpid());
}

bool MakeDirectory(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0;
}

bool MakeUnwritableDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0500) != 0) return false;
  const std::string probe = path + "/probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  close(fd);  // root writes anywhere
  unlink(probe.c_str());
  return false;
}

void SetEnvironment(const char* name, const char* value) {
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

int OpenHandleCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // without the listing's own descriptor
}

bool IsInheritable(std::int64_t handle) {
  const int flags = fcntl(static_cast<int>(handle), F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

void* LoadLibraryAt(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) *error = dlerror();
  return library;
}

void* FindLibrarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

bool UnloadLibrary(void* library) {
  return dlclose(library) == 0;
}

//===-- Processes ----------------------------------------------------------===//

struct Process::State {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  bool exited = false;
  std::string outText;
  std::string errText;
};

bool ReadAvailable(int fd, std::string& into, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char buffer[4096];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

Process::Process(const std::vector<std::string>& command, const std::string& input)
    : _state(std::make_unique<State>()) {
  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
    std::abort();
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  _state->pid = fork();
  if (_state->pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  _state->out = out[0];
  _state->err = err[0];
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
}

Process::~Process() {
  if (_state->pid > 0 && !_state->exited) {
    kill(_state->pid, SIGKILL);
    waitpid(_state->pid, nullptr, 0);
  }
  close(_state->out);
  close(_state->err);
}

namespace {

// Reads from `handle` into `text` until a whole line is there, or
// `timeoutMs`; takes the line, without its end, out of `text`.
std::string TakeLine(int handle, std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         ReadAvailable(handle, text, timeoutMs)) {
  }
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return "";
  std::string line = text.substr(0, end);
  text.erase(0, end + 1);
  return line;
}

}  // namespace

std::string Process::ReadLine(int timeoutMs) {
  return TakeLine(_state->out, _state->outText, timeoutMs);
}

std::string Process::ReadErrorLine(int timeoutMs) {
  return TakeLine(_state->err, _state->errText, timeoutMs);
}

int Process::Wait(int timeoutMs) {
  if (_state->exited) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ReadAvailable(_state->out, _state->outText, 100) ||
         ReadAvailable(_state->err, _state->errText, 100)) {
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(_state->pid, &status, WNOHANG);
    if (done == _state->pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(_state->pid, SIGKILL);
      waitpid(_state->pid, &status, 0);
      _state->exited = true;
      return -1;
    }
    ReadAvailable(_state->err, _state->errText, 10);
  }
  _state->exited = true;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Process::RequestStop() {
  if (!_state->exited) kill(_state->pid, SIGTERM);
}

void Process::Interrupt() {
  if (!_state->exited) kill(_state->pid, SIGINT);
}

void Process::Kill() {
  if (!_state->exited) kill(_state->pid, SIGKILL);
}

void Process::Signal(int signal) {
  if (!_state->exited) kill(_state->pid, signal);
}

long Process::Id() const {
  return static_cast<long>(_state->pid);
}

const std::string& Process::Out() const {
  return _state->outText;
}

const std::string& Process::Err() const {
  return _state->errText;
}

//===-- Sockets ------------------------------------------------------------===//

int NewSocket(int family) {
  return socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void CloseSocket(int handle) {
  if (handle >= 0) close(handle);
}

int AcceptSocket(int handle) {
  int accepted;
  do {
    accepted = accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  return accepted;
}

bool WaitReadable(int handle, int timeoutMs) {
  pollfd entry{handle, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

long SendSome(int handle, const char* data, std::size_t count) {
  ssize_t n;
  do {
    n = send(handle, data, count, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long ReceiveSome(int handle, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = recv(handle, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

void ShutdownSend(int handle) {
  shutdown(handle, SHUT_WR);
}

long ReceiveTimeoutMs(int handle) {
  timeval timeout{-1, -1};
  socklen_t length = sizeof timeout;
  if (getsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, &length) != 0) return -1;
  return static_cast<long>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
}

sockaddr_in LocalName(int handle) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

bool HasNoDelay(int handle) {
  int value = 0;
  socklen_t length = sizeof value;
  return getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}

}  // namespace qalnet_test
