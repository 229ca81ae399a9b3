// OZMSocketConnector over real sockets on the loopback interface: declaring,
// accepting and the admission policy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

using qalnet_test::kErrorAddressInUse;
using qalnet_test::kLayerIPv4;
using qalnet_test::LocalName;
using qalnet_test::PolicyScope;

// The empty body only gives the policy tests a suite name of their own; Port(), AcceptOne and
// RawPair come with the base fixture.
class OZMSocketConnectorPolicyTest : public qalnet_test::ListeningConnectorTest {};

TEST(OZMSocketConnectorTest, DeclareOnPortZeroListensOnLoopbackOnly) {
  OZMSocketConnector connector(0, 5, kLayerIPv4);
  EXPECT_EQ(-1, connector.GetHandler());
  EXPECT_EQ(0, connector.GetPort());
  ASSERT_EQ(0, connector.Declare(nullptr));

  ASSERT_GE(connector.GetHandler(), 0);
  EXPECT_FALSE(qalnet_test::IsInheritable(connector.GetHandler()));
  // The system's own name for the socket is the reference: GetPort must give the same port in host
  // order, where it gave 0 before Declare.
  const sockaddr_in local = LocalName(connector.GetHandler());
  EXPECT_EQ(AF_INET, local.sin_family);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), local.sin_addr.s_addr);
  EXPECT_NE(0, connector.GetPort());
  EXPECT_EQ(ntohs(local.sin_port), connector.GetPort());

  int listening = 0;
  socklen_t length = sizeof listening;
  // SO_ACCEPTCONN reads non-zero only once listen has been called, so a socket that was merely
  // bound would fail here. The cast to char* is for Winsock, whose getsockopt takes that type.
  ASSERT_EQ(0, getsockopt(connector.GetHandler(), SOL_SOCKET, SO_ACCEPTCONN,
                          reinterpret_cast<char*>(&listening), &length));
  EXPECT_NE(0, listening);
}

TEST(OZMSocketConnectorTest, DeclareTakesAnyLoopbackAddressAndKeepsTheGivenPortUntilThen) {
  const std::uint16_t port = qalnet_test::UnusedPort();
  OZMSocketConnector connector(port, 0, kLayerIPv4);  // a backlog below 1 counts as 1
  EXPECT_EQ(port, connector.GetPort());
  ASSERT_EQ(0, connector.Declare("127.0.0.2"));
  const sockaddr_in local = LocalName(connector.GetHandler());
  EXPECT_EQ(htonl(0x7F000002), local.sin_addr.s_addr);
  EXPECT_EQ(port, connector.GetPort());
}

TEST(OZMSocketConnectorTest, PortInUseFailsAndLeavesNoDescriptor) {
  OZMSocketConnector first(0, 5, kLayerIPv4);
  ASSERT_EQ(0, first.Declare(nullptr));

  // Counted while the first connector already listens, so only a descriptor left behind by the
  // second can change the number.
  const int before = qalnet_test::OpenHandleCount();
  OZMSocketConnector second(first.GetPort(), 5, kLayerIPv4);
  EXPECT_EQ(kErrorAddressInUse, second.Declare(nullptr));
  EXPECT_EQ(kErrorAddressInUse, OZMGetLastSocketError());
  EXPECT_EQ(-1, second.GetHandler());
  EXPECT_EQ(before, qalnet_test::OpenHandleCount());
}

TEST(OZMSocketConnectorTest, RejectsWhatIsNotLoopbackIPv4) {
  struct Case {
    const char* address;
    std::int32_t family;
  };
  const Case cases[] = {
      {"10.1.2.3", kLayerIPv4},  {"0.0.0.0", kLayerIPv4}, {"128.0.0.1", kLayerIPv4},
      {"localhost", kLayerIPv4}, {"127.1", kLayerIPv4},   {"::1", kLayerIPv4},
      {"", kLayerIPv4},          {nullptr, 10},           {"127.0.0.1", 10},
  };
  const int before = qalnet_test::OpenHandleCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address ? c.address : "(null)") + " family " +
                 std::to_string(c.family));
    OZMSocketConnector connector(0, 5, c.family);
    // Every row ends in the same code, so without this reset a Declare that set no error would
    // pass on the value left by the row before.
    OZMSetLastSocketError(0);
    EXPECT_EQ(OZMSOCK_E_INVALID, connector.Declare(c.address));
    EXPECT_EQ(OZMSOCK_E_INVALID, OZMGetLastSocketError());
    EXPECT_EQ(-1, connector.GetHandler());
  }
  EXPECT_EQ(before, qalnet_test::OpenHandleCount());
}

