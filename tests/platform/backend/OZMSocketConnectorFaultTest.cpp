// OZMSocketConnector's retry and failure paths, each reached by making one
// call of the test backend fail, over real sockets on the loopback interface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FaultyCalls.h"
#include "LoopbackConnector.h"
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
