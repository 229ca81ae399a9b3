// The same-user check on both ends over the test backend: what each outcome
// of the owner lookup makes of a client that the connector accepts and of a
// server that ConnectToLocalServer reaches, over real loopback connections.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FaultyCalls.h"
#include "LoopbackConnector.h"
#include "OZMPeerOwner.h"
#include "OZMSocketConnector.h"
#include "OZMSocketSystem.h"
#include "OZMSockets.h"
#include "RawSocket.h"
#include "SocketFaults.h"

namespace {

using ozm_net::Endpoint;
using ozm_net::Owner;
using ozm_net::OwnerSearch;
using qalnet_test::Call;
using qalnet_test::kEarlierError;
using qalnet_test::RawSocket;

// The ids the lookups below give: ours, and another user's.
constexpr std::uint64_t kOurs = 1;
constexpr std::uint64_t kTheirs = 2;

int g_lookups = 0;
OZMSocketConnector::ConnectionEvent g_lastEvent = OZMSocketConnector::ConnectionEvent::kPassedOver;
int g_events = 0;

void NoteEvent(OZMSocketConnector::ConnectionEvent event, std::uint16_t /*port*/) {
  g_lastEvent = event;
  ++g_events;
}

// The listener at `peer`'s address, as the tables list it.
ozm_net::OwnerRow ListenerAt(const Endpoint& peer, std::uint64_t owner) {
  Endpoint any{};
  any.address[10] = any.address[11] = 0xFF;
  return {peer, any, Owner::kNamed, owner};
}

// Lookups with rows of their own (and counted), standing for tables that
// show a connection in one state.
int PeerOurs(const Endpoint& local, const Endpoint& peer, OwnerSearch* search) {
  ++g_lookups;
  search->Note({peer, local, Owner::kNamed, kOurs});
  return 0;
}
int PeerTheirs(const Endpoint& local, const Endpoint& peer, OwnerSearch* search) {
  ++g_lookups;
  search->Note({peer, local, Owner::kNamed, kTheirs});
  return 0;
}
// The peer's end is listed as nobody's: its process closed it.
int PeerClosed(const Endpoint& local, const Endpoint& peer, OwnerSearch* search) {
  ++g_lookups;
  search->Note({peer, local, Owner::kNobody, 0});
  search->Note({local, peer, Owner::kNamed, kOurs});
  return 0;
}
// Our end and the listener are listed, the far end of the connection is not
// yet: a server whose accept queue was full when the client came.
int FarEndNotYetListenerOurs(const Endpoint& local, const Endpoint& peer, OwnerSearch* search) {
  ++g_lookups;
  search->Note({local, peer, Owner::kNamed, kOurs});
  search->Note(ListenerAt(peer, kOurs));
  return 0;
}
int FarEndNotYetListenerTheirs(const Endpoint& local, const Endpoint& peer, OwnerSearch* search) {
  ++g_lookups;
  search->Note({local, peer, Owner::kNamed, kOurs});
  search->Note(ListenerAt(peer, kTheirs));
  return 0;
}
int NoDescriptor(const Endpoint&, const Endpoint&, OwnerSearch*) {
  ++g_lookups;
  return ozm_net::SystemCalls().tooManyHandles;
}
int NoMemoryAfterARow(const Endpoint& local, const Endpoint& peer, OwnerSearch* search) {
  ++g_lookups;
  search->Note({peer, local, Owner::kNamed, kOurs});
  return ozm_net::SystemCalls().noMemory;
}
int NamesNoOwners(const Endpoint&, const Endpoint&, OwnerSearch*) {
  ++g_lookups;
  return ozm_net::kNoOwnerTables;
}
int ShowsNeitherEnd(const Endpoint&, const Endpoint&, OwnerSearch*) {
  ++g_lookups;
  return 0;
}

struct LookupCase {
  const char* name;
  int (*findOwners)(const Endpoint&, const Endpoint&, OwnerSearch*);
  int server;       // Accept's result for a client whose lookup goes so
  int client;       // ConnectToLocalServer's result for a server so looked up
  int mostLookups;  // lookups of one check at most
  bool gone;        // an accepted client refused is reported gone, not another user's
};

const LookupCase kLookupCases[] = {
    {"peer's end ours", PeerOurs, 0, 0, 1, false},
    {"peer's end another user's", PeerTheirs, OZMSOCK_E_REFUSED, OZMSOCK_E_REFUSED, 1, false},
    {"peer's end closed", PeerClosed, OZMSOCK_E_REFUSED, OZMSOCK_E_REFUSED, 1, true},
    // A client's end that is gone while ours is listed: it reset.
    {"far end not yet, listener ours", FarEndNotYetListenerOurs, OZMSOCK_E_REFUSED, 0, 1, true},
    {"far end not yet, listener another user's", FarEndNotYetListenerTheirs, OZMSOCK_E_REFUSED,
     OZMSOCK_E_REFUSED, 1, true},
    {"no descriptor for the lookup", NoDescriptor, OZMSOCK_E_OWNER_UNKNOWN, OZMSOCK_E_OWNER_UNKNOWN,
     3, false},
    {"no memory after a row", NoMemoryAfterARow, OZMSOCK_E_OWNER_UNKNOWN, OZMSOCK_E_OWNER_UNKNOWN,
     3, false},
    {"tables name no owners", NamesNoOwners, 0, 0, 1, false},
    {"tables show neither end", ShowsNeitherEnd, OZMSOCK_E_OWNER_UNKNOWN, OZMSOCK_E_OWNER_UNKNOWN,
     3, false},
};

class PeerOwnerFaultTest : public qalnet_test::SocketFaultTest {
 protected:
  void UseLookup(const LookupCase& c) {
    _faults.Table().findOwners = c.findOwners;
    _faults.Table().isThisUser = [](std::uint64_t id) { return id == kOurs; };
    g_lookups = 0;
  }
};

TEST_F(PeerOwnerFaultTest, AcceptedClientIsJudgedByTheLookup) {
  const OZMSocketConnector::ConnectionObserver previous =
      OZMSocketConnector::SetConnectionObserver(&NoteEvent);
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    UseLookup(c);
    g_events = 0;
    RawSocket peer;
    ASSERT_TRUE(peer.Connect(_port));
    std::unique_ptr<OZMSockets> server;
    OZMSetLastSocketError(kEarlierError);
    ASSERT_NO_FATAL_FAILURE(AcceptOne(&server, c.server));
    EXPECT_EQ(c.server == 0 ? kEarlierError : c.server, OZMGetLastSocketError());
    EXPECT_LE(g_lookups, c.mostLookups);
    EXPECT_EQ(c.server == 0 ? 0 : 1, g_events);
    if (c.server == OZMSOCK_E_OWNER_UNKNOWN) {
      EXPECT_EQ(OZMSocketConnector::ConnectionEvent::kOwnerUnknown, g_lastEvent);
    } else if (c.gone) {
      EXPECT_EQ(OZMSocketConnector::ConnectionEvent::kGoneBeforeCheck, g_lastEvent);
    } else if (c.server != 0) {
      EXPECT_EQ(OZMSocketConnector::ConnectionEvent::kRefused, g_lastEvent);
    }
  }
  OZMSocketConnector::SetConnectionObserver(previous);
}

