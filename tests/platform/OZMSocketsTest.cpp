// Tests of the socket layer over real sockets on the loopback interface.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "RawSocket.h"
#include "SystemSockets.h"
#include "TestSystem.h"

namespace {

using qalnet_test::HasNoDelay;
using qalnet_test::kErrorAddressInUse;
using qalnet_test::kErrorBrokenPipe;
using qalnet_test::kErrorConnectionRefused;
using qalnet_test::kErrorConnectionReset;
using qalnet_test::LocalName;
using qalnet_test::QueuedBytes;
using qalnet_test::WaitReadable;

// The connector takes the family as a plain number; 2 is AF_INET on Linux and on Windows alike.
constexpr std::int32_t kIPv4 = 2;
// Bounds each wait for a socket to become readable, so that a connection or byte that never
// arrives fails the test instead of hanging it.
constexpr int kWaitMs = 5000;

// Tests take this count before and after an operation and compare the two, so nothing unrelated
// may open or close a descriptor in between.
int CountOpenDescriptors() {
  return qalnet_test::OpenHandleCount();
}

// The layer's sockets are never inherited by child processes.
bool IsCloseOnExec(int fd) {
  return !qalnet_test::IsInheritable(fd);
}

// Receives until `count` bytes arrived or a call fails; gives what arrived.
std::string ReceiveCount(OZMSockets& socket, std::size_t count) {
  std::string text;
  char buffer[4096];
  while (text.size() < count) {
    std::uint32_t received = 0;
    // The wait is given in seconds, so a peer that stays silent ends the loop after about 5 of
    // them and the caller sees a text that is too short. The text may also be longer than `count`,
    // since a call takes up to a whole buffer.
    const int result = socket.SmartReceive(buffer, sizeof buffer, 5, &received, 0);
    // Appended before the result is looked at: a call that fails sets `received` to 0, so nothing
    // stale from the buffer gets in.
    text.append(buffer, received);
    if (result != 0) break;
  }
  return text;
}

// Installs an admission policy for the scope and puts the previous one back.
class PolicyScope {
 public:
  // SetAdmissionPolicy gives back the policy it replaces, so this one call both installs the new
  // one and saves the old one.
  explicit PolicyScope(OZMSocketConnector::AdmissionPolicy policy)
      : _previous(OZMSocketConnector::SetAdmissionPolicy(policy)) {}
  // Runs also when a failed ASSERT returns from the test early. The policy is shared by all
  // connectors, so one left behind would change how later tests accept.
  ~PolicyScope() { OZMSocketConnector::SetAdmissionPolicy(_previous); }
  // A copy would put the previous policy back when it went out of scope, while the original was
  // still meant to be in force.
  PolicyScope(const PolicyScope&) = delete;
  PolicyScope& operator=(const PolicyScope&) = delete;
  OZMSocketConnector::AdmissionPolicy Previous() const { return _previous; }

 private:
  OZMSocketConnector::AdmissionPolicy _previous;
};

//===-- Connector --------------------------------------------------------===//

TEST(OZMSocketConnectorTest, DeclareOnPortZeroListensOnLoopbackOnly) {
  // Port 0 leaves the choice to the system. Until Declare there is no socket and GetPort gives the
  // 0 it was built with; afterwards it gives the port that was picked.
  OZMSocketConnector connector(0, 5, kIPv4);
  EXPECT_EQ(-1, connector.GetHandler());
  EXPECT_EQ(0, connector.GetPort());
  ASSERT_EQ(0, connector.Declare(nullptr));

  ASSERT_GE(connector.GetHandler(), 0);
  EXPECT_TRUE(IsCloseOnExec(connector.GetHandler()));
  const sockaddr_in local = LocalName(connector.GetHandler());
  EXPECT_EQ(AF_INET, local.sin_family);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), local.sin_addr.s_addr);
  EXPECT_NE(0, connector.GetPort());
  EXPECT_EQ(ntohs(local.sin_port), connector.GetPort());

  int listening = 0;
  socklen_t length = sizeof listening;
  // SO_ACCEPTCONN tells whether the socket is in the listening state, which a bound address alone
  // would not show. The cast to char* suits the Windows signature and converts to the void* of
  // POSIX.
  ASSERT_EQ(0, getsockopt(connector.GetHandler(), SOL_SOCKET, SO_ACCEPTCONN,
                          reinterpret_cast<char*>(&listening), &length));
  EXPECT_NE(0, listening);
}

