// The default admission check through the server: only processes of the
// host's own user get in. Clients run as child processes, one of them as
// another user.
//
// POSIX only: the clients are forks of this process and change their user.
// The owner lookup itself is tested in
// tests/platform/sockets/backend/OZMTcpTablesPosixTest.cpp (POSIX) and
// tests/platform/sockets/backend/OZMSocketSystemWinTest.cpp (Windows); a client in a
// process of its own is admitted on both systems in tests/tools/ToolsTest.cpp.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ChildClient.h"
#include "ServerFixture.h"
#include "TestSupport.h"

using qalnet_test::ChildClient;
using qalnet_test::HasIPv6;
using qalnet_test::RawSocket;
using qalnet_test::ServerFixture;
using qalnet_test::TraceCapture;

namespace {

bool HasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

class PeerCheckTest : public ServerFixture {
 protected:
  // Publishes a port and lets `child` connect to it; gives Connect's result
  // and the child's port in `clientPort`.
  HRESULT ConnectChild(ChildClient& child, int* clientPort) {
    server.Initialize(0, 0);
    HRESULT result = E_FAIL;
    std::thread host([&] { result = server.Connect("", ""); });
    const std::uint16_t port = qalnet_test::WaitForPortFile(profile.File("tarvex.port"));
    *clientPort = port != 0 ? child.Connect(port) : -1;
    if (*clientPort < 0) {
      RawSocket unblock;  // Connect waits for a client: give it one
      unblock.Connect(port);
    }
    host.join();
    EXPECT_GE(*clientPort, 0) << "the child client did not connect";
    return result;
  }
};

TEST_F(PeerCheckTest, ClientOfAnotherUserIsRefusedOverIPv4AndIPv6) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as user nobody (65534)";
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6 to ::ffff:127.0.0.1");
    if (family == AF_INET6 && !HasIPv6()) continue;  // the IPv4 round has run
    ChildClient child;
    std::string why;
    if (!child.Start(true, family, &why)) GTEST_SKIP() << why;

    TraceCapture trace("ZURQALNETDetails");
    int clientPort = -1;
    EXPECT_HR(E_FAIL, ConnectChild(child, &clientPort));
    const std::vector<std::string>& lines = trace.Lines();
    EXPECT_TRUE(HasPrefix(lines, "  Error: The client was refused by the admission check."));
    EXPECT_TRUE(HasPrefix(lines, " => refused client socket:    client PORT = " +
                                     std::to_string(clientPort) + "  (fd = "));
    EXPECT_TRUE(HasPrefix(lines, "Failed in Listen : Server Socket failed while listening."));
    EXPECT_FALSE(HasPrefix(lines, "ACCEPTED CLIENT SOCKET:"));
    EXPECT_EQ(0, server.IsConnected());
    EXPECT_EQ(ChildClient::kServerClosed, child.Finish());

    // The refusal is of that client only: one of the user's own comes in.
    RawSocket own;
    EXPECT_HR(S_OK, ListenForClient(own));
    EXPECT_EQ(1, server.IsConnected());
    server.Close();
  }
}

// Over IPv6 the peer's socket is only in the IPv6 table: admitting it shows
// that table is read (a peer not found at all would be refused).
TEST_F(PeerCheckTest, ClientProcessOfTheSameUserIsAdmittedOverIPv4AndIPv6) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6 to ::ffff:127.0.0.1");
    if (family == AF_INET6 && !HasIPv6()) continue;
    ChildClient child;
    std::string why;
    ASSERT_TRUE(child.Start(false, family, &why)) << why;
    TraceCapture trace("ZURQALNETDetails");
    int clientPort = -1;
    ASSERT_HR(S_OK, ConnectChild(child, &clientPort));
    EXPECT_TRUE(HasPrefix(trace.Lines(), "ACCEPTED CLIENT SOCKET:     client PORT = " +
                                             std::to_string(clientPort) + "  (fd = "));
    EXPECT_EQ(1, server.IsConnected());
    server.Close();
    EXPECT_EQ(ChildClient::kServerClosed, child.Finish());
  }
}

}  // namespace
#endif  // !_WIN32
