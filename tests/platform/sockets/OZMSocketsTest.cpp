// OZMSockets over real sockets on the loopback interface: connecting,
// sending, the read-ahead of SmartReceive and its view, closing.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "LoopbackConnector.h"
#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "RawSocket.h"
#include "SystemSockets.h"
#include "TestSystem.h"

namespace {

using qalnet_test::HasNoDelay;
using qalnet_test::kErrorBrokenPipe;
using qalnet_test::kErrorConnectionRefused;
using qalnet_test::kErrorConnectionReset;
using qalnet_test::kWaitMs;
using qalnet_test::LocalName;
using qalnet_test::QueuedBytes;
using qalnet_test::ReceiveCount;
using qalnet_test::WaitReadable;

// The connector already listens when a test body starts. Tests that count bytes per receive use
// QueuedPair, because with everything queued beforehand the sizes do not depend on how the stream
// was cut on its way.
class OZMSocketsTest : public qalnet_test::ListeningConnectorTest {
 protected:
  // A connected pair whose `server` end has 1200 letters from `peer` (in
  // `sent`) all waiting in its system queue.
  void QueuedPair(qalnet_test::RawSocket& peer, std::unique_ptr<OZMSockets>* server,
                  std::string* sent) {
    // An ASSERT inside a helper leaves only that helper; this wrapper makes the caller stop as
    // well, so no test goes on with a null server.
    ASSERT_NO_FATAL_FAILURE(RawPair(peer, server));
    sent->assign(1200, '\0');
    // Byte i is the letter numbered i % 26, so a piece that is lost or repeated shifts the letters
    // after it, unless its length is a multiple of 26.
    for (std::size_t i = 0; i < sent->size(); ++i) (*sent)[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(peer.SendAll(*sent));
    const int fd = (*server)->GetHandler();
    // SendAll returning says nothing about arrival at the other end, so wait until the whole 1200
    // bytes are there.
    ASSERT_TRUE(qalnet_test::WaitForQueuedBytes(fd, 1200)) << QueuedBytes(fd);
  }
};

TEST_F(OZMSocketsTest, ConnectToLocalhostIsAcceptedWithBothEndsConfigured) {
  // Accept waits in its own thread until the client comes.
  std::atomic<int> acceptResult{1};
  // Needs no atomic: the acceptor thread writes it, and this thread reads it only after the join.
  OZMSockets* acceptedRaw = nullptr;
  std::thread acceptor([&] { acceptResult = Connector().Accept(&acceptedRaw); });
  OZMSockets client(-1, nullptr);
  const int connected = client.Connect(Port(), "localhost");
  if (connected != 0) {
    // The acceptor is still waiting in Accept, and destroying a thread that was not joined ends
    // the program. This connection gives Accept a client, so the join can return.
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
    EXPECT_FALSE(qalnet_test::IsInheritable(fd));
    EXPECT_TRUE(HasNoDelay(fd));
  }
  const sockaddr_in clientLocal = LocalName(client.GetHandler());
  // GetPort names the far end on both sides: the listener's port for the client, and the client's
  // own port for the accepted socket.
  EXPECT_EQ(Port(), client.GetPort());
  EXPECT_EQ(ntohs(clientLocal.sin_port), accepted->GetPort());

  OZMSockAddrIn peer;
  // Filled with 0xFF so that the zeros expected in sin_zero must have been written by
  // GetPeerAddress.
  std::memset(&peer, 0xFF, sizeof peer);
  ASSERT_TRUE(accepted->GetPeerAddress(peer));
  EXPECT_EQ(AF_INET, peer.sin_family);
  EXPECT_EQ(clientLocal.sin_port, peer.sin_port);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);
  for (std::uint8_t byte : peer.sin_zero) EXPECT_EQ(0, byte);
}

TEST(OZMSockAddrInTest, AddressTextAndPortInHostOrder) {
  struct Case {
    std::uint8_t address[4];
    std::uint8_t port[2];  // network order
    std::size_t room;
    const char* text;  // "" when it does not fit
    std::uint16_t hostPort;
  };
  const Case cases[] = {
      {{127, 0, 0, 1}, {0x1F, 0x90}, 22, "127.0.0.1", 8080},
      {{10, 0, 200, 7}, {0x00, 0x01}, 22, "10.0.200.7", 1},
      {{255, 255, 255, 255}, {0xFF, 0xFF}, 16, "255.255.255.255", 65535},
      {{255, 255, 255, 255}, {0x12, 0x34}, 15, "", 0x1234},
      {{0, 0, 0, 0}, {0x00, 0x00}, 22, "0.0.0.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OZMSockAddrIn address{};
    // Copied as bytes, so that the rows mean the same on a host of either byte order.
    std::memcpy(&address.sin_addr, c.address, 4);
    std::memcpy(&address.sin_port, c.port, 2);
    char text[22];
    // With the buffer full of '#', a call that writes no text or no terminator cannot pass for a
    // right one.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(std::strlen(c.text), OZMDescribeSockAddrIn(address, text, c.room));
    EXPECT_STREQ(c.text, text);
    EXPECT_EQ(c.hostPort, OZMSockAddrInPort(address));
  }
  OZMSockAddrIn any{};
  char untouched = '#';
  // Room 0 has no place even for the terminator, so the buffer must stay as it was.
  EXPECT_EQ(0u, OZMDescribeSockAddrIn(any, &untouched, 0));
  EXPECT_EQ('#', untouched);
  EXPECT_EQ(0u, OZMDescribeSockAddrIn(any, nullptr, 22));
}

TEST_F(OZMSocketsTest, NotOpenSocketRefusesEveryOperation) {
  OZMSockets socket(-1, nullptr);
  EXPECT_EQ(-1, socket.GetHandler());
  EXPECT_EQ(0, socket.GetPort());
  OZMSockAddrIn peer;
  // A failed GetPeerAddress must clear the whole structure, so it starts out as anything but zero.
  std::memset(&peer, 0xFF, sizeof peer);
  EXPECT_FALSE(socket.GetPeerAddress(peer));
  const OZMSockAddrIn zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &peer, sizeof peer));