TEST(OZMSocketConnectorTest, SecondDeclareFailsAndKeepsListening) {
  OZMSocketConnector connector(0, 5, kLayerIPv4);
  ASSERT_EQ(0, connector.Declare(nullptr));
  const int handle = connector.GetHandler();
  const std::uint16_t port = connector.GetPort();

  EXPECT_EQ(OZMSOCK_E_INVALID, connector.Declare(nullptr));
  EXPECT_EQ(handle, connector.GetHandler());
  EXPECT_EQ(port, connector.GetPort());
  // The system completes the connection in the listener's queue, so the client gets through
  // without an Accept; that shows the first socket still listens after the refused second call.
  qalnet_test::RawSocket client;
  EXPECT_TRUE(client.Connect(port));
}

TEST(OZMSocketConnectorTest, AcceptBeforeDeclareIsNotOpen) {
  OZMSocketConnector connector(0, 5, kLayerIPv4);
  OZMSockets dummy(-1, nullptr);
  // Starts non-null so that the check for nullptr proves that a failed Accept writes to the
  // caller's pointer.
  OZMSockets* client = &dummy;
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, connector.Accept(&client));
  EXPECT_EQ(nullptr, client);
  EXPECT_EQ(OZMSOCK_E_NOT_OPEN, OZMGetLastSocketError());
}

TEST(OZMSocketConnectorTest, DestructorReleasesTheSocket) {
  const int before = qalnet_test::OpenHandleCount();
  std::uint16_t port = 0;
  {
    OZMSocketConnector connector(0, 5, kLayerIPv4);
    ASSERT_EQ(0, connector.Declare(nullptr));
    port = connector.GetPort();
    EXPECT_EQ(before + 1, qalnet_test::OpenHandleCount());
  }
  EXPECT_EQ(before, qalnet_test::OpenHandleCount());
  // Binding the same port again works only if the first socket is really gone. No client ever
  // connected to it, so no finished connection can still hold the port.
  OZMSocketConnector again(port, 5, kLayerIPv4);
  EXPECT_EQ(0, again.Declare(nullptr));
}

