// EngineProcess.h on POSIX systems: posix_spawnp into a process group of its
// own, the engine's orphans ended too (on Linux, where this process adopts
// them as a child subreaper).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "EngineProcess.h"
#include "KeptChildren.h"

extern char** environ;

namespace qalnet_tool {

struct EngineProcess::State {
  pid_t pid = -1;
  int output = -1;
  // Reaping the engine and ending what it left, against a Kill from another
  // thread (a stop request): no ID is signalled after it is free again.
  std::mutex reaping;
  bool ended = false;  // reaped
  int status = 0;      // once reaped: the exit status, or 128 + the signal

  // Reaps the engine once it has ended (with `wait`, waiting for that),
  // then ends what it left; true when it is reaped, now or before.
  bool Reap(bool wait);
};

namespace {

// The children that are not the engine's (KeepChild), under their lock.
std::mutex g_keptLock;
std::vector<pid_t> g_kept;

bool IsKept(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_keptLock);
  return std::find(g_kept.begin(), g_kept.end(), pid) != g_kept.end();
}

// This process's environment with `variables` set over it.
std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const bool replaced =
        std::any_of(variables.begin(), variables.end(), [entry](const auto& variable) {
          return std::strncmp(*entry, variable.first.c_str(), variable.first.size()) == 0 &&
                 (*entry)[variable.first.size()] == '=';
        });
    if (!replaced) entries.emplace_back(*entry);
  }
  for (const auto& variable : variables) entries.push_back(variable.first + "=" + variable.second);
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// How often a read of the engine's output looks whether the engine has
// ended (milliseconds).
constexpr int kEndCheck = 10;

int Milliseconds(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1000)));
}

// This process adopts the orphans of its descendants (Linux's child
// subreaper), so that what the engine leaves running stays within reach.
void AdoptOrphans() {
#if defined(__linux__)
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);  // without it they go to init, out of reach
#endif
}

#if defined(__linux__)
struct Child {
  pid_t pid;
  bool ended;  // a zombie, waiting to be reaped
};

// The processes whose parent is this process, from /proc/PID/stat.
std::vector<Child> Children() {
  std::vector<Child> children;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return children;
  const long self = static_cast<long>(getpid());
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t count = read(fd, text, sizeof text - 1);
    close(fd);
    if (count <= 0) continue;
    text[count] = '\0';
    // "PID (NAME) STATE PARENT ...", where the name may hold ")" too.
    const char* afterName = std::strrchr(text, ')');
    char state = 0;
    long parent = 0;
    if (afterName != nullptr && std::sscanf(afterName + 1, " %c %ld", &state, &parent) == 2 &&
        parent == self)
      children.push_back({static_cast<pid_t>(pid), state == 'Z' || state == 'X'});
  }
  closedir(dir);
  return children;
}
#endif

// Ends what the engine left running outside its process group. On Linux
// every child of this process is the engine's or an orphan of its processes
// (AdoptOrphans): each is killed, round by round as their own orphans come,
// until two rounds in a row find none running (an orphan comes before its
// parent shows as ended, so the second round sees what the first missed);
// with `reap`, the ended ones are reaped too, and none may be left. Other
// systems give no way to find them.
void EndOrphans(bool reap) {
#if defined(__linux__)
  // A process that a kill does not end (stuck in the kernel) is given up on.
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(2);
  bool wasClean = false;
  while (Clock::now() < giveUp) {
    bool clean = true;
    for (const Child& child : Children()) {
      if (IsKept(child.pid)) continue;
      if (!child.ended) {
        // One that may not be killed (another user's) is not waited for.
        if (kill(child.pid, SIGKILL) == 0 || errno != EPERM) clean = false;
      } else if (reap && waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
        clean = false;
      }
    }
    if (clean && wasClean) return;
    if (!clean) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    wasClean = clean;
  }
#else
  (void)reap;
#endif
}

