// OZMSockets' retry and failure paths, each reached by making one call of
// the test backend fail, over real sockets on the loopback interface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FaultyCalls.h"
#include "LoopbackConnector.h"
#include "OZMResolver.h"
#include "OZMSocketConnector.h"
#include "OZMSocketSystem.h"
#include "OZMSockets.h"
#include "RawSocket.h"
#include "SocketFaults.h"
#include "SystemSockets.h"
#include "TestSystem.h"

namespace {

using ozm_net::ErrorKind;
using qalnet_test::Call;
using qalnet_test::ErrorsOf;
using qalnet_test::FaultyCalls;
using qalnet_test::kEarlierError;
using qalnet_test::kFailure;
using qalnet_test::kInterrupted;
using qalnet_test::RawSocket;
using qalnet_test::SocketFaultTest;
using qalnet_test::SystemError;

// A wait that runs out, a receive that finds nothing, and a signal in either
// give "go on" with no byte and store nothing; the bytes come on the next
// call.
TEST_F(SocketFaultTest, ReceiveThatEndsWithNothingSaysGoOn) {
  RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(BytesWaiting(peer, &server, "bytes"));
  std::vector<SystemError> errors = ErrorsOf(ErrorKind::kWouldBlock);
  errors.push_back(ErrorsOf(ErrorKind::kInterrupted).front());
  for (const Call call : {Call::kWaitAny, Call::kReceiveNow}) {
    for (const SystemError& error : errors) {
      SCOPED_TRACE(std::string(call == Call::kReceiveNow ? "receive: " : "wait: ") + error.name);
      _faults.Fail(call, error.number);
      char buffer[8];
      std::uint32_t received = 99;
      OZMSetLastSocketError(kEarlierError);
      EXPECT_EQ(OZMSOCK_RECEIVE_AGAIN,
                server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
      EXPECT_EQ(0u, received);
      EXPECT_EQ(kEarlierError, OZMGetLastSocketError());
    }
  }
  char buffer[8];
  std::uint32_t received = 0;
  ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ("bytes", std::string(buffer, received));
}

TEST_F(SocketFaultTest, ReceiveThatFailsStoresTheError) {
  RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(BytesWaiting(peer, &server, "x"));
  for (const Call call : {Call::kWaitAny, Call::kReceiveNow}) {
    _faults.Fail(call, kFailure);
    char byte;
    std::uint32_t received = 99;
    EXPECT_EQ(kFailure, server->SmartReceive(&byte, 1, 1, &received, 0));
    EXPECT_EQ(0u, received);
    EXPECT_EQ(kFailure, OZMGetLastSocketError());
  }
}

// The wait for an accepted client's first bytes (which also watches the
// connector for other clients): a signal or a wait that runs out says "go
// on", any other failure is stored, and the bytes still come afterwards.
TEST_F(SocketFaultTest, WaitForTheFirstBytesThatBreaksSaysGoOnOrFails) {
  RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  ASSERT_TRUE(peer.SendAll("<first/>"));
  char buffer[16];
  std::uint32_t received = 99;
  for (const int error : {kInterrupted, ErrorsOf(ErrorKind::kWouldBlock).front().number}) {
    _faults.Fail(Call::kWaitAny, error);
    OZMSetLastSocketError(kEarlierError);
    EXPECT_EQ(OZMSOCK_RECEIVE_AGAIN, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
    EXPECT_EQ(0u, received);
    EXPECT_EQ(kEarlierError, OZMGetLastSocketError());
  }
  _faults.Fail(Call::kWaitAny, kFailure);
  EXPECT_EQ(kFailure, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ(kFailure, OZMGetLastSocketError());
  ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ("<first/>", std::string(buffer, received));
}

// The read-ahead buffer is made on the first receive; without memory that
// receive fails and a later one still gets the bytes.
TEST_F(SocketFaultTest, NoMemoryForTheReadAheadFailsThatReceiveOnly) {
  RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  ASSERT_TRUE(peer.SendAll("kept"));
  char buffer[8];
  std::uint32_t received = 99;
  qalnet_test::FailNextNothrowAllocation();
  EXPECT_EQ(_faults.Table().noMemory, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ(0u, received);
  EXPECT_EQ(_faults.Table().noMemory, OZMGetLastSocketError());
  ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ("kept", std::string(buffer, received));
}

// Sends that move fewer bytes than asked, or that a signal breaks, are made
// again until every byte has gone, in order.
TEST_F(SocketFaultTest, ShortAndInterruptedSendsAreContinued) {
  OZMSockets client(-1, nullptr);
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(ConnectPair(client, &server));
  std::string message(1000, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
  _faults.LimitSends(7);
  _faults.Pass(Call::kSend, 3);
  _faults.Fail(Call::kSend, kInterrupted, 2);
  const int before = _faults.Count(Call::kSend);
  OZMSetLastSocketError(kEarlierError);
  ASSERT_EQ(0, client.BasicSend(message.data(), static_cast<std::uint32_t>(message.size())));
  const int lastError = OZMGetLastSocketError();
  EXPECT_EQ(143 + 2, _faults.Count(Call::kSend) - before);  // 1000 bytes, 7 at a time
  EXPECT_EQ(kEarlierError, lastError);

  std::string got;
  char buffer[512];
  while (got.size() < message.size()) {
    std::uint32_t received = 0;
    ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));
    got.append(buffer, received);
  }
  EXPECT_EQ(message, got);
}

// A send that fails part way gives the error; what went before it stays sent.
TEST_F(SocketFaultTest, SendThatFailsPartWayStoresTheError) {
  RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  const std::string message(1000, 'm');
  _faults.LimitSends(100);
  _faults.Pass(Call::kSend, 2);
  _faults.Fail(Call::kSend, kFailure);
  EXPECT_EQ(kFailure,
            server->BasicSend(message.data(), static_cast<std::uint32_t>(message.size())));
  EXPECT_EQ(kFailure, OZMGetLastSocketError());
  EXPECT_EQ(std::string(200, 'm'), peer.ReceiveCount(200));
  EXPECT_FALSE(qalnet_test::WaitReadable(peer.Fd(), 0));
}

// Turning off Nagle's algorithm only saves latency: its failure fails
// neither Connect nor Accept.
TEST_F(SocketFaultTest, NoDelayThatFailsIsPassedOver) {
  _faults.Fail(Call::kSetNoDelay, kFailure, 2);
  OZMSockets client(-1, nullptr);
  std::unique_ptr<OZMSockets> server;
  OZMSetLastSocketError(kEarlierError);
  ASSERT_NO_FATAL_FAILURE(ConnectPair(client, &server));
  const int lastError = OZMGetLastSocketError();
  EXPECT_EQ(2, _faults.Count(Call::kSetNoDelay));
  EXPECT_EQ(kEarlierError, lastError);
}

// A connect that goes on (a non-blocking one, or one a signal broke) is
// waited for; finishConnect gives its outcome.
TEST_F(SocketFaultTest, InterruptedConnectIsFinished) {
  struct Case {
    const char* name;
    bool inject;
    int finished;
  };
  const Case cases[] = {
      {"the system's finish", false, 0},
      {"connected", true, 0},
      {"refused", true, kFailure},
  };
  // A client that closed before it was accepted may be refused as nobody's.
  qalnet_test::PolicyScope admitAll(&qalnet_test::AdmitAll);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int handles = _faults.OpenHandles();
    const int finishes = _faults.Count(Call::kFinishConnect);
    _faults.FailAfter(Call::kConnect, kInterrupted);
    if (c.inject) _faults.Fail(Call::kFinishConnect, c.finished);
    OZMSockets client(-1, nullptr);
    OZMSetLastSocketError(kEarlierError);
    const int result = client.Connect(_port, "127.0.0.1");
    const int lastError = OZMGetLastSocketError();
    EXPECT_EQ(1, _faults.Count(Call::kFinishConnect) - finishes);
    EXPECT_EQ(c.finished, result);
    std::unique_ptr<OZMSockets> server;
    ASSERT_NO_FATAL_FAILURE(AcceptOne(&server));
    if (c.finished == 0) {
      ASSERT_EQ(0, client.BasicSend("up/>", 4));
      char buffer[4];
      std::uint32_t received = 0;
      ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));
      EXPECT_EQ("up/>", std::string(buffer, received));
      EXPECT_EQ(kEarlierError, lastError);
    } else {
      EXPECT_EQ(-1, client.GetHandler());
      EXPECT_EQ(handles + 1, _faults.OpenHandles());  // the accepted end only
      EXPECT_EQ(c.finished, lastError);
      char byte;
      std::uint32_t received = 0;
      EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, server->SmartReceive(&byte, 1, 5, &received, 0));
    }
  }
}