  char buffer[8];
  // Starts at 99 so that the 0 below shows that a refused receive also sets the count.
  std::uint32_t received = 99;
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, socket.SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ(0u, received);
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, socket.BasicSend("x", 1));
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, socket.Close());
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, OZMGetLastSocketError());
}

TEST_F(OZMSocketsTest, CloseReleasesTheDescriptorAndDropsReadAhead) {
  const int before = qalnet_test::OpenHandleCount();
  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  ASSERT_TRUE(peer.SendAll("abcdef"));
  char buffer[2];
  std::uint32_t received = 0;
  // Takes at most 2 of the 6 bytes. The rest must not be handed out after Close, where the receive
  // has to answer OZMSOCK_E_NOT_OPEN.
  ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));

  EXPECT_EQ(0, server->Close());
  EXPECT_EQ(-1, server->GetHandler());
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, server->Close());
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_TRUE(peer.PeerClosed());
  // The count was taken before the pair existed, so the peer's end must go too before the numbers
  // can match.
  peer.Close();
  EXPECT_EQ(before, qalnet_test::OpenHandleCount());
}

TEST_F(OZMSocketsTest, ConnectWhereNothingListensFailsAndClosesTheSocket) {
  OZMSockets socket(-1, nullptr);
  std::unique_ptr<OZMSockets> server;
  // The socket is connected first, so that the failing Connect below also has an earlier
  // connection to give up.
  ASSERT_NO_FATAL_FAILURE(ConnectPair(socket, &server));

  // Includes both ends of the pair. The failed Connect closes the socket's end while the server's
  // stays open, which gives before - 1.
  const int before = qalnet_test::OpenHandleCount();
  const std::uint16_t unused = qalnet_test::UnusedPort();
  OZMSetLastSocketError(0);
  EXPECT_EQ(kErrorConnectionRefused, socket.Connect(unused, "127.0.0.1"));
  EXPECT_EQ(kErrorConnectionRefused, OZMGetLastSocketError());
  EXPECT_EQ(-1, socket.GetHandler());
  EXPECT_EQ(before - 1, qalnet_test::OpenHandleCount());  // the earlier connection went too
  // "localhost" is tried at 127.0.0.1 before the resolver's addresses: every
  // attempt is refused, and none leaves a descriptor behind.
  EXPECT_EQ(kErrorConnectionRefused, socket.Connect(unused, "localhost"));
  EXPECT_EQ(-1, socket.GetHandler());
  EXPECT_EQ(before - 1, qalnet_test::OpenHandleCount());

  // A later success does not clear the error.
  std::unique_ptr<OZMSockets> second;
  ASSERT_NO_FATAL_FAILURE(ConnectPair(socket, &second));
  EXPECT_EQ(kErrorConnectionRefused, OZMGetLastSocketError());

  char byte;
  std::uint32_t received = 0;
  // The server is the far end of the connection that the failed Connect dropped, so it finds the
  // stream ended.
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, server->SmartReceive(&byte, 1, 5, &received, 0));
}