TEST(OZMSocketConnectorTest, DeclareTakesAnyLoopbackAddressAndKeepsTheGivenPortUntilThen) {
  const std::uint16_t port = qalnet_test::UnusedPort();
  OZMSocketConnector connector(port, 0, kIPv4);  // a backlog below 1 counts as 1
  EXPECT_EQ(port, connector.GetPort());
  ASSERT_EQ(0, connector.Declare("127.0.0.2"));
  const sockaddr_in local = LocalName(connector.GetHandler());
  EXPECT_EQ(htonl(0x7F000002), local.sin_addr.s_addr);
  EXPECT_EQ(port, connector.GetPort());
}

TEST(OZMSocketConnectorTest, PortInUseFailsAndLeavesNoDescriptor) {
  OZMSocketConnector first(0, 5, kIPv4);
  ASSERT_EQ(0, first.Declare(nullptr));

  // Counted once `first` holds its socket, so a difference at the end can only come from `second`,
  // which has to open a socket before the bind can fail.
  const int before = CountOpenDescriptors();
  OZMSocketConnector second(first.GetPort(), 5, kIPv4);
  // A failure is reported twice, as the result and as the thread's last error; both must carry the
  // same system code.
  EXPECT_EQ(kErrorAddressInUse, second.Declare(nullptr));
  EXPECT_EQ(kErrorAddressInUse, OZMGetLastSocketError());
  EXPECT_EQ(-1, second.GetHandler());
  EXPECT_EQ(before, CountOpenDescriptors());
}

TEST(OZMSocketConnectorTest, RejectsWhatIsNotLoopbackIPv4) {
  struct Case {
    const char* address;
    std::int32_t family;
  };
  const Case cases[] = {
      {"10.1.2.3", kIPv4},  {"0.0.0.0", kIPv4}, {"128.0.0.1", kIPv4},
      {"localhost", kIPv4}, {"127.1", kIPv4},   {"::1", kIPv4},
      {"", kIPv4},          {nullptr, 10},      {"127.0.0.1", 10},
  };
  const int before = CountOpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address ? c.address : "(null)") + " family " +
                 std::to_string(c.family));
    OZMSocketConnector connector(0, 5, c.family);
    // Each case expects the same code, so without this reset the code left by the previous case
    // would satisfy the check below.
    OZMSetLastSocketError(0);
    EXPECT_EQ(OZMSOCK_E_INVALID, connector.Declare(c.address));
    EXPECT_EQ(OZMSOCK_E_INVALID, OZMGetLastSocketError());
    EXPECT_EQ(-1, connector.GetHandler());
  }
  EXPECT_EQ(before, CountOpenDescriptors());
}

TEST(OZMSocketConnectorTest, SecondDeclareFailsAndKeepsListening) {
  OZMSocketConnector connector(0, 5, kIPv4);
  ASSERT_EQ(0, connector.Declare(nullptr));
  const int handle = connector.GetHandler();
  const std::uint16_t port = connector.GetPort();

  // The refused call must leave handle and port as they were. The connection below then shows that
  // the first socket still listens; it needs no Accept, because the system completes it from the
  // backlog.
  EXPECT_EQ(OZMSOCK_E_INVALID, connector.Declare(nullptr));
  EXPECT_EQ(handle, connector.GetHandler());
  EXPECT_EQ(port, connector.GetPort());
  qalnet_test::RawSocket client;
  EXPECT_TRUE(client.Connect(port));
}

TEST(OZMSocketConnectorTest, AcceptBeforeDeclareIsNotOpen) {
  OZMSocketConnector connector(0, 5, kIPv4);
  // `client` starts out pointing at a real object, so the null found afterwards proves that a
  // failing Accept clears the caller's pointer rather than leaving it alone.
  OZMSockets dummy(-1, nullptr);
  OZMSockets* client = &dummy;
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, connector.Accept(&client));
  EXPECT_EQ(nullptr, client);
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, OZMGetLastSocketError());
}

TEST(OZMSocketConnectorTest, DestructorReleasesTheSocket) {
  const int before = CountOpenDescriptors();
  std::uint16_t port = 0;
  {
    OZMSocketConnector connector(0, 5, kIPv4);
    ASSERT_EQ(0, connector.Declare(nullptr));
    port = connector.GetPort();
    // A declared connector costs exactly one descriptor, the listening socket.
    EXPECT_EQ(before + 1, CountOpenDescriptors());
  }
  EXPECT_EQ(before, CountOpenDescriptors());
  // Binding the same port again succeeds only if the first socket is really gone. No client ever
  // connected, so no old connection lingers on the port.
  OZMSocketConnector again(port, 5, kIPv4);
  EXPECT_EQ(0, again.Declare(nullptr));
}