int NamedAsThePeer(ozm_net::Handle handle, ozm_net::Endpoint* endpoint, ozm_net::Family* family) {
  return ozm_net::SystemCalls().peerName(handle, endpoint, family);
}

// The connection is checked before it is handed out: one whose two ends are
// the same socket, or whose ends cannot be read, fails and is closed.
TEST_F(SocketFaultTest, ConnectionThatMeetsItselfOrHasNoNamesIsClosed) {
  struct Case {
    const char* name;
    Call failing;
    int expected;
  };
  const Case cases[] = {
      {"connected to itself", Call::kCount, OZMSOCK_E_SELF_CONNECTED},
      {"no local name", Call::kLocalName, kFailure},
      {"no peer name", Call::kPeerName, kFailure},
  };
  // A client that closed before it was accepted may be refused as nobody's.
  qalnet_test::PolicyScope admitAll(&qalnet_test::AdmitAll);
  const ozm_net::SocketCalls table = _faults.Table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int handles = _faults.OpenHandles();
    if (c.failing == Call::kCount) {
      _faults.Table().localName = NamedAsThePeer;
    } else {
      _faults.Fail(c.failing, kFailure);
    }
    OZMSockets client(-1, nullptr);
    EXPECT_EQ(c.expected, client.Connect(_port, "127.0.0.1"));
    _faults.Table() = table;
    EXPECT_EQ(-1, client.GetHandler());
    EXPECT_EQ(handles, _faults.OpenHandles());
    EXPECT_EQ(c.expected, OZMGetLastSocketError());
    std::unique_ptr<OZMSockets> server;
    ASSERT_NO_FATAL_FAILURE(AcceptOne(&server));
    char byte;
    std::uint32_t received = 0;
    EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, server->SmartReceive(&byte, 1, 5, &received, 0));
  }
}

