// Starting a host where it cannot start, and starting it very many times.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "OZMSocketConnector.h"
#include "SocketTestPeer.h"
#include "SystemSockets.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURQALNETClientSocket.h"
#include "ZURQALNETSocket.h"

using Peer = ZURQALNETSocketTestPeer;
using qalnet_test::HrText;
using qalnet_test::ProfileDir;

namespace {

// POSIX only: each start runs in a fork of the test process, which Windows
// does not have, under a descriptor limit (RLIMIT_NOFILE), which it does not
// have either.
#if !defined(_WIN32)
using qalnet_test::HeldPort;
using qalnet_test::Process;
using qalnet_test::TempDir;

// Lowers this process's descriptor limit so that no new descriptor can be
// made; false when the system does not enforce it here.
bool LeaveNoDescriptor() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = 0;  // the hard limit stays: some runtimes refuse to change it
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return true;
  close(probe);
  return false;
}

TEST(SetupFaultTest, ConnectThatCannotStartFailsAndLeavesNothing) {
  ProfileDir profile;
  TempDir parent;
  TempDir readOnly;
  ASSERT_EQ(0, chmod(readOnly.Path().c_str(), 0500));
  const std::vector<std::unique_ptr<HeldPort>> taken = qalnet_test::HoldConsecutivePorts(4);
  ASSERT_EQ(4u, taken.size()) << "no run of four free ports";

  struct Case {
    const char* name;
    std::int32_t first;
    std::int32_t last;
    std::string folder;
    bool noDescriptor;
  };
  std::vector<Case> cases = {
      {"missing folder", 0, 0, parent.File("missing"), false},
      {"every port of the range taken", taken.front()->Port(), taken.back()->Port(), "", false},
      {"ports above 65535", 65536, 70000, "", false},
      {"no descriptor can be made", 0, 0, "", true},
  };
  if (geteuid() != 0) cases.push_back({"read-only folder", 0, 0, readOnly.Path(), false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each start runs in a child process: the descriptor limit stays there,
    // and a Connect that wrongly waits for a client is killed, not waited for.
    Process child([&c](Process& self) {
      // The objects are made before the limit: a sanitizer's runtime may
      // need a descriptor of its own when it first checks a class.
      ZURQALNETSocket server;
      server.Initialize(c.first, c.last);
      { OZMSocketConnector unused(0, 1, 2); }
      rlimit saved{};
      getrlimit(RLIMIT_NOFILE, &saved);
      if (c.noDescriptor && !LeaveNoDescriptor()) {
        self.Report("limit not enforced");
        return 0;
      }
      const std::size_t before = c.noDescriptor ? 0 : qalnet_test::OpenDescriptorCount();
      const HRESULT result = server.Connect("", c.folder.c_str());
      if (c.noDescriptor) setrlimit(RLIMIT_NOFILE, &saved);  // for the rest, as before
      // Under the limit no descriptor can be made, nor counted.
      const std::size_t after = c.noDescriptor ? before : qalnet_test::OpenDescriptorCount();
      self.Report(
          HrText(result) +
          (Peer::Connector(server) == nullptr ? " without connector, " : " with connector, ") +
          std::to_string(after - before) + " descriptors more");
      return 0;
    });
    const std::string report = child.ReadLine();
    if (report == "limit not enforced") {
      std::printf("[  NOTE    ] %s: the descriptor limit is not enforced here\n", c.name);
    } else {
      EXPECT_EQ(HrText(E_FAIL) + " without connector, 0 descriptors more", report)
          << (report.empty() ? "Connect did not return" : "");
    }
    EXPECT_EQ(0, child.Wait()) << "no crash";
    EXPECT_TRUE(profile.Entries().empty());
    EXPECT_TRUE(parent.Entries().empty());
    EXPECT_TRUE(readOnly.Entries().empty());
  }
}

#endif  // !_WIN32

TEST(SetupFaultTest, ThousandCyclesLeaveNoDescriptorAndNoFile) {
  ProfileDir profile;
  const std::string portFile = profile.File("tarvex.port");
  const std::size_t before = qalnet_test::OpenDescriptorCount();
  // The server is counted after it is gone: it keeps one wake-up handle
  // for its waits while it lives, and nothing of any cycle.
  {
    ZURQALNETSocket server;
    server.Initialize(0, 0);

    for (int cycle = 0; cycle < 1000; ++cycle) {
      bool answered = false;
      std::thread engine([&portFile, &answered] {
        ZURQALNETClientSocket client(portFile.c_str());
        // Until Connect has published its port.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (FAILED(client.OpenConnection()) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        OZMUnicodeString reply;
        answered = client.IsSocketOpen() == 1 && SUCCEEDED(client.Write("<ping/>")) &&
                   SUCCEEDED(client.Read(reply)) && reply.GetUTF8() == "<response>pong</response>";
        client.CloseConnection();
      });
      const HRESULT connected = server.Connect("", "");
      OZMUnicodeString request;
      const HRESULT read = SUCCEEDED(connected) ? server.Read(request) : E_FAIL;
      const HRESULT wrote = SUCCEEDED(read) ? server.Write("<response>pong</response>") : E_FAIL;
      engine.join();
      // The server ends each connection with a reset, so that the cycles do not
      // leave a thousand connections waiting out TIME_WAIT for the system's
      // connection table (which every accept's peer check reads) to carry.
      if (OZMSockets* client = Peer::Client(server)) {
        const linger reset{1, 0};
        setsockopt(client->GetHandler(), SOL_SOCKET, SO_LINGER,
                   reinterpret_cast<const char*>(&reset), sizeof reset);
      }
      server.Close();
      if (FAILED(connected) || FAILED(read) || FAILED(wrote) || !answered ||
          request.GetUTF8() != "<ping/>") {
        ADD_FAILURE() << "cycle " << cycle << ": Connect " << HrText(connected) << ", Read "
                      << HrText(read) << ", Write " << HrText(wrote) << ", reply "
                      << (answered ? "came" : "missing");
        break;
      }
    }
  }
  EXPECT_EQ(before, qalnet_test::OpenDescriptorCount());
  EXPECT_TRUE(profile.Entries().empty());
}

}  // namespace
