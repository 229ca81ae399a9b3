// OZMSocketConnector's retry and failure paths, each reached by making one
// call of the test backend fail, over real sockets on the loopback interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultyCalls.h"
#include "LoopbackConnector.h"
#include "OZMPeerOwner.h"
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

using SocketConnectorFaultTest = SocketFaultTest;

// A signal, or a client that gave up while it waited in the queue, is not a
// failure of the connector: Accept takes the next client.
TEST_F(SocketConnectorFaultTest, AcceptGoesOnPastSignalsAndClientsThatGaveUp) {
  RawSocket peer;
  ASSERT_TRUE(peer.Connect(_port));
  int injected = 0;
  for (const SystemError& error : ErrorsOf(ErrorKind::kInterrupted)) {
    _faults.Fail(Call::kAccept, error.number);
    ++injected;
  }
  for (const SystemError& error : ErrorsOf(ErrorKind::kPeerGaveUp)) {
    _faults.Fail(Call::kAccept, error.number);
    ++injected;
  }
  EXPECT_EQ(3, injected);
  std::unique_ptr<OZMSockets> server;
  OZMSetLastSocketError(kEarlierError);
  ASSERT_NO_FATAL_FAILURE(AcceptOne(&server));
  const int lastError = OZMGetLastSocketError();
  EXPECT_EQ(injected + 1, _faults.Count(Call::kAccept));
  EXPECT_EQ(kEarlierError, lastError);
  ASSERT_TRUE(peer.SendAll("after"));
  char buffer[8];
  std::uint32_t received = 0;
  ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));
  EXPECT_EQ("after", std::string(buffer, received));
}

// Another failure of accept ends Accept, and the client stays queued; with
// no memory for the accepted socket, its connection is closed.
TEST_F(SocketConnectorFaultTest, AcceptThatFailsHandsOutNothing) {
  RawSocket queued;
  ASSERT_TRUE(queued.Connect(_port));
  ASSERT_TRUE(qalnet_test::WaitReadable(Connector().GetHandler(), qalnet_test::kWaitMs));
  _faults.Fail(Call::kAccept, _faults.Table().tooManyHandles);
  OZMSockets dummy(-1, nullptr);
  OZMSockets* client = &dummy;
  EXPECT_EQ(_faults.Table().tooManyHandles, Connector().Accept(&client));
  EXPECT_EQ(nullptr, client);
  EXPECT_EQ(_faults.Table().tooManyHandles, OZMGetLastSocketError());

  const int handles = _faults.OpenHandles();
  qalnet_test::FailNextNothrowAllocation();
  client = &dummy;
  EXPECT_EQ(_faults.Table().noMemory, Connector().Accept(&client));
  EXPECT_EQ(nullptr, client);
  EXPECT_EQ(_faults.Table().noMemory, OZMGetLastSocketError());
  EXPECT_EQ(handles, _faults.OpenHandles());
  EXPECT_TRUE(queued.PeerClosed());
}

// Accept's admission check: a peer name that cannot be read refuses the
// client; our own end's name that cannot be read leaves its owner unknown,
// which refuses it too; a table row naming another user as the peer's owner
// refuses it.
TEST_F(SocketConnectorFaultTest, AdmissionDecidesOnWhatTheCallsTell) {
  struct Case {
    const char* name;
    Call failing;
    int (*findOwners)(const ozm_net::Endpoint&, const ozm_net::Endpoint&, ozm_net::OwnerSearch*);
    int expected;
  };
  static const auto otherUsersPeer = [](const ozm_net::Endpoint& local,
                                        const ozm_net::Endpoint& peer,
                                        ozm_net::OwnerSearch* search) {
    search->Note({peer, local, ozm_net::Owner::kNamed, 0xFFFFFFF1u});
    return 0;
  };
  const Case cases[] = {
      {"peer name unknown", Call::kPeerName, nullptr, OZMSOCK_E_REFUSED},
      {"own name unknown", Call::kLocalName, nullptr, OZMSOCK_E_OWNER_UNKNOWN},
      {"another user's peer", Call::kCount, otherUsersPeer, OZMSOCK_E_REFUSED},
  };
  const ozm_net::SocketCalls table = _faults.Table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket peer;
    ASSERT_TRUE(peer.Connect(_port));
    if (c.failing != Call::kCount) _faults.Fail(c.failing, kFailure);
    if (c.findOwners != nullptr) {
      _faults.Table().findOwners = c.findOwners;
      _faults.Table().isThisUser = [](std::uint64_t) { return false; };
    }
    std::unique_ptr<OZMSockets> server;
    OZMSetLastSocketError(kEarlierError);
    ASSERT_NO_FATAL_FAILURE(AcceptOne(&server, c.expected));
    const int lastError = OZMGetLastSocketError();
    _faults.Table() = table;
    EXPECT_EQ(c.expected == 0 ? kEarlierError : c.expected, lastError);
  }
}