// "localhost" is 127.0.0.1 before the resolver is asked; the resolver's
// addresses are tried IPv4 first, each at the port asked for.
TEST_F(SocketFaultTest, ConnectTriesIPv4First) {
  const ozm_net::Endpoint v4 = ozm_net::IPv4Endpoint(0x7F000001u, _port);
  OZMSockets client(-1, nullptr);
  ASSERT_EQ(0, client.Connect(_port, "LocalHost"));
  EXPECT_EQ(0, _faults.Count(Call::kResolveName));
  EXPECT_TRUE(_faults.Connects() == std::vector<ozm_net::Endpoint>{v4});
  std::unique_ptr<OZMSockets> first;
  ASSERT_NO_FATAL_FAILURE(AcceptOne(&first));

  // Addresses a name resolves to: IPv6 first, as resolvers may give them.
  ozm_net::Endpoint v6{};
  v6.address[15] = 1;
  _faults.ResolveTo({{v6, true}, {ozm_net::IPv4Endpoint(0x7F000001u, 9), true}});
  ASSERT_EQ(0, client.Connect(_port, "two.families.test"));
  EXPECT_TRUE(_faults.Connects().back() == v4);
  EXPECT_EQ(2u, _faults.Connects().size());
  std::unique_ptr<OZMSockets> second;
  ASSERT_NO_FATAL_FAILURE(AcceptOne(&second));

  // Where IPv4 is refused, IPv6 comes next; the last attempt's error is
  // Connect's. A refused 127.0.0.1 for "localhost" leads to the resolver.
  const std::uint16_t unused = qalnet_test::UnusedPort();
  _faults.Fail(Call::kConnect, kFailure, 2);
  _faults.Fail(Call::kConnect, qalnet_test::kErrorConnectionReset);
  EXPECT_EQ(qalnet_test::kErrorConnectionReset, client.Connect(unused, "localhost"));
  const std::vector<ozm_net::Endpoint> connects = _faults.Connects();
  ASSERT_EQ(5u, connects.size());
  EXPECT_TRUE(connects[2] == ozm_net::IPv4Endpoint(0x7F000001u, unused));
  EXPECT_TRUE(connects[3] == ozm_net::IPv4Endpoint(0x7F000001u, unused));
  EXPECT_FALSE(ozm_net::IsIPv4(connects[4]));
  EXPECT_EQ(unused, connects[4].port);
  EXPECT_EQ(-1, client.GetHandler());
}