//===-- Connected sockets ------------------------------------------------===//

class OZMSocketsTest : public ::testing::Test {
 protected:
  // Port 0 gives each test a listener on a port of its own, as gtest builds a new fixture for each
  // test.
  OZMSocketsTest() : _connector(0, 5, kIPv4) {}

  // A fatal failure here makes gtest skip the test body, so the tests can rely on a listening
  // connector.
  void SetUp() override { ASSERT_EQ(0, _connector.Declare(nullptr)); }

  // Accepts a client that has already connected, without blocking forever.
  void AcceptOne(std::unique_ptr<OZMSockets>* accepted, int expected = 0) {
    // A listening socket becomes readable when a connection is pending, so Accept is called only
    // once it has something to take.
    ASSERT_TRUE(WaitReadable(_connector.GetHandler(), kWaitMs)) << "no client to accept";
    OZMSockets* client = nullptr;
    // `expected` may be a refusal: Accept then still hands over a client, so the pointer is
    // checked and owned in the same way for both outcomes.
    ASSERT_EQ(expected, _connector.Accept(&client));
    ASSERT_NE(nullptr, client);
    accepted->reset(client);
  }

  // A connection from `client` to the connector, accepted into `server`.
  void ConnectPair(OZMSockets& client, std::unique_ptr<OZMSockets>* server) {
    // Connect returns once the system has queued the connection in the backlog, so one thread can
    // connect first and accept afterwards. A failed ASSERT leaves only this helper, which is why
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(0, client.Connect(Port(), "127.0.0.1"));
    AcceptOne(server);
  }

  // A plain peer connected to the connector, its accepted end in `server`.
  void RawPair(qalnet_test::RawSocket& peer, std::unique_ptr<OZMSockets>* server) {
    ASSERT_TRUE(peer.Connect(Port()));
    AcceptOne(server);
  }

  std::uint16_t Port() const { return _connector.GetPort(); }

  OZMSocketConnector _connector;
};

TEST_F(OZMSocketsTest, ConnectToLocalhostIsAcceptedWithBothEndsConfigured) {
  // Accept waits in its own thread until the client comes.
  std::atomic<int> acceptResult{1};
  // Written by the acceptor thread and read here only after join, which orders the two accesses,
  // so a plain pointer is enough.
  OZMSockets* acceptedRaw = nullptr;
  std::thread acceptor([&] { acceptResult = _connector.Accept(&acceptedRaw); });
  OZMSockets client(-1, nullptr);
  const int connected = client.Connect(Port(), "localhost");
  // If Connect failed, the acceptor would still be blocked in Accept, and destroying a thread that
  // has not been joined ends the process. A raw connection lets Accept return, then the thread is
  // joined and whatever it accepted is deleted; deleting null does nothing.
  if (connected != 0) {
    qalnet_test::RawSocket unblock;
    unblock.Connect(Port());
    acceptor.join();
    delete acceptedRaw;
    FAIL() << "Connect gave " << connected;
  }
  acceptor.join();
  ASSERT_EQ(0, acceptResult.load());
  ASSERT_NE(nullptr, acceptedRaw);
  std::unique_ptr<OZMSockets> accepted(acceptedRaw);

  for (int fd : {client.GetHandler(), accepted->GetHandler()}) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(IsCloseOnExec(fd));
    EXPECT_TRUE(HasNoDelay(fd));
  }
  const sockaddr_in clientLocal = LocalName(client.GetHandler());
  // GetPort names the far end's port on both sides: for the client the listener's port, for the
  // accepted socket the port the system gave the client.
  EXPECT_EQ(Port(), client.GetPort());
  EXPECT_EQ(ntohs(clientLocal.sin_port), accepted->GetPort());

  OZMSockAddrIn peer;
  // Filled with 0xFF so that a field GetPeerAddress leaves untouched cannot pass for a right
  // value; this matters most for sin_zero, which must come out as zeros.
  std::memset(&peer, 0xFF, sizeof peer);
  ASSERT_TRUE(accepted->GetPeerAddress(peer));
  EXPECT_EQ(AF_INET, peer.sin_family);
  // Both sides are in network order, so they are compared without conversion.
  EXPECT_EQ(clientLocal.sin_port, peer.sin_port);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);
  for (std::uint8_t byte : peer.sin_zero) EXPECT_EQ(0, byte);
}