// Every way a waiting client leaves gives its place back: one that closes
// while it is watched, a newcomer that the admission policy refuses, one
// whose accept fails, and one that the next Accept hands out. A place kept
// would let the next newcomer in only by passing over a silent client.
TEST_F(SocketConnectorFaultTest, WaitingClientsThatLeaveGiveTheirPlaceBack) {
  qalnet_test::PassedOverCounter passedOver;
  // Receives until the socket's first bytes come, a second's wait at a time.
  const auto firstBytes = [](OZMSockets* socket, std::string* got) {
    char buffer[16];
    for (int wait = 0; wait < 30; ++wait) {
      std::uint32_t received = 0;
      if (socket->SmartReceive(buffer, sizeof buffer, 1, &received, 0) != OZMSOCK_RECEIVE_AGAIN) {
        got->assign(buffer, received);
        return;
      }
    }
  };
  // Whether `more` accepts beyond those counted are made within 5 s.
  int expected = 0;
  const auto acceptsMade = [this, &expected](int more) {
    expected += more;
    for (int i = 0; i < 500 && _faults.Count(Call::kAccept) < expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return _faults.Count(Call::kAccept) == expected;
  };
  // A waiting client closes, and the wait has seen it (its receive comes
  // before the wait's next look at the queue): a newcomer could otherwise
  // find the room full, where the system tells of the close later than of a
  // new connection (as under wine), and the oldest client past its grace.
  const auto leaves = [this](RawSocket& client) {
    const int receives = _faults.Count(Call::kReceiveNow);
    client.Close();
    for (int i = 0; i < 500 && _faults.Count(Call::kReceiveNow) == receives; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LT(receives, _faults.Count(Call::kReceiveNow)) << "the close was not seen";
  };
  // A new client, which the wait takes with `accepts` calls of accept.
  std::vector<RawSocket> newcomers;
  const auto newcomer = [&](int accepts) -> RawSocket& {
    newcomers.emplace_back();
    EXPECT_TRUE(newcomers.back().Connect(_port));
    EXPECT_TRUE(acceptsMade(accepts));
    return newcomers.back();
  };

  RawSocket first;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(first, &server));
  expected = _faults.Count(Call::kAccept);
  std::string got;
  std::thread reader(firstBytes, server.get(), &got);
  std::vector<RawSocket> silent(OZMSocketConnector::MostWaitingNow());
  for (RawSocket& client : silent) EXPECT_TRUE(client.Connect(_port));
  EXPECT_TRUE(acceptsMade(static_cast<int>(silent.size())));

  leaves(silent[0]);
  newcomer(1);

  leaves(silent[1]);
  {
    qalnet_test::PolicyScope refuseAll([](std::int32_t) { return false; });
    EXPECT_TRUE(newcomer(1).PeerClosed());
  }
  newcomer(1);

  // The wait stops asking the connector until its next call.
  leaves(silent[2]);
  _faults.Fail(Call::kAccept, kFailure);
  newcomer(2);

  EXPECT_TRUE(first.SendAll("<a/>"));
  reader.join();
  EXPECT_EQ("<a/>", got);
  OZMSockets* handedOut = nullptr;
  EXPECT_EQ(0, Connector().Accept(&handedOut));
  ASSERT_NE(nullptr, handedOut);
  server.reset(handedOut);
  got.clear();
  reader = std::thread(firstBytes, server.get(), &got);
  EXPECT_TRUE(newcomer(1).SendAll("<b/>"));
  reader.join();
  EXPECT_EQ("<b/>", got);
  EXPECT_EQ(0, passedOver.Get());
}

// Each step of Declare that fails leaves nothing open and its error stored,
// and the connector can declare again.
TEST_F(SocketConnectorFaultTest, DeclareThatFailsLeavesNothingOpen) {
  const Call steps[] = {Call::kOpen, Call::kSetListenAddressUse, Call::kBind, Call::kListen};
  const int before = qalnet_test::OpenHandleCount();
  for (const Call step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    const int handles = _faults.OpenHandles();
    OZMSocketConnector connector(0, 5, qalnet_test::kLayerIPv4);
    _faults.Fail(step, kFailure);
    EXPECT_EQ(kFailure, connector.Declare(nullptr));
    EXPECT_EQ(kFailure, OZMGetLastSocketError());
    EXPECT_EQ(-1, connector.GetHandler());
    EXPECT_EQ(handles, _faults.OpenHandles());
    EXPECT_EQ(before, qalnet_test::OpenHandleCount());
    EXPECT_EQ(0, connector.Declare(nullptr));
  }
}

}  // namespace

