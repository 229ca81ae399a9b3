// Accepting the client, replacing it, refusing it, and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "OZMSocketConnector.h"
#include "ServerFixture.h"
#include "SocketTestPeer.h"
#include "SystemSockets.h"
#include "TestSupport.h"
#include "ZURQALNETSocket.h"

using Peer = ZURQALNETSocketTestPeer;
using qalnet_test::FileExists;
using qalnet_test::RawSocket;
using qalnet_test::ServerFixture;
using qalnet_test::TraceCapture;

namespace {

// Takes a server socket through gaining, replacing, refusing and losing a client, and after each
// step compares the trace lines, the connected state and what the client's own end sees. The
// fixture's ConnectClient brings in the first client, and ListenForClient brings another to a
// server that already listens. A TraceCapture stands just ahead of the call under test, so that
// its lines belong to that call alone. The refusal test also swaps the admission policy of
// OZMSocketConnector, which is static and has to be put back afterwards.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  // rfind with start position 0 can match only at index 0, so this tests the beginning of a line
  // without searching the rest. It serves lines whose tail the test cannot know, such as the
  // descriptor of a refused client.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

std::uint16_t LocalPort(const RawSocket& socket) {
  // sin_port is in network byte order, the trace prints host order. Without ntohs a little-endian
  // machine would turn port 2000 (0x07D0) into 53255 (0xD007).
  return ntohs(qalnet_test::LocalName(socket.Fd()).sin_port);
}

TEST_F(ServerFixture, ConnectHoldsTheClient) {
  EXPECT_EQ(0, server.IsConnected());
  RawSocket client;
  TraceCapture trace("ZURQALNETDetails");
  ASSERT_HR(S_OK, ConnectClient(client));
  const std::vector<std::string>& lines = trace.Lines();
  EXPECT_EQ(1, server.IsConnected());

  OZMSockets* accepted = Peer::Client(server);
  ASSERT_NE(nullptr, accepted);
  // Has compares whole lines, so the blank after the closing parenthesis is part of what is
  // checked.
  const std::string acceptedLine =
      "ACCEPTED CLIENT SOCKET:     client PORT = " + std::to_string(LocalPort(client)) +
      "  (fd = " + std::to_string(accepted->GetHandler()) + ") ";
  EXPECT_TRUE(Has(lines, acceptedLine));
  // The last two lines are counted from the end, because the number of trace lines before them is
  // not fixed here.
  EXPECT_EQ("returns 0", lines[lines.size() - 2]);
  EXPECT_EQ("< ZURQALNETSocket::Connect", lines.back());
}

TEST_F(ServerFixture, CloseShutsTheClientDownWithItsAddress) {
  RawSocket client;
  ASSERT_HR(S_OK, ConnectClient(client));
  const std::string port = std::to_string(server.GetConnectionIdentifier());

  TraceCapture trace("ZURQALNETDetails");
  server.Close();
  // The whole trace is compared, so the order counts: the client goes first, nested within Close,
  // then the listening socket, then the two files. The "port(transport protocol port number)" line
  // carries the client's port, while "Socket Port" is the server's own.
  const std::vector<std::string> expected = {
      "> ZURQALNETSocket::Close",
      "> ZURQALNETSocket::ShutdownClient",
      " Closing the client socket: ",
      " ip(Internet network address) = 127.0.0.1",
      " port(transport protocol port number) = " + std::to_string(LocalPort(client)),
      " Socket Port = " + port,
      "< ZURQALNETSocket::ShutdownClient",
      "Closing the server socket  [localhost:" + port + "]. ",
      " Deleting PortFile : " + profile.File("tarvex.port"),
      " Deleting ProcessID File : " + profile.File("tarvex.processid"),
      "< ZURQALNETSocket::Close",
  };
  EXPECT_EQ(expected, trace.Lines());
  EXPECT_EQ(0, server.IsConnected());
  // All bits set is the value for "no client", the same one a new object holds.
  EXPECT_EQ(~std::uint64_t{0}, Peer::ClientHandle(server));
  // Asked at the other end of the connection, so it does not rest on the server's own record of
  // its state.
  EXPECT_TRUE(client.PeerClosed());
  EXPECT_TRUE(profile.Entries().empty());
}

TEST_F(ServerFixture, SecondListenReplacesTheClientWithoutShutdownLines) {
  RawSocket first;
  ASSERT_HR(S_OK, ConnectClient(first));

  // Capturing starts once the first client is in, so the lines below come from the second one's
  // arrival.
  TraceCapture trace("ZURQALNETDetails");
  RawSocket second;
  EXPECT_HR(S_OK, ListenForClient(second));
  const std::vector<std::string>& lines = trace.Lines();
  EXPECT_TRUE(Has(lines, " Delete existing Client Socket, listen for new client..."));
  EXPECT_FALSE(Has(lines, " Closing the client socket: "));
  EXPECT_TRUE(HasPrefix(
      lines, "ACCEPTED CLIENT SOCKET:     client PORT = " + std::to_string(LocalPort(second))));
  EXPECT_TRUE(first.PeerClosed()) << "the replaced client's connection is released";
  EXPECT_EQ(1, server.IsConnected());
}

// Refuses every client, for the length of a test.
class RefuseAll {
 public:
  // What the setter returns is kept and handed back by the destructor, so the refusal ends with
  // the test even when an ASSERT leaves it early.
  RefuseAll() : _previous(OZMSocketConnector::SetAdmissionPolicy(&Refuse)) {}
  ~RefuseAll() { OZMSocketConnector::SetAdmissionPolicy(_previous); }

