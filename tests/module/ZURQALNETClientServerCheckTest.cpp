// The client's check of its server: it connects only to 127.0.0.1, where
// servers of this module listen, and sends nothing to a server that another
// user's process holds (a stale port file naming a port that a stranger has
// taken since).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ChildClient.h"
#include "PythonListener.h"
#include "RawSocket.h"
#include "SystemSockets.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURQALNETClientSocket.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

using qalnet_test::RawListener;
using qalnet_test::TempDir;
using qalnet_test::WriteFileText;

namespace {

#if !defined(_WIN32)
struct ListenerCase {
  const char* name;
  int user;
  bool admitted;
};

TEST(ZURQALNETClientServerCheckTest, RequestGoesOnlyToAServerOfTheSameUser) {
  if (!qalnet_test::HavePython()) GTEST_SKIP() << "no python3 for a listener in another process";
  const ListenerCase cases[] = {
      {"a listener of the same user", -1, true},
      {"a listener of another user (nobody)", static_cast<int>(qalnet_test::kNobody), false},
  };
  for (const ListenerCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.user >= 0 && geteuid() != 0) continue;  // only root can run a listener as nobody
    const std::unique_ptr<qalnet_test::Process> process = qalnet_test::StartPythonListener(c.user);
    qalnet_test::Process& listener = *process;
    const std::string port = listener.ReadLine();
    ASSERT_FALSE(port.empty()) << listener.Err();
    TempDir folder;
    const std::string path = folder.File("tarvex.port");
    ASSERT_TRUE(WriteFileText(path, port));

    ZURQALNETClientSocket client(path.c_str());
    const std::string secret = "<secret token=\"s3cr3t\"/>";
    if (c.admitted) {
      ASSERT_HR(S_OK, client.OpenConnection());
      EXPECT_HR(S_OK, client.Write(secret.c_str()));
    } else {
      EXPECT_HR(E_FAIL, client.OpenConnection());
      EXPECT_EQ(0, client.IsSocketOpen());
      EXPECT_HR(E_FAIL, client.Write(secret.c_str()));
    }
    client.CloseConnection();
    const std::string received = listener.ReadLine();
    EXPECT_EQ(c.admitted ? std::to_string(secret.size()) : "0", received) << listener.Err();
    EXPECT_EQ(0, listener.Wait());
  }
}
#endif  // !_WIN32

// A server of the user's own that has not accepted the connection yet is
// trusted by the socket that listens for it.
TEST(ZURQALNETClientServerCheckTest, ServerThatHasNotAcceptedYetIsTrusted) {
  RawListener server;
  TempDir folder;
  const std::string path = folder.File("tarvex.port");
  ASSERT_TRUE(WriteFileText(path, std::to_string(server.Port())));
  ZURQALNETClientSocket client(path.c_str());
  EXPECT_HR(S_OK, client.OpenConnection());
  EXPECT_EQ(1, client.IsSocketOpen());
}

#if !defined(_WIN32)
// "localhost" may also name ::1, where no server of this module listens: a
// listener there, the user's own or not, is never reached.
TEST(ZURQALNETClientServerCheckTest, OnlyIPv4LoopbackIsTried) {
  const int listener = qalnet_test::NewSocket(AF_INET6);
  if (listener < 0) GTEST_SKIP() << "no IPv6 here";
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  const int v6only = 1;
  ASSERT_EQ(0, setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    qalnet_test::CloseSocket(listener);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  TempDir folder;
  const std::string path = folder.File("tarvex.port");
  ASSERT_TRUE(WriteFileText(path, std::to_string(ntohs(address.sin6_port))));
  ZURQALNETClientSocket client(path.c_str());
  EXPECT_HR(E_FAIL, client.OpenConnection());
  EXPECT_FALSE(qalnet_test::WaitReadable(listener, 200)) << "the client reached ::1";
  qalnet_test::CloseSocket(listener);
}
#endif

}  // namespace