TEST_F(OZMSocketsTest, NotOpenSocketRefusesEveryOperation) {
  OZMSockets socket(-1, nullptr);
  EXPECT_EQ(-1, socket.GetHandler());
  EXPECT_EQ(0, socket.GetPort());
  OZMSockAddrIn peer;
  // A failing GetPeerAddress must blank the whole structure, so it starts as 0xFF and is compared
  // byte by byte with a zeroed one.
  std::memset(&peer, 0xFF, sizeof peer);
  EXPECT_FALSE(socket.GetPeerAddress(peer));
  const OZMSockAddrIn zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &peer, sizeof peer));

  char buffer[8];
  // 99 is a marker: finding 0 afterwards shows that the failing call wrote the count itself.
  std::uint32_t received = 99;
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, socket.SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ(0u, received);
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, socket.BasicSend("x", 1));
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, socket.Close());
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, OZMGetLastSocketError());
}

TEST_F(OZMSocketsTest, CloseReleasesTheDescriptorAndDropsReadAhead) {
  const int before = CountOpenDescriptors();
  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  ASSERT_TRUE(peer.SendAll("abcdef"));
  // Room for two of the six bytes sent, so the others may already sit in the read-ahead buffer
  // when Close comes. The receive after Close must report a socket that is not open and hand out
  // none of them.
  char buffer[2];
  std::uint32_t received = 0;
  ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));

  EXPECT_EQ(0, server->Close());
  EXPECT_EQ(-1, server->GetHandler());
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, server->Close());
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_TRUE(peer.PeerClosed());
  peer.Close();
  // The count was taken before either end existed, so it is reached again only when both have been
  // released.
  EXPECT_EQ(before, CountOpenDescriptors());
}

TEST_F(OZMSocketsTest, ConnectWhereNothingListensFailsAndClosesTheSocket) {
  OZMSockets socket(-1, nullptr);
  std::unique_ptr<OZMSockets> server;
  // The socket starts out connected, so the Connect that fails below has an earlier connection to
  // give up first.
  ASSERT_NO_FATAL_FAILURE(ConnectPair(socket, &server));

  const int before = CountOpenDescriptors();
  const std::uint16_t unused = qalnet_test::UnusedPort();
  OZMSetLastSocketError(0);
  EXPECT_EQ(kErrorConnectionRefused, socket.Connect(unused, "127.0.0.1"));
  EXPECT_EQ(kErrorConnectionRefused, OZMGetLastSocketError());
  EXPECT_EQ(-1, socket.GetHandler());
  // `before` includes both ends of the first connection. The client's end was closed and the
  // refused attempt left nothing, while the accepted end in `server` is still open: one fewer.
  EXPECT_EQ(before - 1, CountOpenDescriptors());  // the earlier connection went too
  // "localhost" is tried at 127.0.0.1 before the resolver's addresses: every
  // attempt is refused, and none leaves a descriptor behind.
  EXPECT_EQ(kErrorConnectionRefused, socket.Connect(unused, "localhost"));
  EXPECT_EQ(-1, socket.GetHandler());
  EXPECT_EQ(before - 1, CountOpenDescriptors());

  // A later success does not clear the error.
  std::unique_ptr<OZMSockets> second;
  ASSERT_NO_FATAL_FAILURE(ConnectPair(socket, &second));
  // The last error works like errno: success leaves it alone, so it means something only right
  // after a call that failed.
  EXPECT_EQ(kErrorConnectionRefused, OZMGetLastSocketError());

  char byte;
  std::uint32_t received = 0;
  // `server` is still the accepted end of the first connection, which the failed Connect dropped,
  // so it reads the end of the stream.
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, server->SmartReceive(&byte, 1, 5, &received, 0));
}