// A pipe holding `input` and then its end: the read end in `readEnd`; false
// with `error` set when there is none or the input does not fit.
bool InputPipe(const std::string& input, int& readEnd, std::string& error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    error = std::string("no pipe for its input: ") + std::strerror(errno);
    return false;
  }
  // Never blocks: what does not fit fails instead.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t count = write(ends[1], input.data() + written, input.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      error = std::string("no room for its input in a pipe: ") + std::strerror(errno);
      close(ends[0]);
      close(ends[1]);
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  close(ends[1]);
  readEnd = ends[0];
  return true;
}

}  // namespace

void KeepChild(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_keptLock);
  g_kept.push_back(pid);
}

void ReleaseChild(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_keptLock);
  g_kept.erase(std::remove(g_kept.begin(), g_kept.end(), pid), g_kept.end());
}

bool EngineProcess::State::Reap(bool wait) {
  std::lock_guard<std::mutex> lock(reaping);
  if (ended) return true;
  siginfo_t info{};
  if (!wait && (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                info.si_pid != pid))
    return false;
  // Not reaped yet: its group's ID cannot be taken by another group while
  // what it left running there is killed.
  kill(-pid, SIGKILL);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  ended = true;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  EndOrphans(true);
  return true;
}

EngineProcess::~EngineProcess() {
  if (_state == nullptr) return;
  if (_state->pid > 0) {
    Kill();
    _state->Reap(true);
  }
  if (_state->output >= 0) close(_state->output);
  delete _state;
}

bool EngineProcess::Start(const std::vector<std::string>& command,
                          const std::vector<std::pair<std::string, std::string>>& variables,
                          const std::string& input, std::string& error) {
  if (_state != nullptr || command.empty()) {
    error = "no command";
    return false;
  }
  _state = new State;
  int inputEnd = -1;
  if (!InputPipe(input, inputEnd, error)) return false;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = std::string("no pipe for its output: ") + std::strerror(errno);
    close(inputEnd);
    return false;
  }
  AdoptOrphans();
  std::vector<std::string> arguments = command;
  std::vector<std::string> environment = Environment(variables);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);

  // The engine gets the signals as a program does when a shell starts it:
  // none blocked, SIGPIPE not ignored; and a process group of its own.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, inputEnd, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const int spawned =
      posix_spawnp(&_state->pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeEnds[1]);
  close(inputEnd);
  _state->output = pipeEnds[0];
  if (spawned != 0) {
    _state->pid = -1;
    error = "could not start " + command.front() + ": " + std::strerror(spawned);
    return false;
  }
  return true;
}

bool EngineProcess::ReadOutput(std::string& output, Clock::time_point deadline, std::size_t limit) {
  if (_state == nullptr || _state->output < 0) return true;
  char buffer[4096];
  bool ended = false;
  while (Clock::now() < deadline) {
    // Once the engine has ended, and what it left with it, the pipe holds
    // the rest of what they wrote; a writer that is still there (one that
    // could not be found) is not waited for.
    if (!ended) ended = _state->Reap(false);
    pollfd ready = {_state->output, POLLIN, 0};
    const int polled = poll(&ready, 1, ended ? 0 : std::min(Milliseconds(deadline), kEndCheck));
    if (polled == 0 && ended) return true;
    if (polled <= 0) continue;
    const ssize_t count = read(_state->output, buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return true;
    }
    const std::size_t room = limit > output.size() ? limit - output.size() : 0;
    output.append(buffer, std::min(room, static_cast<std::size_t>(count)));
  }
  return false;
}

bool EngineProcess::Wait(int& status, Clock::time_point deadline) {
  if (_state == nullptr || _state->pid <= 0) return false;
  while (!_state->Reap(false)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  status = _state->status;
  return true;
}

void EngineProcess::Kill() {
  if (_state == nullptr || _state->pid <= 0) return;
  std::lock_guard<std::mutex> lock(_state->reaping);
  if (_state->ended) return;
  kill(-_state->pid, SIGKILL);
  kill(_state->pid, SIGKILL);
  EndOrphans(false);
}

}  // namespace qalnet_tool