TEST_F(OZMSocketsTest, ArgumentErrors) {
  OZMSockets socket(-1, nullptr);
  EXPECT_EQ(OZMSOCK_E_INVALID, socket.Connect(Port(), nullptr));
  EXPECT_EQ(OZMSOCK_E_INVALID, OZMGetLastSocketError());

  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  ASSERT_TRUE(peer.SendAll("z/>"));  // a whole request: handed out at once
  // The bytes must be there before the refused calls, or those calls would have nothing they could
  // wrongly take.
  ASSERT_TRUE(WaitReadable(server->GetHandler(), kWaitMs));

  char buffer[4];
  std::uint32_t received = 99;
  EXPECT_EQ(OZMSOCK_E_INVALID, server->SmartReceive(buffer, sizeof buffer, 1, nullptr, 0));
  EXPECT_EQ(OZMSOCK_E_INVALID, server->SmartReceive(nullptr, 4, 1, &received, 0));
  EXPECT_EQ(0u, received);
  received = 99;
  // A last argument of 1 is refused, and the count is cleared all the same.
  EXPECT_EQ(OZMSOCK_E_INVALID, server->SmartReceive(buffer, sizeof buffer, 1, &received, 1));
  EXPECT_EQ(0u, received);
  received = 99;
  // Room for 0 bytes is no error: the call succeeds with nothing, although bytes are waiting.
  EXPECT_EQ(0, server->SmartReceive(buffer, 0, 1, &received, 0));
  EXPECT_EQ(0u, received);
  // A null buffer is refused only when there is something to send; with a length of 0 it succeeds.
  EXPECT_EQ(OZMSOCK_E_INVALID, server->BasicSend(nullptr, 3));
  EXPECT_EQ(0, server->BasicSend(nullptr, 0));

  // None of the refused calls took the waiting bytes.
  EXPECT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ("z/>", std::string(buffer, received));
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
  // The period 251 shares no factor with the usual buffer sizes, so a lost block shows: dropping
  // 4096 bytes shifts the pattern by 4096 % 251 = 80.
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>(i % 251);
  std::string got;
  // Someone has to read while the server sends, because a send larger than the buffers hold would
  // wait for ever on a thread that only reads afterwards.
  std::thread reader([&] { got = ReceiveCount(client, reply.size()); });
  EXPECT_EQ(0, server->BasicSend(reply.data(), static_cast<std::uint32_t>(reply.size())));
  reader.join();
  // Compared inside EXPECT_TRUE so that a failure does not print 300000 bytes twice.
  EXPECT_TRUE(got == reply) << "received " << got.size() << " bytes, differing";
}

TEST_F(OZMSocketsTest, ReadAheadHandsOutOneReceiveInPieces) {
  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  std::string sent;
  ASSERT_NO_FATAL_FAILURE(QueuedPair(peer, &server, &sent));
  const int fd = server->GetHandler();

  std::string got;
  char buffer[500];
  // The first call moves the 1200 bytes out of the system's queue and hands out 500. The next two
  // are served from the remaining 700 as 500 and 200, the last one short of the buffer's size
  // without waiting for more.
  for (std::uint32_t expected : {500u, 500u, 200u}) {
    std::uint32_t received = 0;
    ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));
    EXPECT_EQ(expected, received);
    EXPECT_EQ(0, QueuedBytes(fd)) << "the first receive takes everything waiting";
    got.append(buffer, received);
  }
  EXPECT_EQ(sent, got);
}