TEST_F(OZMSocketsTest, ArgumentErrors) {
  OZMSockets socket(-1, nullptr);
  EXPECT_EQ(OZMSOCK_E_INVALID, socket.Connect(Port(), nullptr));
  EXPECT_EQ(OZMSOCK_E_INVALID, OZMGetLastSocketError());

  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  ASSERT_TRUE(peer.SendAll("z"));
  // Waiting for the byte to arrive means that the refused receives below run with data at hand
  // that they could have taken.
  ASSERT_TRUE(WaitReadable(server->GetHandler(), kWaitMs));

  char buffer[4];
  std::uint32_t received = 99;
  EXPECT_EQ(OZMSOCK_E_INVALID, server->SmartReceive(buffer, sizeof buffer, 1, nullptr, 0));
  EXPECT_EQ(OZMSOCK_E_INVALID, server->SmartReceive(nullptr, 4, 1, &received, 0));
  EXPECT_EQ(0u, received);
  received = 99;
  // The last argument must be 0; another value is refused, with the count still set to 0.
  EXPECT_EQ(OZMSOCK_E_INVALID, server->SmartReceive(buffer, sizeof buffer, 1, &received, 1));
  EXPECT_EQ(0u, received);
  received = 99;
  // Room for no bytes is no error: the call succeeds with a count of 0 and leaves the waiting byte
  // alone.
  EXPECT_EQ(0, server->SmartReceive(buffer, 0, 1, &received, 0));
  EXPECT_EQ(0u, received);
  // A null pointer is refused only when there is something to send; with a length of 0 it counts
  // as an empty send and succeeds.
  EXPECT_EQ(OZMSOCK_E_INVALID, server->BasicSend(nullptr, 3));
  EXPECT_EQ(0, server->BasicSend(nullptr, 0));

  // None of the refused calls took the waiting byte.
  EXPECT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ("z", std::string(buffer, received));
}

TEST_F(OZMSocketsTest, BytesMoveBothWays) {
  OZMSockets client(-1, nullptr);
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(ConnectPair(client, &server));

  const std::string request = "request from the client";
  ASSERT_EQ(0, client.BasicSend(request.data(), static_cast<std::uint32_t>(request.size())));
  EXPECT_EQ(request, ReceiveCount(*server, request.size()));

  // Larger than the read-ahead buffer and the socket buffers: several sends
  // and receives on each side, read concurrently by the other end.
  std::string reply(300000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the usual buffer sizes, so a lost
  // or doubled block shows up. Dropping 4096 bytes, for example, would shift what follows by 80
  // (4096 = 16 * 251 + 80).
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>(i % 251);
  std::string got;
  // BasicSend returns 0 only when it has sent the whole reply. With nobody reading, it would block
  // as soon as the socket buffers were full, so the reading has to go on in another thread.
  std::thread reader([&] { got = ReceiveCount(client, reply.size()); });
  EXPECT_EQ(0, server->BasicSend(reply.data(), static_cast<std::uint32_t>(reply.size())));
  reader.join();
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 300000 bytes.
  EXPECT_TRUE(got == reply) << "received " << got.size() << " bytes, differing";
}

TEST_F(OZMSocketsTest, ReadAheadHandsOutOneReceiveInPieces) {
  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  std::string sent(1200, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(peer.SendAll(sent));
  const int fd = server->GetHandler();
  // TCP may deliver the bytes in several pieces, so this polls for up to 5 seconds (500 times 10
  // ms) until all 1200 are queued; otherwise the first receive might find only some of them.
  for (int i = 0; i < 500 && QueuedBytes(fd) < 1200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(1200, QueuedBytes(fd));

  std::string got;
  char buffer[500];
  // 1200 bytes through a 500-byte buffer come out as 500, 500 and 200. The system's queue is empty
  // after the first call already, so the second and third are served from the read-ahead buffer.
  for (std::uint32_t expected : {500u, 500u, 200u}) {
    std::uint32_t received = 0;
    ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));
    EXPECT_EQ(expected, received);
    EXPECT_EQ(0, QueuedBytes(fd)) << "the first receive takes everything waiting";
    got.append(buffer, received);
  }
  EXPECT_EQ(sent, got);
}

TEST_F(OZMSocketsTest, PeerClosedComesAfterTheLastBytes) {
  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  ASSERT_TRUE(peer.SendAll("tail"));
  peer.Close();

  std::string got;
  char buffer[3];
  std::uint32_t received = 0;
  int result = 0;
  // If "tail" arrives whole, the 3-byte buffer yields "tai", then "l", and the third call reports
  // the closed peer. The limit of 10 calls keeps the loop finite if that result never comes.
  for (int calls = 0; calls < 10 && result == 0; ++calls) {
    result = server->SmartReceive(buffer, sizeof buffer, 5, &received, 0);
    got.append(buffer, received);
  }
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, result);
  EXPECT_EQ(0u, received);
  EXPECT_EQ("tail", got);
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, OZMGetLastSocketError());
  // The end of the stream is lasting: asking again gives the same result rather than a wait.
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));
}