TEST_F(PeerOwnerFaultTest, ServerReachedIsJudgedByTheLookup) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    UseLookup(c);
    OZMSockets client(-1, nullptr);
    OZMSetLastSocketError(kEarlierError);
    EXPECT_EQ(c.client, client.ConnectToLocalServer(_port));
    EXPECT_EQ(c.client == 0 ? kEarlierError : c.client, OZMGetLastSocketError());
    EXPECT_EQ(c.client == 0, client.GetHandler() >= 0)
        << "a refused server's connection stays open";
    EXPECT_LE(g_lookups, c.mostLookups);
    // Take the connection off the queue (the check of it is not the case).
    const qalnet_test::PolicyScope admitAll(&qalnet_test::AdmitAll);
    std::unique_ptr<OZMSockets> accepted;
    ASSERT_NO_FATAL_FAILURE(AcceptOne(&accepted));
  }
}

// Over the system's own lookup: one that fails for want of a descriptor
// refuses our own peer on both ends, and one failure alone is made up for
// by the next lookup.
TEST_F(PeerOwnerFaultTest, LookupWithoutADescriptorRefusesOnBothEnds) {
  const int noDescriptor = _faults.Table().tooManyHandles;
  for (const int failures : {100, 1}) {
    SCOPED_TRACE(failures);
    const int expected = failures == 1 ? 0 : OZMSOCK_E_OWNER_UNKNOWN;
    RawSocket peer;
    ASSERT_TRUE(peer.Connect(_port));
    OZMSetLastSocketError(kEarlierError);
    _faults.Fail(Call::kFindOwners, noDescriptor, failures);
    std::unique_ptr<OZMSockets> server;
    ASSERT_NO_FATAL_FAILURE(AcceptOne(&server, expected));
    EXPECT_EQ(expected == 0 ? kEarlierError : expected, OZMGetLastSocketError());

    OZMSockets client(-1, nullptr);
    _faults.Fail(Call::kFindOwners, noDescriptor, failures);
    EXPECT_EQ(expected, client.ConnectToLocalServer(_port));
    EXPECT_EQ(expected == 0, client.GetHandler() >= 0);
    const qalnet_test::PolicyScope admitAll(&qalnet_test::AdmitAll);
    std::unique_ptr<OZMSockets> accepted;
    ASSERT_NO_FATAL_FAILURE(AcceptOne(&accepted));
    _faults.Drop(Call::kFindOwners);
  }
}

}  // namespace
