// TestSystem.h and SystemSockets.h on POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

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
  // Mode 0500 lets the owner list and enter the folder but not create names in it.
  if (mkdir(path.c_str(), 0500) != 0) return false;
  const std::string probe = path + "/probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Failing to create the probe file is the result wanted here.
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
  // With 0, 1 and 2 open, the listing shows 0, 1, 2 and its own 3: four entries, so 3 is given.
  return count - 1;  // without the listing's own descriptor
}

bool IsInheritable(std::int64_t handle) {
  const int flags = fcntl(static_cast<int>(handle), F_GETFD);
  // For a descriptor that is not open fcntl gives -1, which counts as not inheritable.
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

void* LoadLibraryAt(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here, with a message, and not at its first call;
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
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
  // In a fork's child this is 0, as fork returned it there.
  pid_t pid = -1;
  int out = -1;     // the program's standard output, or what a fork reports
  int err = -1;     // the program's standard error (-1 for a fork)
  int tell = -1;    // a fork's lines from the parent: the parent's end
  int heard = -1;   // and the fork's end
  int report = -1;  // the fork's end of `out`
  // Once set, the system may give the process ID to another process, so no signal may be sent to
  // it any more.
  bool reaped = false;
  // Wait also stores -1 here to remember that it killed the process on time-out.
  int status = 0;  // the wait status, once reaped
  int endSignal = 0;
  // Only what ReadLine has not yet taken: each line it gives is erased from here.
  std::string outText;
  std::string errText;
  std::string heardText;
};

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Never negative, because poll takes a negative time-out as waiting without end.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The first line of `text`, taken out of it, after reading `fd` until one is
// there, its end, or `timeoutMs`; "" when no whole line came.
std::string TakeLine(int fd, std::string& text, int timeoutMs) {
  // One deadline for the whole line, however many pieces it arrives in. A line already in `text`
  // is given without reading.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (text.find('\n') == std::string::npos &&
         ReadAvailable(fd, text, MillisecondsLeft(deadline))) {
  }
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return "";
  std::string line = text.substr(0, end);
  // Of "ab\ncd" this gives "ab" and leaves "cd" for the next call to complete.
  text.erase(0, end + 1);
  return line;
}

void MakePipe(int ends[2]) {
  // Close-on-exec keeps these ends out of programs started later; a stray copy of a write end
  // would keep the reader from seeing the end of the stream.
  if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
}

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

// Does one read of at most 4096 bytes, so callers loop until it gives false. A closed pipe also
// wakes poll; the read then gives 0, which is reported as false, just like a time-out.
bool ReadAvailable(int fd, std::string& into, int timeoutMs) {
  if (fd < 0) return false;  // a fork has no error pipe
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
  MakePipe(out);
  MakePipe(err);
  MakePipe(in);
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // or the child could write out the parent's buffered output
  _state->pid = fork();
  if (_state->pid < 0) std::abort();
  if (_state->pid == 0) {
    // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive the exec while the
    // original pipe ends close by themselves.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvp(argv[0], argv.data());
    // Reached only when the exec failed; 127 is what a shell gives for a command it cannot find.
    _exit(127);
  }
  // The parent must drop the child's ends, or its own copies of the write ends would keep `out`
  // and `err` from ever reaching their end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  _state->out = out[0];
  _state->err = err[0];
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  // Gives the program the end of its input, also when `input` is empty.
  close(in[1]);
}

// Two pipes, one for each direction: `up` carries Report to ReadLine, `down` carries Tell to
// Heard. There is none for standard error, which the child shares with the parent, so `err` stays
// -1.
Process::Process(const std::function<int(Process&)>& body) : _state(std::make_unique<State>()) {
  int up[2], down[2];
  MakePipe(up);
  MakePipe(down);
  std::fflush(nullptr);
  _state->pid = fork();
  if (_state->pid < 0) std::abort();
  if (_state->pid == 0) {
    close(up[0]);
    // If the child kept this write end, Heard could not see the end of the stream after the parent
    // has closed its own.
    close(down[1]);
    _state->report = up[1];
    _state->heard = down[0];
    _exit(body(*this));  // no exit handlers: they belong to the parent
  }
  close(up[1]);
  close(down[0]);
  _state->out = up[0];
  _state->tell = down[1];
}

Process::~Process() {
  if (_state->pid > 0 && !_state->reaped) {
    kill(_state->pid, SIGKILL);
    // Collects the killed child, so that no zombie stays behind.
    waitpid(_state->pid, nullptr, 0);
  }
  for (int fd : {_state->out, _state->err, _state->tell}) CloseIfOpen(fd);
}

std::string Process::ReadLine(int timeoutMs) {
  return TakeLine(_state->out, _state->outText, timeoutMs);
}

std::string Process::ReadErrorLine(int timeoutMs) {
  return TakeLine(_state->err, _state->errText, timeoutMs);
}