TEST_F(OZMSocketsTest, ReceiveAgainWhenTheWaitRunsOut) {
  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));

  char buffer[16];
  std::uint32_t received = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OZMSOCK_RECEIVE_AGAIN, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  // The wait is 1 second; checking for 900 ms leaves room for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(0u, received);

  // The connection is still usable, and a wait of 0 removes the time-out.
  ASSERT_TRUE(peer.SendAll("late"));
  ASSERT_TRUE(WaitReadable(server->GetHandler(), kWaitMs));
  EXPECT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 0, &received, 0));
  EXPECT_EQ("late", std::string(buffer, received));
  // The receive before asked for a wait of 1 second, and this reads the time-out back from the
  // socket itself to show that it did not stay in force.
  EXPECT_EQ(0, qalnet_test::ReceiveTimeoutMs(server->GetHandler()));
}

int g_sigpipes = 0;
// Nothing installs this handler on Windows, hence the attribute against an unused-function
// warning.
[[maybe_unused]] void CountSigpipe(int) {
  ++g_sigpipes;
}

TEST_F(OZMSocketsTest, SendToClosedPeerFailsWithoutSigpipe) {
#if !defined(_WIN32)  // Windows has no SIGPIPE
  // By default SIGPIPE ends the process. Counting it instead turns a signal that gets through into
  // a failed check at the end of the test.
  struct sigaction counting {};
  counting.sa_handler = &CountSigpipe;
  struct sigaction previous {};
  ASSERT_EQ(0, sigaction(SIGPIPE, &counting, &previous));
#endif
  g_sigpipes = 0;

  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  peer.Close();

  // The first send may still be taken; the peer's reset fails a later one.
  const std::string chunk(4096, 'x');
  int result = 0;
  // At most 200 sends, 10 ms apart, about 2 seconds in all: time for the peer's reset to arrive
  // between two sends.
  for (int i = 0; i < 200 && result == 0; ++i) {
    result = server->BasicSend(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    if (result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
#if !defined(_WIN32)
  sigaction(SIGPIPE, &previous, nullptr);
#endif

  // Which of the two errors comes depends on timing and system: a send may report the reset itself
  // or find the connection already broken.
  EXPECT_TRUE(result == kErrorBrokenPipe || result == kErrorConnectionReset) << "result " << result;
  EXPECT_EQ(result, OZMGetLastSocketError());
  EXPECT_EQ(0, g_sigpipes);
}

// Serves only as a second policy whose address can be recognised; it is replaced before a client
// connects.
bool RefuseAll(const OZMSockets&) {
  return false;
}

// A policy is a plain function with no state of its own, so what it saw is passed to the test
// through this global.
std::atomic<int> g_policyPeerPort{0};
bool RecordAndRefuse(const OZMSockets& client) {
  g_policyPeerPort = client.GetPort();
  return false;
}

TEST_F(OZMSocketsTest, RefusingPolicyHandsBackTheClient) {
  PolicyScope scope(&RecordAndRefuse);
  // The policy that was replaced must be the default, which also shows that no earlier test left
  // another one installed.
  EXPECT_EQ(&OZMSocketConnector::AdmitSameUserLoopbackClient, scope.Previous());

  qalnet_test::RawSocket peer;
  ASSERT_TRUE(peer.Connect(Port()));
  std::unique_ptr<OZMSockets> refused;
  // Refusing does not close the connection: Accept reports the refusal but hands over the open
  // client, and the caller decides when to close it.
  ASSERT_NO_FATAL_FAILURE(AcceptOne(&refused, OZMSOCK_E_REFUSED));
  EXPECT_EQ(OZMSOCK_E_REFUSED, OZMGetLastSocketError());
  ASSERT_GE(refused->GetHandler(), 0);
  // The policy was asked about this very client: the port it recorded is the peer's own local
  // port.
  EXPECT_EQ(ntohs(LocalName(peer.Fd()).sin_port), g_policyPeerPort.load());

  EXPECT_EQ(0, refused->Close());
  EXPECT_TRUE(peer.PeerClosed());
}

TEST_F(OZMSocketsTest, NullPolicyRestoresTheDefault) {
  // Each call gives the policy before it: first the default, then RefuseAll, then the default
  // again. The last step shows that null is stored as the default function and not as a null
  // pointer.
  EXPECT_EQ(&OZMSocketConnector::AdmitSameUserLoopbackClient,
            OZMSocketConnector::SetAdmissionPolicy(&RefuseAll));
  EXPECT_EQ(&RefuseAll, OZMSocketConnector::SetAdmissionPolicy(nullptr));
  EXPECT_EQ(&OZMSocketConnector::AdmitSameUserLoopbackClient,
            OZMSocketConnector::SetAdmissionPolicy(nullptr));

  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));  // admitted: result 0
}

TEST(OZMSocketsPeerTest, DefaultPolicyAndPeerAddressForOtherFamilies) {
  // Not open, and a local (AF_UNIX) peer: refused, no IPv4 address.
  EXPECT_FALSE(OZMSocketConnector::AdmitSameUserLoopbackClient(OZMSockets(-1, nullptr)));
#if !defined(_WIN32)  // Windows has no socket pairs
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  // The other end is not needed: what is checked is the address family of the socket that stays.
  close(pair[1]);
  OZMSockets local(pair[0], nullptr);
  EXPECT_FALSE(OZMSocketConnector::AdmitSameUserLoopbackClient(local));
  OZMSockAddrIn address;
  std::memset(&address, 0xFF, sizeof address);
  EXPECT_FALSE(local.GetPeerAddress(address));
  const OZMSockAddrIn zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &address, sizeof address));
