// The installed host against crowds of the user's own silent connections:
// a program that holds many and opens a new one for each the host closes,
// one that keeps opening short-lived ones, and a host with few file
// descriptors left. Real clients are served throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RawSocket.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "ToolRuns.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#endif

using qalnet_test::kClient;
using qalnet_test::kHost;
using qalnet_test::Process;
using qalnet_test::RawSocket;
using qalnet_test::StartedHost;
using qalnet_test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

#if !defined(_WIN32)
// Silent connections to one port from a thread of their own: `count` are
// opened at once, and again every `everyMs` (0: one for each that the host
// closes, `count` held at all times); each is closed `holdMs` after it was
// opened (0: held until the host closes it). None sends a byte.
class SilentCrowd {
 public:
  SilentCrowd(int port, int count, int everyMs, int holdMs)
      : _port(port), _count(count), _every(everyMs), _hold(holdMs) {
    _thread = std::thread([this] { Run(); });
  }
  ~SilentCrowd() {
    _stop = true;
    _thread.join();
  }
  SilentCrowd(const SilentCrowd&) = delete;
  SilentCrowd& operator=(const SilentCrowd&) = delete;

  // How many connections it has opened.
  long Opened() const { return _opened.load(); }

 private:
  struct Held {
    int fd;
    Clock::time_point closeAt;
  };

  void Open(std::vector<Held>* held, Clock::time_point now) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      ::close(fd);
      return;
    }
    held->push_back(
        {fd, _hold == 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(_hold)});
    ++_opened;
  }

  void Run() {
    std::vector<Held> held;
    Clock::time_point next = Clock::now();
    while (!_stop) {
      const Clock::time_point now = Clock::now();
      if (_every == 0) {
        while (static_cast<int>(held.size()) < _count) Open(&held, now);
      } else if (now >= next) {
        for (int i = 0; i < _count; ++i) Open(&held, now);
        next += std::chrono::milliseconds(_every);
      }
      std::vector<pollfd> watched;
      for (const Held& one : held) watched.push_back({one.fd, POLLIN, 0});
      ::poll(watched.data(), watched.size(), 5);
      std::vector<Held> kept;
      for (std::size_t i = 0; i < held.size(); ++i) {
        char byte;
        const bool closed =
            watched[i].revents != 0 && ::recv(held[i].fd, &byte, 1, MSG_DONTWAIT) <= 0;
        if (closed || Clock::now() >= held[i].closeAt) {
          ::close(held[i].fd);
        } else {
          kept.push_back(held[i]);
        }
      }
      held.swap(kept);
    }
    for (const Held& one : held) ::close(one.fd);
  }

  const int _port;
  const int _count;
  const int _every;
  const int _hold;
  std::atomic<bool> _stop{false};
  std::atomic<long> _opened{0};
  std::thread _thread;
};

// What real clients got: one qalnet-client (--timeout 2) at a time, each
// with a request of its own.
struct Service {
  int asked = 0;
  int served = 0;
  double worstSeconds = 0;
};