 private:
  static bool Refuse(std::int32_t) { return false; }
  OZMSocketConnector::AdmissionPolicy _previous;
};

TEST_F(ServerFixture, RefusedClientIsTracedClosedAndNotKept) {
  // In place before the client connects and, being declared first, destroyed last, after the
  // client and the trace.
  RefuseAll refuse;
  RawSocket client;
  TraceCapture trace("ZURQALNETDetails");
  EXPECT_HR(E_FAIL, ConnectClient(client));
  const std::vector<std::string>& lines = trace.Lines();
  EXPECT_TRUE(Has(lines, "Failed in OZMSocketConnector::Accept."));
  // Only the beginning is compared, because the rest is an error text that may differ between
  // systems.
  EXPECT_TRUE(HasPrefix(lines, "  Error: "));
  EXPECT_TRUE(HasPrefix(lines, " => refused client socket:    client PORT = " +
                                   std::to_string(LocalPort(client)) + "  (fd = "));
  EXPECT_TRUE(Has(lines, "Failed in Listen : Server Socket failed while listening. "));
  EXPECT_EQ(0, server.IsConnected());
  EXPECT_TRUE(client.PeerClosed());
  // Still listening, files in place: the host may Listen again or Close.
  EXPECT_NE(nullptr, Peer::Connector(server));
  EXPECT_TRUE(FileExists(profile.File("tarvex.port")));
}

TEST_F(ServerFixture, ConnectWhileListeningIsRefusedAndChangesNothing) {
  RawSocket client;
  ASSERT_HR(S_OK, ConnectClient(client));
  // The address is kept to show below that the refused Connect neither dropped nor replaced the
  // accepted client.
  OZMSockets* held = Peer::Client(server);
  EXPECT_HR(E_FAIL, server.Connect("", ""));
  EXPECT_EQ(held, Peer::Client(server));
  EXPECT_EQ(1, server.IsConnected());
  EXPECT_TRUE(FileExists(profile.File("tarvex.port")));
}

TEST(ZURQALNETSocketCloseTest, CloseOnNewObjectOnlyTracesTheDeletionsEveryTime) {
  ZURQALNETSocket server;
  // The second round shows that Close leaves the object in a state where closing it again gives
  // the same lines.
  for (int round = 0; round < 2; ++round) {
    TraceCapture trace("ZURQALNETDetails");
    server.Close();
    // With no client and no listening socket their closing lines are missing. The deletion lines
    // still come, with nothing after the colon, because a default-built server has no file paths.
    EXPECT_EQ(
        (std::vector<std::string>{"> ZURQALNETSocket::Close", "> ZURQALNETSocket::ShutdownClient",
                                  "< ZURQALNETSocket::ShutdownClient", " Deleting PortFile : ",
                                  " Deleting ProcessID File : ", "< ZURQALNETSocket::Close"}),
        trace.Lines())
        << "round " << round;
  }
}

TEST(ZURQALNETSocketCloseTest, ListenWithoutListeningSocketFails) {
  ZURQALNETSocket server;
  server.Close();
  TraceCapture trace("ZURQALNETDetails");
  EXPECT_HR(E_FAIL, server.Listen());
  EXPECT_EQ((std::vector<std::string>{"> ZURQALNETSocket::Listen", "Server socket Not Available...",
                                      "< ZURQALNETSocket::Listen"}),
            trace.Lines());
  EXPECT_EQ(0, server.IsConnected());
}

TEST_F(ServerFixture, ConnectAfterClosePublishesAnew) {
  RawSocket first;
  ASSERT_HR(S_OK, ConnectClient(first));
  server.Close();
  EXPECT_FALSE(FileExists(profile.File("tarvex.port")));

  RawSocket second;
  ASSERT_HR(S_OK, ConnectClient(second));
  // The file holds the bare number without a line end. It has to name the new listening port,
  // which need not equal the one from before Close.
  EXPECT_EQ(std::to_string(server.GetConnectionIdentifier()),
            qalnet_test::ReadFileText(profile.File("tarvex.port")));
  EXPECT_EQ(1, server.IsConnected());
}

TEST_F(ServerFixture, IsConnectorClosedNeverBlocks) {
  EXPECT_FALSE(Peer::IsConnectorClosed(server)) << "no listening socket";
  server.Initialize(0, 0);
  ASSERT_HR(S_OK, Peer::InitServerSocket(server, "", ""));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(Peer::IsConnectorClosed(server)) << "listening, nobody waiting";
  const auto looked = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(looked).count(), 500)
      << "the look waits for nobody";
  RawSocket waiting;
  ASSERT_TRUE(waiting.Connect(static_cast<std::uint16_t>(server.GetConnectionIdentifier())));
  bool answer = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(answer = Peer::IsConnectorClosed(server)) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(answer) << "readable with a client in the queue, and no bytes to count there";
  server.Close();
}

}  // namespace