namespace {

using qalnet_test::ReceivePiece;

const int kWaitRanOut = ErrorsOf(ErrorKind::kWouldBlock).front().number;

// The first piece is only the start of a pattern: it is held back, a wait
// that runs out (made to at once) hands out nothing, and the next piece
// decides.
TEST_F(SocketConnectorFaultTest, StreamStartSplitAcrossPiecesIsDecidedWhenItIsComplete) {
  const std::string iceTcpCheck("\x00\x64\x00\x01\x00\x50\x21\x12\xA4\x42txn-id-12345", 22);
  struct Case {
    std::string first;
    std::string second;
    int result;
    std::string handedOut;
  };
  const Case cases[] = {
      {"GE", "T / HTTP/1.1\r\n", OZMSOCK_E_FOREIGN_PROTOCOL, ""},
      {"\x16", std::string("\x03\x03\x00", 3), OZMSOCK_E_FOREIGN_PROTOCOL, ""},
      {"GE", "T/>", 0, "GET/>"},
      {std::string("\x00\x01\x00\x00", 4), std::string("\x21\x12\xA4\x42txn-id-12345", 16),
       OZMSOCK_E_FOREIGN_PROTOCOL, ""},
      {"<ab", "c/>", 0, "<abc/>"},
      {iceTcpCheck.substr(0, 6), iceTcpCheck.substr(6), OZMSOCK_E_FOREIGN_PROTOCOL, ""},
      {"ab", "cd/>", 0, "abcd/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.first + c.second));
    RawSocket peer;
    std::unique_ptr<OZMSockets> accepted;
    ASSERT_NO_FATAL_FAILURE(RawPair(peer, &accepted));
    ASSERT_TRUE(peer.SendAll(c.first));
    std::string got;
    _faults.Fail(Call::kWaitAny, kWaitRanOut);
    EXPECT_EQ(OZMSOCK_RECEIVE_AGAIN, ReceivePiece(*accepted, &got, 1));
    EXPECT_EQ("", got);
    ASSERT_TRUE(peer.SendAll(c.second));
    EXPECT_EQ(c.result, ReceivePiece(*accepted, &got));
    EXPECT_EQ(c.handedOut, got);
  }
}

// A connector whose owner switched nothing on admits every client and hands
// out plain streams: no policy is asked, no start is looked at.
TEST(SocketConnectorProtectionTest, PlainConnectorAdmitsAllAndHandsOutPlainStreams) {
  qalnet_test::LoopbackConnector plain(0);
  ASSERT_NO_FATAL_FAILURE(plain.Declare());
  const qalnet_test::PolicyScope refuseAll([](std::int32_t) { return false; });
  RawSocket peer;
  std::unique_ptr<OZMSockets> accepted;
  ASSERT_NO_FATAL_FAILURE(plain.RawPair(peer, &accepted));  // admitted: result 0
  ASSERT_TRUE(peer.SendAll("GET / HTTP/1.1\r\n"));
  std::string got;
  EXPECT_EQ(0, ReceivePiece(*accepted, &got));
  EXPECT_EQ("GET / HTTP/1.1\r\n", got);
  EXPECT_FALSE(accepted->TakeClientChange());
}

// The first-speaker rule needs memory of its own: without it the connector
// does not listen (nor goes on without the rule), and says why.
TEST_F(SocketConnectorFaultTest, FirstSpeakerRuleWithoutMemoryFailsDeclare) {
  const int before = _faults.OpenHandles();
  OZMSocketConnector connector(0, 5, qalnet_test::kLayerIPv4);
  connector.Protect(OZMSocketConnector::kFirstSpeaker);
  qalnet_test::FailNextNothrowAllocation();
  EXPECT_EQ(ozm_net::Calls().noMemory, connector.Declare(nullptr));
  EXPECT_EQ(ozm_net::Calls().noMemory, OZMGetLastSocketError());
  EXPECT_EQ(-1, connector.GetHandler());
  EXPECT_EQ(before, _faults.OpenHandles());
  EXPECT_EQ(0, connector.Declare(nullptr));  // with memory it listens, the rule on
  EXPECT_EQ(0, connector.Protect(OZMSocketConnector::kAllProtections));
}

}  // namespace