// Readable while a connection waits in the system's queue, and only then;
// the look never waits.
TEST(OZMSocketConnectorTest, ListenerIsReadableWhileAConnectionWaits) {
  OZMSocketConnector connector(0, 5, kLayerIPv4);
  EXPECT_FALSE(connector.IsListenerReadable()) << "not listening";
  ASSERT_EQ(0, connector.Declare(nullptr));
  EXPECT_FALSE(connector.IsListenerReadable()) << "nobody waiting";

  qalnet_test::RawSocket client;
  ASSERT_TRUE(client.Connect(connector.GetPort()));
  bool readable = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The client's connect can return a moment before the listener shows the connection, hence the
  // polling. The assignment inside the condition keeps the last answer, so running out of the 5
  // seconds ends in a failed expectation and not in an endless loop.
  while (!(readable = connector.IsListenerReadable()) &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(readable) << "a connection waits";

  OZMSockets* accepted = nullptr;
  ASSERT_EQ(0, connector.Accept(&accepted));
  // The caller owns what Accept hands out.
  delete accepted;
  EXPECT_FALSE(connector.IsListenerReadable()) << "taken";
}

bool RefuseAll(std::int32_t) {
  return false;
}

// A policy is a plain function that gets only the client's descriptor, so what it saw has to leave
// through a global. Being atomic, it does not depend on which thread runs the policy.
std::atomic<int> g_policyPeerPort{0};
bool RecordAndRefuse(std::int32_t client) {
  g_policyPeerPort = ntohs(qalnet_test::PeerName(client).sin_port);
  return false;
}

TEST_F(OZMSocketConnectorPolicyTest, RefusingPolicyHandsBackTheClient) {
  PolicyScope scope(&RecordAndRefuse);
  // Also shows that no earlier test left its own policy in force, since the setting is shared by
  // the whole process.
  EXPECT_EQ(&OZMSocketConnector::AdmitSameUserLoopbackClient, scope.Previous());

  qalnet_test::RawSocket peer;
  ASSERT_TRUE(peer.Connect(Port()));
  // A refusal does not drop the client: Accept reports OZMSOCK_E_REFUSED and still hands over an
  // open socket, which the caller must close.
  std::unique_ptr<OZMSockets> refused;
  ASSERT_NO_FATAL_FAILURE(AcceptOne(&refused, OZMSOCK_E_REFUSED));
  EXPECT_EQ(OZMSOCK_E_REFUSED, OZMGetLastSocketError());
  ASSERT_GE(refused->GetHandler(), 0);
  // The peer's local port is the remote port the policy read, so the policy was shown this very
  // connection.
  EXPECT_EQ(ntohs(LocalName(peer.Fd()).sin_port), g_policyPeerPort.load());

  EXPECT_EQ(0, refused->Close());
  EXPECT_TRUE(peer.PeerClosed());
}

// SetAdmissionPolicy returns the policy it replaces, so each call checks the one before it:
// RefuseAll goes in and the default comes out, null goes in and RefuseAll comes out, null goes in
// again and the default comes out. Null is therefore kept as the default, not as an absent policy,
// and the default is back in force for later tests.
TEST_F(OZMSocketConnectorPolicyTest, NullPolicyRestoresTheDefault) {
  EXPECT_EQ(&OZMSocketConnector::AdmitSameUserLoopbackClient,
            OZMSocketConnector::SetAdmissionPolicy(&RefuseAll));
  EXPECT_EQ(&RefuseAll, OZMSocketConnector::SetAdmissionPolicy(nullptr));
  EXPECT_EQ(&OZMSocketConnector::AdmitSameUserLoopbackClient,
            OZMSocketConnector::SetAdmissionPolicy(nullptr));

  qalnet_test::RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));  // admitted: result 0
}
// Same-user admission switched on after the connector listens holds for
// the clients its first-bytes wait takes as well as for those Accept takes,
// and for those waiting already.
TEST(OZMSocketConnectorTest, AdmissionSwitchedOnLateHoldsForWaitingClients) {
  OZMSocketConnector connector(0, 5, kLayerIPv4);
  ASSERT_EQ(0, connector.Protect(OZMSocketConnector::kFirstSpeaker));
  ASSERT_EQ(0, connector.Declare(nullptr));
  qalnet_test::RawSocket silent;
  ASSERT_TRUE(silent.Connect(connector.GetPort()));
  OZMSockets* accepted = nullptr;
  ASSERT_EQ(0, connector.Accept(&accepted));  // admitted: no check asked for yet
  std::unique_ptr<OZMSockets> stream(accepted);
  qalnet_test::RawSocket waiting;
  ASSERT_TRUE(waiting.Connect(connector.GetPort()));
  char byte = 0;
  std::uint32_t got = 0;
  // The wait takes the second client; neither has spoken.
  EXPECT_EQ(OZMSOCK_RECEIVE_AGAIN, stream->SmartReceive(&byte, 1, 1, &got, 0));

  // Installed only now, after both clients were taken, so that the refusal can come from nothing
  // but the late switch.
  PolicyScope scope(&RefuseAll);
  // The first-speaker wait stays on beside the new protection: the receive further down still
  // takes the late client from the listener.
  ASSERT_EQ(0, connector.Protect(OZMSocketConnector::kSameUserAdmission));
  EXPECT_TRUE(waiting.PeerClosed()) << "a waiting client is shown to the policy";
  qalnet_test::RawSocket late;
  ASSERT_TRUE(late.Connect(connector.GetPort()));
  // The late client speaks at once, so if it were admitted its bytes would be handed out as those
  // of the first speaker; a count of 0 shows that it was not.
  ASSERT_TRUE(late.SendAll("<late/>"));
  EXPECT_EQ(OZMSOCK_RECEIVE_AGAIN, stream->SmartReceive(&byte, 1, 1, &got, 0));
  EXPECT_EQ(0u, got) << "a client the wait takes is shown to the policy";
  EXPECT_TRUE(late.PeerClosed());
}

}  // namespace
