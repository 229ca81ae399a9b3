// EngineStranger.h on POSIX systems: a child process that becomes the user
// "nobody" and listens. Forked without exec, it makes only system calls
// that are safe in the child of a process with threads.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "EngineStranger.h"
#include "KeptChildren.h"

namespace qalnet_tool {
namespace {

const char kUser[] = "nobody";
// The connections it reads at once; more wait in the listen queue.
constexpr int kMostClients = 16;
// How long the parent waits for it to listen (milliseconds).
constexpr int kListenWithin = 3000;

// The first thing the child writes to the report pipe: the step that failed
// (kListening: none) with its errno, or the port it listens on.
enum Step : std::int32_t { kListening, kUserChange, kSocket, kBind, kListen, kName };
struct Ready {
  std::int32_t step;
  std::int32_t error;
  std::uint16_t port;
};

const char* StepText(std::int32_t step) {
  switch (step) {
    case kUserChange:
      return "could not become the user";
    case kSocket:
      return "no socket";
    case kBind:
      return "could not bind to 127.0.0.1";
    case kListen:
      return "could not listen";
    default:
      return "could not name its port";
  }
}

// Writes all `size` bytes of `data` to `fd`; in the child.
void WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t count = write(fd, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) _exit(1);
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
}

[[noreturn]] void Report(int report, std::int32_t step) {
  const Ready ready = {step, errno, 0};
  WriteAll(report, &ready, sizeof ready);
  _exit(1);
}

// A listening socket at 127.0.0.1 on a port the system picks; its port is
// reported.
int Listen(int report) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) Report(report, kSocket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    Report(report, kBind);
  if (listen(listener, kMostClients) != 0) Report(report, kListen);
  socklen_t length = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    Report(report, kName);
  const Ready ready = {kListening, 0, ntohs(address.sin_port)};
  WriteAll(report, &ready, sizeof ready);
  return listener;
}

// The child: becomes the user, listens, and passes on to `report` every
// byte its clients send, until `lifeline` closes. Descriptors up to `most`
// other than those two are closed first (the parent's sockets, its
// standard streams).
[[noreturn]] void Serve(int report, int lifeline, int most, uid_t uid, gid_t gid) {
  for (int fd = 0; fd < most; ++fd)
    if (fd != report && fd != lifeline) close(fd);
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
    Report(report, kUserChange);
  pollfd watched[2 + kMostClients];
  watched[0] = {lifeline, POLLIN, 0};
  watched[1] = {Listen(report), POLLIN, 0};
  nfds_t count = 2;
  char buffer[4096];
  for (;;) {
    if (poll(watched, count, -1) < 0) continue;
    if (watched[0].revents != 0) _exit(0);  // the parent closed it, or ended
    for (nfds_t i = count; i-- > 2;) {
      if (watched[i].revents == 0) continue;
      const ssize_t received = read(watched[i].fd, buffer, sizeof buffer);
      if (received > 0) {
        WriteAll(report, buffer, static_cast<std::size_t>(received));
      } else if (received == 0 || errno != EINTR) {
        close(watched[i].fd);
        watched[i] = watched[--count];
      }
    }
    if ((watched[1].revents & POLLIN) != 0) {
      const int client = accept(watched[1].fd, nullptr, nullptr);
      if (client >= 0 && count < 2 + kMostClients)
        watched[count++] = {client, POLLIN, 0};
      else if (client >= 0)
        close(client);
    }
  }
}

// Reads the child's Ready from `fd` within kListenWithin; false when none came.
bool ReadReady(int fd, Ready& ready) {
  std::size_t got = 0;
  char* bytes = reinterpret_cast<char*>(&ready);
  while (got < sizeof ready) {
    pollfd readable = {fd, POLLIN, 0};
    if (poll(&readable, 1, kListenWithin) <= 0) return false;
    const ssize_t count = read(fd, bytes + got, sizeof ready - got);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    got += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

Stranger::~Stranger() {
  Stop();
}

bool Stranger::Start(std::string& why) {
  if (geteuid() != 0) {
    why = "the test runs as user " + std::to_string(geteuid()) +
          ", not as root, and cannot start a program as another user";
    return false;
  }
  passwd entry{};
  passwd* found = nullptr;
  char names[4096];
  if (getpwnam_r(kUser, &entry, names, sizeof names, &found) != 0 || found == nullptr) {
    why = std::string("no user ") + kUser + " to start another user's program as";
    return false;
  }
  rlimit limit{};
  const int most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                       ? static_cast<int>(limit.rlim_cur)
                       : 65536;
  int report[2];
  int lifeline[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    why = std::string("no pipe for another user's program: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    why = std::string("no pipe for another user's program: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) Serve(report[1], lifeline[0], most, found->pw_uid, found->pw_gid);
  close(report[1]);
  close(lifeline[0]);
  _report = report[0];
  _lifeline = lifeline[1];
  if (pid < 0) {
    why = std::string("could not start another user's program: ") + std::strerror(errno);
    Stop();
    return false;
  }
  _pid = pid;
  KeepChild(pid);
  Ready ready{};
  if (!ReadReady(_report, ready) || ready.step != kListening) {
    why = std::string("another user's program (") + kUser + ") did not listen: " +
          (ready.step != kListening
               ? std::string(StepText(ready.step)) + ": " + std::strerror(ready.error)
               : "it said nothing");
    Stop();
    return false;
  }
  _port = ready.port;
  return true;
}

std::string Stranger::Stop() {
  if (_lifeline >= 0) close(_lifeline);
  _lifeline = -1;
  if (_pid > 0) {
    // It may be writing to a full pipe: killed, not waited for.
    kill(static_cast<pid_t>(_pid), SIGKILL);
    while (waitpid(static_cast<pid_t>(_pid), nullptr, 0) < 0 && errno == EINTR) {
    }
    ReleaseChild(static_cast<pid_t>(_pid));
    _pid = -1;
  }
  std::string received;
  if (_report < 0) return received;
  // Its end of the pipe is closed with it: what is left is read to the end.
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(_report, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    const std::size_t room = kMostKept - std::min(kMostKept, received.size());
    received.append(buffer, std::min(room, static_cast<std::size_t>(count)));
  }
  close(_report);
  _report = -1;
  return received;
}

}  // namespace qalnet_tool