bool Process::HasEnded() {
  if (_state->reaped) return true;
  int status = 0;
  // With WNOHANG this gives 0 while the child runs. A status can be collected only once, so it is
  // stored for Wait.
  if (waitpid(_state->pid, &status, WNOHANG) != _state->pid) return false;
  _state->reaped = true;
  _state->status = status;
  return true;
}

bool Process::ReadErrorToEnd(int timeoutMs) {
  if (_state->err < 0) return false;  // a fork has no error pipe
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd entry{_state->err, POLLIN, 0};
    const int ready = poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means that the deadline passed with the stream still open.
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(_state->err, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    _state->errText.append(buffer, static_cast<std::size_t>(n));
  }
}

// Keeps reading while it waits, because a child that fills a pipe nobody empties would block and
// not end. It first reads until both pipes are quiet, then alternates between asking for the end
// and short reads, and last empties the pipes.
int Process::Wait(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!_state->reaped && (ReadAvailable(_state->out, _state->outText, 100) ||
                             ReadAvailable(_state->err, _state->errText, 100))) {
    if (Clock::now() > deadline) break;
  }
  while (!HasEnded()) {
    if (Clock::now() > deadline) {
      kill(_state->pid, SIGKILL);
      waitpid(_state->pid, nullptr, 0);
      _state->reaped = true;
      _state->status = -1;
      return -1;
    }
    const bool read = ReadAvailable(_state->out, _state->outText, 5);
    if (!ReadAvailable(_state->err, _state->errText, read ? 0 : 5)) {
      // Closed pipes make both reads return at once; without this pause the loop would spin until
      // the process ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // What it wrote just before it ended is still in the pipes.
  while (ReadAvailable(_state->out, _state->outText, 0) ||
         ReadAvailable(_state->err, _state->errText, 0)) {
  }
  const int status = _state->status;
  // A Wait after one that timed out gives -1 again.
  if (status == -1) return -1;
  _state->endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // Signal 15 gives 143 and signal 9 gives 137, while a plain exit with 3 gives 3.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Process::RequestStop() {
  if (!_state->reaped) kill(_state->pid, SIGTERM);
}

void Process::Interrupt() {
  if (!_state->reaped) kill(_state->pid, SIGINT);
}

void Process::Kill() {
  // Does not collect the process: HasEnded, Wait or the destructor still has to.
  Signal(SIGKILL);
}

void Process::Signal(int signal) {
  if (!_state->reaped) kill(_state->pid, signal);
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

int Process::EndSignal() const {
  return _state->endSignal;
}

void Process::Report(const std::string& line) {
  // The newline is what TakeLine looks for on the other side. A `line` with a newline inside would
  // arrive as two, and an empty one looks like a time-out.
  const std::string text = line + "\n";
  (void)!write(_state->report, text.data(), text.size());
}

void Process::Tell(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(_state->tell, text.data(), text.size());
}

std::string Process::Heard(int timeoutMs) {
  return TakeLine(_state->heard, _state->heardText, timeoutMs);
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
    // An accepted socket does not take over close-on-exec from the listening one, so the flag is
    // asked for again.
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
  // The peer's close and a socket error count as readable too, since a receive would then return
  // at once.
  return ready > 0;
}

long SendSome(int handle, const char* data, std::size_t count) {
  ssize_t n;
  do {
    // On a broken connection MSG_NOSIGNAL gives EPIPE as the error, where the signal would end the
    // test program.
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

int QueuedBytes(int handle) {
  int count = 0;
  return ioctl(handle, FIONREAD, &count) == 0 ? count : -1;
}

long ReceiveTimeoutMs(int handle) {
  timeval timeout{-1, -1};
  socklen_t length = sizeof timeout;
  if (getsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, &length) != 0) return -1;
  // 2 seconds and 500000 microseconds give 2000 + 500 = 2500.
  return static_cast<long>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
}

sockaddr_in LocalName(int handle) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

sockaddr_in PeerName(int handle) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

bool HasNoDelay(int handle) {
  int value = 0;
  socklen_t length = sizeof value;
  return getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}

int KillProcessesWithArgument(const std::string& marker) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Keeps only names that are numbers throughout: "123" passes, "self" and "12ab" do not. This
    // process is left out, so it cannot kill itself.
    if (*end != '\0' || end == entry->d_name || pid == static_cast<long>(getpid())) continue;
    const int fd =
        open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    // The process may have ended since the folder was listed.
    if (fd < 0) continue;
    std::string arguments;
    while (ReadAvailable(fd, arguments, 0)) {
    }
    close(fd);
    // One argument after another, each ended by a null byte (a zombie has none).
    if (("\0" + arguments).find(std::string(1, '\0') + marker + '\0') == std::string::npos)
      continue;
    // Counts only the processes that the signal could be sent to.
    if (kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace qalnet_test