#endif
}

// An IPv6 listener bound to `bound`; -1 when the system does not offer it.
int IPv6Listener(const char* bound, std::uint16_t* port) {
  const int fd = qalnet_test::NewSocket(AF_INET6);
  if (fd < 0) return -1;
  int off = 0;
  // An IPv6 socket takes IPv4 peers only with IPV6_V6ONLY off, and the default differs between
  // systems. The result is not looked at, because a system that cannot do it fails at the bind
  // below.
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  // On any failure the descriptor is closed and -1 returned, and the callers then skip their test:
  // a system without IPv6 is no failure of the layer.
  if (inet_pton(AF_INET6, bound, &address.sin6_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    qalnet_test::CloseSocket(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  // The address was bound with port 0, so the port the system chose has to be read back.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin6_port);
  return fd;
}

TEST(OZMSocketsPeerTest, IPv4PeerOverIPv6IsGivenAsIPv4) {
  std::uint16_t port = 0;
  const int listener = IPv6Listener("::ffff:127.0.0.1", &port);
  if (listener < 0) GTEST_SKIP() << "no IPv6 socket bound to a v4-mapped loopback address";
  qalnet_test::RawSocket closeListener(listener);

  OZMSockets client(-1, nullptr);
  ASSERT_EQ(0, client.Connect(port, "127.0.0.1"));
  ASSERT_TRUE(WaitReadable(listener, kWaitMs));
  // Accepted without a connector, so no admission policy has run on this socket; the test calls
  // the default one itself further down.
  OZMSockets accepted(qalnet_test::AcceptSocket(listener), nullptr);
  ASSERT_GE(accepted.GetHandler(), 0);

  OZMSockAddrIn address{};
  ASSERT_TRUE(accepted.GetPeerAddress(address));
  EXPECT_EQ(AF_INET, address.sin_family);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), address.sin_addr.s_addr);
  // The peer came in as a v4-mapped IPv6 address. Family, address and port must all have been
  // turned into their IPv4 form, the port still in network order.
  EXPECT_EQ(LocalName(client.GetHandler()).sin_port, address.sin_port);
  EXPECT_EQ(ntohs(address.sin_port), accepted.GetPort());
  EXPECT_TRUE(OZMSocketConnector::AdmitSameUserLoopbackClient(accepted));
}

TEST(OZMSocketsPeerTest, IPv6LoopbackPeerIsAdmittedButHasNoIPv4Address) {
  std::uint16_t port = 0;
  const int listener = IPv6Listener("::1", &port);
  if (listener < 0) GTEST_SKIP() << "no IPv6 loopback";
  qalnet_test::RawSocket closeListener(listener);

  OZMSockets client(-1, nullptr);
  ASSERT_EQ(0, client.Connect(port, "::1"));  // an address only the second pass tries
  EXPECT_TRUE(IsCloseOnExec(client.GetHandler()));
  EXPECT_EQ(port, client.GetPort());
  ASSERT_TRUE(WaitReadable(listener, kWaitMs));
  OZMSockets accepted(qalnet_test::AcceptSocket(listener), nullptr);
  ASSERT_GE(accepted.GetHandler(), 0);

  OZMSockAddrIn address;
  std::memset(&address, 0xFF, sizeof address);
  // ::1 has no IPv4 form, so there is no address to give and the structure is zeroed. Admission
  // must therefore not depend on GetPeerAddress succeeding.
  EXPECT_FALSE(accepted.GetPeerAddress(address));
  const OZMSockAddrIn zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &address, sizeof address));
  EXPECT_TRUE(OZMSocketConnector::AdmitSameUserLoopbackClient(accepted));
}