// Runs `clients` clients one after another, `pauseMs` apart, against the
// port file `portFile`.
Service AskOneByOne(const std::string& portFile, int clients, int pauseMs) {
  Service service;
  for (int i = 0; i < clients; ++i) {
    const std::string request = "<request n=\"" + std::to_string(i) + "\"/>";
    const Clock::time_point start = Clock::now();
    Process client({kClient, "--port-file", portFile, "--timeout", "2", request});
    const bool served =
        client.Wait() == 0 && client.Out() == "<response>" + request + "</response>\n";
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ++service.asked;
    service.served += served ? 1 : 0;
    service.worstSeconds = std::max(service.worstSeconds, served ? seconds : 1e9);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return service;
}

// Crowds of silent connections from the user's own program, far more than
// a small waiting room would hold and coming back as fast as the host
// closes them: every client that speaks is served, soon, on a port of a
// range as on one the system chooses.
TEST(CrowdToolTest, SilentCrowdsNeverHoldOffAClientThatSpeaks) {
  struct Case {
    const char* name;
    bool range;
    int count, everyMs, holdMs;
  };
  const Case cases[] = {
      {"60 held, re-opened as closed, range port", true, 60, 0, 0},
      {"200 held, re-opened as closed, system port", false, 200, 0, 0},
      {"12 every 50 ms, each held 1 s, range port", true, 12, 50, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const int first = qalnet_test::UnusedPort();  // a range of one free port and the next ten
    const std::string from = c.range ? std::to_string(first) : "0";
    const std::string to = c.range ? std::to_string(std::min(first + 10, 65535)) : "0";
    StartedHost host = qalnet_test::StartHost({"--range", from, to, "--folder", folder.Path()});
    ASSERT_NE(0, host.port) << host.announcement;
    Service service;
    {
      SilentCrowd crowd(host.port, c.count, c.everyMs, c.holdMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      service = AskOneByOne(folder.File("tarvex.port"), 10, 200);
      EXPECT_GE(crowd.Opened(), c.count);
    }
    EXPECT_EQ(service.asked, service.served);
    EXPECT_LT(service.worstSeconds, 1.5);
    host.process->RequestStop();
    host.process->Wait();
  }
}
#endif

#if defined(__linux__)
// The descriptors process `id` holds open.
int OpenDescriptors(long id) {
  DIR* folder = ::opendir(("/proc/" + std::to_string(id) + "/fd").c_str());
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.';
  ::closedir(folder);
  return count;
}

// The user and system time of process `id` so far, in clock ticks.
long CpuTicks(long id) {
  const std::string stat = qalnet_test::ReadFileText("/proc/" + std::to_string(id) + "/stat");
  std::size_t at = stat.rfind(')');
  for (int field = 2; field < 14 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return -1;
  return std::stol(stat.substr(at + 1)) + std::stol(stat.substr(stat.find(' ', at + 1) + 1));
}

// A host with few descriptors left, all but a few taken by the user's own
// silent connections: each client that speaks is served all the same, one
// silent connection giving way for it. Run out of them, the host says so
// once and does not spin.
TEST(CrowdToolTest, ClientsAreServedWhileSilentSocketsTakeTheLastDescriptors) {
  struct Case {
    const char* name;
    bool lowerAfterStart;  // else started under a limit of 16
  };
  for (const Case& c : {Case{"started with 16", false}, Case{"left 3 free", true}}) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    std::vector<std::string> command{"/bin/sh", "-c",       "ulimit -n 16 && exec \"$0\" \"$@\"",
                                     kHost,     "--range",  "0",
                                     "0",       "--folder", folder.Path()};
    if (c.lowerAfterStart) command.erase(command.begin(), command.begin() + 3);
    Process host(command);
    const int port = qalnet_test::AnnouncedPort(host.ReadLine());
    ASSERT_NE(0, port) << host.Err();
    if (c.lowerAfterStart) {
      const pid_t id = static_cast<pid_t>(host.Id());
      rlimit limit{};
      ASSERT_EQ(0, ::prlimit(id, RLIMIT_NOFILE, nullptr, &limit));
      limit.rlim_cur = static_cast<rlim_t>(OpenDescriptors(host.Id()) + 3);
      ASSERT_EQ(0, ::prlimit(id, RLIMIT_NOFILE, &limit, nullptr));
    }
    std::vector<RawSocket> silent(9);
    for (RawSocket& socket : silent) ASSERT_TRUE(socket.Connect(static_cast<std::uint16_t>(port)));
    const long ticks = CpuTicks(host.Id());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Not a busy loop: a tenth of the second at most.
    EXPECT_LE(CpuTicks(host.Id()) - ticks, ::sysconf(_SC_CLK_TCK) / 10);

    const Service service = AskOneByOne(folder.File("tarvex.port"), 10, 0);
    EXPECT_EQ(10, service.served) << host.Err();
    host.RequestStop();
    host.Wait();
    if (c.lowerAfterStart) {
      EXPECT_NE(std::string::npos, host.Err().find("qalnet-host: out of file descriptors ("))
          << host.Err();
    }
  }
}
#endif

}  // namespace
