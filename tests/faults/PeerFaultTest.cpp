// Processes that die: a client killed in the middle of a request, and a host
// killed while it waits, leaving its files behind.
//
// POSIX only: the process that dies is a fork of the test process, which
// Windows does not have.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "RawSocket.h"
#include "ServerFixture.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURQALNETClientSocket.h"
#include "ZURQALNETSocket.h"

using qalnet_test::HeldPort;
using qalnet_test::Process;
using qalnet_test::ProfileDir;
using qalnet_test::RawSocket;
using qalnet_test::ReadFileText;
using qalnet_test::TraceCapture;
using qalnet_test::WaitForFileText;
using qalnet_test::WaitForPortFile;

namespace {

// A request and its reply over a client that Listen takes.
void ExpectListenTakesAWorkingClient(ZURQALNETSocket& server) {
  const auto port = static_cast<std::uint16_t>(server.GetConnectionIdentifier());
  RawSocket next;
  HRESULT listened = E_FAIL;
  std::thread host([&] { listened = server.Listen(); });
  const bool connected = next.Connect(port);
  host.join();
  ASSERT_TRUE(connected);
  ASSERT_HR(S_OK, listened);
  ASSERT_TRUE(next.SendAll("<ping/>"));
  OZMUnicodeString request;
  ASSERT_HR(S_OK, server.Read(request));
  EXPECT_EQ("<ping/>", request.GetUTF8());
  ASSERT_HR(S_OK, server.Write("<response>pong</response>"));
  EXPECT_EQ("<response>pong</response>", next.ReceiveUntil("</response>"));
}

TEST(PeerFaultTest, ClientKilledMidRequestFailsReadPromptlyAndTheNextClientIsServed) {
  struct Case {
    const char* name;
    bool unreadReply;  // the killed client leaves bytes unread: the system resets the connection
    int error;         // what the receive failed with, as the trace shows it
  };
  for (const Case& c : {Case{"closed by the system", false, OZMSOCK_E_PEER_CLOSED},
                        Case{"reset by the system", true, ECONNRESET}}) {
    SCOPED_TRACE(c.name);
    ProfileDir profile;
    const std::string portFile = profile.File("tarvex.port");
    ZURQALNETSocket server;
    server.Initialize(0, 0);

    Process peer([&portFile](Process& self) {
      const std::uint16_t port = WaitForPortFile(portFile);
      RawSocket socket;
      if (port == 0 || !socket.Connect(port) || !socket.SendAll("<request text=\"half of i"))
        return 1;
      self.Report("sent");
      for (;;) pause();
    });
    HRESULT connected = E_FAIL;
    std::thread host([&] { connected = server.Connect("", ""); });
    const std::string report = peer.ReadLine();
    if (report != "sent") {
      RawSocket release;  // lets a Connect that still waits return
      release.Connect(WaitForPortFile(portFile));
    }
    host.join();
    ASSERT_EQ("sent", report);
    ASSERT_HR(S_OK, connected);
    if (c.unreadReply) {
      ASSERT_HR(S_OK, server.Write("<response>never read</response>"));
    }

    // The kill comes while Read waits for the rest of the request.
    std::thread killer([&peer] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      peer.Kill();
    });
    OZMUnicodeString request("left from before");
    TraceCapture trace("ZURQALNETDetails");
    const auto start = std::chrono::steady_clock::now();
    const HRESULT read = server.Read(request);
    const auto waited = std::chrono::steady_clock::now() - start;
    killer.join();
    const std::vector<std::string>& lines = trace.Lines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     " Receive : Failed in Server Socket Read : Error " +
                                         std::to_string(c.error)));
    EXPECT_HR(E_FAIL, read);
    EXPECT_TRUE(request.IsEmpty());
    // A hang guard, far below the 15 s that Read waits per receive.
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(128 + SIGKILL, peer.Wait());
    EXPECT_EQ(SIGKILL, peer.EndSignal());

    ExpectListenTakesAWorkingClient(server);
    server.Close();
    EXPECT_TRUE(profile.Entries().empty());
  }
}

TEST(PeerFaultTest, KilledHostLeavesFilesNamingAClosedPortUntilTheNextHostReplacesThem) {
  ProfileDir profile;
  const std::string portFile = profile.File("tarvex.port");
  const std::string processIdFile = profile.File("tarvex.processid");

  // A host in a process of its own, killed while Connect waits for a client.
  Process host([](Process&) {
    ZURQALNETSocket server;
    server.Initialize(0, 0);
    server.Connect("", "");
    return 1;
  });
  const std::string hostPid = std::to_string(host.Id());
  ASSERT_TRUE(WaitForFileText(processIdFile, hostPid));
  const std::string stalePort = ReadFileText(portFile);
  host.Kill();
  ASSERT_EQ(128 + SIGKILL, host.Wait());
  ASSERT_EQ(SIGKILL, host.EndSignal());
  EXPECT_EQ(stalePort, ReadFileText(portFile));
  EXPECT_EQ(hostPid, ReadFileText(processIdFile));

  ZURQALNETClientSocket client(portFile.c_str());
  EXPECT_HR(E_FAIL, client.OpenConnection());
  EXPECT_EQ(0, client.IsSocketOpen());
#ifdef QALNET_CLIENT_TOOL
  Process tool({QALNET_CLIENT_TOOL, "--port-file", portFile, "<ping/>"});
  EXPECT_EQ(1, tool.Wait());
  EXPECT_EQ("qalnet-client: nothing listening on port " + stalePort + " (from " + portFile + ")\n",
            tool.Err());
  EXPECT_EQ("", tool.Out());
#endif

  // The old port is held here, so the next host's port is sure to differ.
  HeldPort old(static_cast<std::uint16_t>(std::atoi(stalePort.c_str())));
  ZURQALNETSocket server;
  server.Initialize(0, 0);
  HRESULT connected = E_FAIL;
  std::thread next([&] { connected = server.Connect("", ""); });
  // The process-ID file is written after the port file.
  const bool published = WaitForFileText(processIdFile, std::to_string(getpid()));
  const std::string newPort = ReadFileText(portFile);
  RawSocket engine;
  const bool reached = engine.Connect(static_cast<std::uint16_t>(std::atoi(newPort.c_str())));
  next.join();
  ASSERT_TRUE(published);
  ASSERT_TRUE(reached);
  ASSERT_HR(S_OK, connected);
  EXPECT_EQ(std::to_string(server.GetConnectionIdentifier()), newPort);
  EXPECT_NE(stalePort, newPort);
  EXPECT_HR(S_OK, client.OpenConnection()) << "the port file leads to the new host";
  client.CloseConnection();
  server.Close();
  EXPECT_TRUE(profile.Entries().empty());
}

}  // namespace
#endif  // !_WIN32