// A name that resolves to nothing, or a socket that cannot be made, fails
// Connect with nothing left open.
TEST_F(SocketFaultTest, ConnectWithoutAddressOrSocketFails) {
  struct Case {
    const char* name;
    Call failing;
    int error;
    int expected;
  };
  const int tooMany = _faults.Table().tooManyHandles;
  const Case cases[] = {
      {"resolver fails", Call::kResolveName, kFailure, OZMSOCK_E_NO_ADDRESS},
      {"no address", Call::kCount, 0, OZMSOCK_E_NO_ADDRESS},
      {"no socket", Call::kOpen, tooMany, tooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int handles = _faults.OpenHandles();
    if (c.failing == Call::kCount) {
      _faults.ResolveTo({});
    } else {
      _faults.Fail(c.failing, c.error);
    }
    OZMSockets client(-1, nullptr);
    EXPECT_EQ(c.expected, client.Connect(_port, "127.0.0.1"));
    _faults.ResolveBySystem();
    EXPECT_EQ(c.expected, OZMGetLastSocketError());
    EXPECT_EQ(-1, client.GetHandler());
    EXPECT_EQ(handles, _faults.OpenHandles());
  }
}

// The resolver's loop over the backend's steps: entries of other families
// are passed over, at most `capacity` addresses are kept, in the resolver's
// order, and every list given is freed once; a failed lookup gives its error
// and no address.
TEST_F(SocketFaultTest, ResolverKeepsInternetAddressesInOrderAndFreesItsList) {
  const ozm_net::Endpoint first = ozm_net::IPv4Endpoint(0x7F000001u, 0);
  ozm_net::Endpoint second{};
  second.address[15] = 1;
  _faults.ResolveTo({{first, true}, {{}, false}, {second, true}, {first, true}});
  ozm_net::Endpoint addresses[2];
  ozm_net::Family families[2];
  std::size_t count = 99;
  ASSERT_EQ(0, ozm_net::Resolve("three.test", addresses, families, 2, &count));
  ASSERT_EQ(2u, count);
  EXPECT_TRUE(addresses[0] == first);
  EXPECT_EQ(ozm_net::Family::kIPv4, families[0]);
  EXPECT_TRUE(addresses[1] == second);
  EXPECT_EQ(ozm_net::Family::kIPv6, families[1]);
  EXPECT_EQ(0, _faults.ListsHeld());

  _faults.Fail(Call::kResolveName, kFailure);
  count = 99;
  EXPECT_EQ(kFailure, ozm_net::Resolve("three.test", addresses, families, 2, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0, _faults.ListsHeld());

  // The system's resolver, on an address that needs no name service.
  _faults.ResolveBySystem();
  ASSERT_EQ(0, ozm_net::Resolve("127.0.0.1", addresses, families, 2, &count));
  ASSERT_EQ(1u, count);
  EXPECT_TRUE(addresses[0] == first);
  EXPECT_EQ(0, _faults.ListsHeld());
}

// Names that cannot be read: the ports are unknown (the connector gives the
// one it was made with), the peer has no address, and the error is stored.
TEST_F(SocketFaultTest, NamesThatCannotBeReadAreStored) {
  RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  _faults.Fail(Call::kPeerName, kFailure);
  EXPECT_EQ(0, server->GetPort());
  EXPECT_EQ(kFailure, OZMGetLastSocketError());

  OZMSetLastSocketError(kEarlierError);
  _faults.Fail(Call::kPeerName, kFailure);
  OZMSockAddrIn address;
  std::memset(&address, 0xFF, sizeof address);
  EXPECT_FALSE(server->GetPeerAddress(address));
  EXPECT_EQ(kFailure, OZMGetLastSocketError());
  const OZMSockAddrIn zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &address, sizeof address));

  OZMSetLastSocketError(kEarlierError);
  _faults.Fail(Call::kLocalName, kFailure);
  EXPECT_EQ(0, Connector().GetPort());  // made with port 0
  EXPECT_EQ(kFailure, OZMGetLastSocketError());
}

// A system error the system has no text for has none here either, whatever
// the call left in its text.
TEST_F(SocketFaultTest, ErrorWithoutSystemTextHasNoText) {
  _faults.Table().errorText = [](int, std::string* text) {
    *text = "not the system's";
    return false;
  };
  char text[64] = "left from before";
  EXPECT_EQ(0u, OZMDescribeSocketError(kFailure, text, sizeof text));
  EXPECT_STREQ("", text);
}
}  // namespace