//===-- Last error and its text ------------------------------------------===//

TEST(OZMSocketErrorTest, LayerCodesHaveTextsOfTheirOwn) {
  const int codes[] = {OZMSOCK_E_PEER_CLOSED,     OZMSOCK_E_NOT_OPEN,   OZMSOCK_E_REFUSED,
                       OZMSOCK_E_INVALID,         OZMSOCK_E_NO_ADDRESS, OZMSOCK_E_SELF_CONNECTED,
                       OZMSOCK_E_FOREIGN_PROTOCOL};
  std::vector<std::string> texts;
  for (int code : codes) {
    SCOPED_TRACE(code);
    char text[256];
    const std::size_t length = OZMDescribeSocketError(code, text, sizeof text);
    // The length returned leaves out the terminating zero, as strlen does.
    EXPECT_EQ(std::strlen(text), length);
    EXPECT_NE(0u, length);
    EXPECT_EQ(nullptr, std::strchr(text, '\n'));
    // Each text is compared with those before it, so no two codes may share one.
    for (const std::string& other : texts) EXPECT_NE(other, text);
    texts.push_back(text);
  }
}

TEST(OZMSocketErrorTest, SystemErrorsHaveTheSystemTextOnOneLine) {
  char text[256];
  const std::size_t length = OZMDescribeSocketError(kErrorConnectionRefused, text, sizeof text);
  EXPECT_EQ(std::strlen(text), length);
  // rfind with position 0 matches only at the start, so this asks whether `text` is a prefix of
  // the system's message. Equality would be too strict, since a line end after the message is cut
  // off.
  EXPECT_EQ(qalnet_test::SystemErrorText(kErrorConnectionRefused).rfind(text, 0), 0u) << text;
  EXPECT_EQ(nullptr, std::strpbrk(text, "\r\n"));

  char small[8];
  // With room for 8, at most 7 characters and the terminator fit, and the length returned is that
  // of the shortened text, not of the full one.
  EXPECT_EQ(std::min<std::size_t>(length, 7),
            OZMDescribeSocketError(kErrorConnectionRefused, small, sizeof small));
  EXPECT_EQ(std::string(text).substr(0, 7), small);
  EXPECT_EQ(0u, OZMDescribeSocketError(kErrorConnectionRefused, small, 0));
  EXPECT_EQ(0u, OZMDescribeSocketError(kErrorConnectionRefused, nullptr, 8));
  // 0 is not an error and has no text. The buffer still holds the shortened message from above, so
  // finding it empty shows that the call wrote to it.
  EXPECT_EQ(0u, OZMDescribeSocketError(0, small, sizeof small));
  EXPECT_STREQ("", small);
  EXPECT_EQ(0u, OZMDescribeSocketError(-100, small, sizeof small));
}

TEST(OZMSocketErrorTest, LastErrorBelongsToTheThread) {
  // The threads take turns through an atomic step, with no system call
  // between setting and reading: on Windows the last socket error is the
  // thread's last system error, which starting or joining a thread changes.
  std::atomic<int> step{0};
  // Neither 0 nor an error used here, so it cannot pass for a value the other thread has read.
  int seenByOther = -1;
  std::thread other([&] {
    while (step.load() != 1) {
    }
    // Read before this thread sets anything: the main thread has already set its own error by step
    // 1, and none of that may show here.
    seenByOther = OZMGetLastSocketError();
    OZMSetLastSocketError(kErrorBrokenPipe);
    step = 2;
  });
  OZMSetLastSocketError(kErrorConnectionReset);
  step = 1;
  while (step.load() != 2) {
  }
  // Taken before join, which may change the value on Windows, and checked only afterwards. By now
  // the other thread has set a different error, which must not have replaced this one.
  const int mine = OZMGetLastSocketError();
  other.join();
  EXPECT_EQ(0, seenByOther);
  EXPECT_EQ(kErrorConnectionReset, mine);
  OZMSetLastSocketError(0);
  EXPECT_EQ(0, OZMGetLastSocketError());
}

}  // namespace
