#include "FaultSupport.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "SystemSockets.h"
#include "TempDir.h"
#include "TestSystem.h"

namespace qalnet_test {

using Clock = std::chrono::steady_clock;

#if !defined(_WIN32)
namespace {

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// waitpid with a time-out: the status, or -1 when `pid` is still running.
int WaitWithTimeout(pid_t pid, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

Child::Child(const std::function<int(Child&)>& body) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) std::abort();
  std::fflush(nullptr);  // or the child's end could write out the parent's buffered output
  _pid = fork();
  if (_pid < 0) std::abort();
  if (_pid == 0) {
    close(report[0]);
    _reportFd = report[1];
    _exit(body(*this));  // no exit handlers: they belong to the parent
  }
  close(report[1]);
  _reportFd = report[0];
}

Child::~Child() {
  if (!_reaped) {
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
  }
  close(_reportFd);
}

void Child::Report(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(_reportFd, text.data(), text.size());
}

std::string Child::WaitReport(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (_reported.find('\n') == std::string::npos &&
         ReadAvailable(_reportFd, _reported, MillisecondsLeft(deadline))) {
  }
  const std::size_t end = _reported.find('\n');
  if (end == std::string::npos) return "";
  std::string line = _reported.substr(0, end);
  _reported.erase(0, end + 1);
  return line;
}

void Child::Kill(int signal) {
  if (!_reaped) kill(_pid, signal);
}

int Child::Wait(int timeoutMs) {
  if (_reaped) return -1;
  int status = WaitWithTimeout(_pid, timeoutMs);
  if (status == -1) {
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
  }
  _reaped = true;
  return status;
}

bool KilledBy(int status, int signal) {
  return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

bool ExitedWith(int status, int code) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}
#endif  // !_WIN32

HeldPort::HeldPort(std::uint16_t port) {
  _fd = NewSocket(AF_INET);
  if (_fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(_fd, 1) != 0) {
    CloseSocket(_fd);
    _fd = -1;
    return;
  }
  _port = ntohs(LocalName(_fd).sin_port);
}

HeldPort::~HeldPort() {
  CloseSocket(_fd);
}

std::vector<std::unique_ptr<HeldPort>> HoldConsecutivePorts(int count) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::vector<std::unique_ptr<HeldPort>> ports;
    ports.push_back(std::make_unique<HeldPort>(0));
    if (!ports[0]->Held()) continue;
    const int first = ports[0]->Port();
    if (first + count - 1 > 65535) continue;
    for (int k = 1; k < count; ++k) {
      ports.push_back(std::make_unique<HeldPort>(static_cast<std::uint16_t>(first + k)));
      if (!ports.back()->Held()) break;
    }
    if (static_cast<int>(ports.size()) == count && ports.back()->Held()) return ports;
  }
  return {};
}

#if !defined(_WIN32)
ToolRun RunTool(const std::vector<std::string>& command, int timeoutMs) {
  ToolRun run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && MillisecondsLeft(deadline) > 0) {
    pollfd entries[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(entries, 2, MillisecondsLeft(deadline)) <= 0) continue;
    if (entries[0].revents != 0) outOpen = ReadAvailable(out[0], run.out, 0);
    if (entries[1].revents != 0) errOpen = ReadAvailable(err[0], run.err, 0);
  }
  close(out[0]);
  close(err[0]);
  run.status = WaitWithTimeout(pid, MillisecondsLeft(deadline));
  if (run.status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return run;
}

#endif  // !_WIN32

std::size_t OpenDescriptorCount() {
  const int count = OpenHandleCount();
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ReadFileText(path) != text) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qalnet_test