TEST_F(OZMSocketsTest, ViewShowsTheReadAheadInPlaceAndSmartReceiveGoesOnAfterWhatWasConsumed) {
  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  std::string sent;
  ASSERT_NO_FATAL_FAILURE(QueuedPair(peer, &server, &sent));
  const int fd = server->GetHandler();

  const char* bytes = nullptr;
  std::uint32_t available = 0;
  // Asking for UINT32_MAX bytes does not wait for that many; it shows what is there.
  ASSERT_EQ(0, server->ReceiveView(UINT32_MAX, 5, &bytes, &available));
  ASSERT_EQ(1200u, available);
  EXPECT_EQ(sent, std::string(bytes, available));
  EXPECT_EQ(0, QueuedBytes(fd));
  // Nothing consumed: the same bytes again, or as many of them as asked for.
  const char* again = nullptr;
  ASSERT_EQ(0, server->ReceiveView(100, 5, &again, &available));
  EXPECT_EQ(bytes, again) << "shown in place";
  EXPECT_EQ(100u, available);
  EXPECT_EQ(0, server->ReceiveView(0, 5, &again, &available)) << "no bytes asked, no wait";
  EXPECT_EQ(0u, available);

  // Counts from the start of the bytes held, not from the last view, which showed none. Of the
  // 1200 bytes 500 remain, exactly the size of the buffer below.
  server->ConsumeView(700);
  char buffer[500];
  std::uint32_t received = 0;
  ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));
  EXPECT_EQ(sent.substr(700), std::string(buffer, received));
  // This must not be remembered and taken from later bytes: the next view has to show "next"
  // whole.
  server->ConsumeView(100);  // nothing is shown: nothing is handed out

  ASSERT_TRUE(peer.SendAll("next"));
  peer.Close();
  ASSERT_EQ(0, server->ReceiveView(UINT32_MAX, 5, &bytes, &available));
  EXPECT_EQ("next", std::string(bytes, available));
  // More than the 4 bytes held: it takes those and no more, so the next view finds the end of the
  // stream.
  server->ConsumeView(UINT32_MAX);
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, server->ReceiveView(UINT32_MAX, 5, &bytes, &available));
  // A failed view clears both outputs, so the caller is not left with a pointer to bytes already
  // consumed.
  EXPECT_EQ(nullptr, bytes);
  EXPECT_EQ(0u, available);
  EXPECT_EQ(OZMSOCK_E_INVALID, server->ReceiveView(1, 5, nullptr, &available));
  server->Close();
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, server->ReceiveView(UINT32_MAX, 5, &bytes, &available));
}

TEST_F(OZMSocketsTest, PeerClosedComesAfterTheLastBytes) {
  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  ASSERT_TRUE(peer.SendAll("tail"));
  peer.Close();

  std::string got;
  // Smaller than the 4 bytes sent, so they need at least two receives, such as "tai" and "l",
  // before the end may be reported.
  char buffer[3];
  std::uint32_t received = 0;
  int result = 0;
  // The limit of 10 calls ends the test if the close is never reported.
  for (int calls = 0; calls < 10 && result == 0; ++calls) {
    result = server->SmartReceive(buffer, sizeof buffer, 5, &received, 0);
    got.append(buffer, received);
  }
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, result);
  EXPECT_EQ(0u, received);
  EXPECT_EQ("tail", got);
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, OZMGetLastSocketError());
  // The end of the stream is lasting: asking again gives the same answer.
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
  // Asks for 900 ms of the 1 second wait, which leaves room for a timer that runs out slightly
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(0u, received);

  // The connection is still usable, and a wait of 0 removes the time-out.
  ASSERT_TRUE(peer.SendAll("late"));
  // A wait of 0 has no limit, so the bytes must be there first or the receive could hang the test.
  ASSERT_TRUE(WaitReadable(server->GetHandler(), kWaitMs));
  EXPECT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 0, &received, 0));
  EXPECT_EQ("late", std::string(buffer, received));
  // The one second of the receive before must not stay behind on the socket.
  EXPECT_EQ(0, qalnet_test::ReceiveTimeoutMs(server->GetHandler()));
}

int g_sigpipes = 0;
// Installed only where SIGPIPE exists, so on Windows nothing refers to it and the attribute keeps
// the compiler quiet.
[[maybe_unused]] void CountSigpipe(int) {
  ++g_sigpipes;
}

TEST_F(OZMSocketsTest, SendToClosedPeerFailsWithoutSigpipe) {
#if !defined(_WIN32)  // Windows has no SIGPIPE
  struct sigaction counting {};
  // The default action of SIGPIPE would end the whole test program; a counting handler turns a
  // stray signal into a failed expectation.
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
  for (int i = 0; i < 200 && result == 0; ++i) {
    result = server->BasicSend(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
    // Gives the peer's reset time to arrive. With 200 rounds the pauses add up to about 2 seconds
    // at the least before the loop gives up.
    if (result == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
#if !defined(_WIN32)
  // Put back before the expectations, so that the counting handler does not stay for later tests.
  sigaction(SIGPIPE, &previous, nullptr);
#endif

  // Timing decides which of the two comes: a reset that is still unreported gives the reset error,
  // and a send after that gives the broken pipe.
  EXPECT_TRUE(result == kErrorBrokenPipe || result == kErrorConnectionReset) << "result " << result;
  EXPECT_EQ(result, OZMGetLastSocketError());
  EXPECT_EQ(0, g_sigpipes);
}
}  // namespace
