// The owner verdict, on every system: what OwnerSearch makes of the rows a
// backend reads from the system's tables (Linux's /proc tables and sock_diag,
// Windows' TCP tables) and of the lookup's outcome. The backends' row
// readers have tests of their own.
#include <gtest/gtest.h>

#include <vector>

#include "OZMPeerOwner.h"

namespace {

using ozm_net::Endpoint;
using ozm_net::Owner;
using ozm_net::OwnerRow;
using ozm_net::OwnerSearch;
using ozm_net::PeerRole;
using Verdict = OwnerSearch::Verdict;

// The ids the rows give: the user we run as, and another user.
constexpr std::uint64_t kOurs = 1;
// Differs from `kOurs`, the one id that the predicate given to `Decide` accepts. Rows of kind
// `kNobody` or `kUnnamed` carry 0, which it would reject too, so those cases pass only if the kind
// is looked at before the id.
constexpr std::uint64_t kTheirs = 2;

Endpoint Loopback(std::uint16_t port, std::uint8_t last = 1) {
  return ozm_net::IPv4Endpoint(0x7F000000u | last, port);
}

// A listening socket at `at`, as the tables list it: a wildcard far end.
OwnerRow ListenerAt(const Endpoint& at, std::uint64_t owner, Owner kind = Owner::kNamed) {
  Endpoint any{};
  any.address[10] = any.address[11] = 0xFF;
  return {at, any, kind, owner};
}

// Our socket is 127.0.0.1:50000, its peer 127.0.0.1:4000: a server we
// connected to (PeerRole::kServer) or a client we accepted (kClient).
TEST(OwnerSearchTest, VerdictOnTheRowsAndTheLookup) {
  const Endpoint local = Loopback(50000);
  const Endpoint peer = Loopback(4000);
  // Carries our own id on purpose: a search that took this row for the peer's would answer
  // `kSameUser` where the "client gone" case expects `kGone`.
  const OwnerRow ownEnd{local, peer, Owner::kNamed, kOurs};
  const OwnerRow ourListener = ListenerAt(local, kOurs);
  // A row lists its own socket's address first, so the peer's rows hold the same two endpoints as
  // `ownEnd` in swapped order.
  const OwnerRow peerOurs{peer, local, Owner::kNamed, kOurs};
  const OwnerRow peerTheirs{peer, local, Owner::kNamed, kTheirs};
  const OwnerRow peerNobody{peer, local, Owner::kNobody, 0};
  const OwnerRow peerUnnamed{peer, local, Owner::kUnnamed, 0};
  struct Case {
    const char* name;
    PeerRole role;
    std::vector<OwnerRow> rows;
    // What the lookup returned: 0 for success, an error number, or `kNoOwnerTables`.
    int lookup;
    Verdict expected;
    // Whether the rows alone have settled the search. It is independent of the lookup's outcome: a
    // failure after the peer's row still expects true, a failure without rows expects false.
    bool done;
  };
  const int failed = 12;  // an error number
  const Case cases[] = {
      {"the user's own client, among our listener and our end",
       PeerRole::kClient,
       {ourListener, ownEnd, peerOurs},
       0,
       Verdict::kSameUser,
       true},
      {"another user's client",
       PeerRole::kClient,
       {peerTheirs, ownEnd},
       0,
       Verdict::kNotSameUser,
       true},
      {"client's owner not named, still connected",
       PeerRole::kClient,
       {ownEnd, peerUnnamed},
       0,
       Verdict::kCannotTell,
       true},
      {"client's end closed", PeerRole::kClient, {peerNobody, ownEnd}, 0, Verdict::kGone, true},
      {"client gone (reset): our end and our listener alone",
       PeerRole::kClient,
       {ourListener, ownEnd},
       0,
       Verdict::kGone,
       false},
      {"client's end gone: a listener at its address is no client",
       PeerRole::kClient,
       {ownEnd, ListenerAt(peer, kOurs)},
       0,
       Verdict::kGone,
       false},
      {"rows one port or address away from the connection",
       PeerRole::kClient,
       {ourListener,
        {peer, Loopback(50001), Owner::kNamed, kOurs},
        {Loopback(4000, 2), local, Owner::kNamed, kOurs},
        {Loopback(4001), local, Owner::kNamed, kOurs},
        {Loopback(50000, 2), peer, Owner::kNamed, kOurs}},
       0,
       Verdict::kNotShown,
       false},
      {"server's end not made yet, its listener ours",
       PeerRole::kServer,
       {ownEnd, ListenerAt(peer, kOurs)},
       0,
       Verdict::kSameUser,
       true},
      {"server's end not made yet, its listener another's",
       PeerRole::kServer,
       {ListenerAt(peer, kTheirs), ownEnd},
       0,
       Verdict::kNotSameUser,
       true},
      {"server's end not accepted, its listener ours",
       PeerRole::kServer,
       {peerNobody, ListenerAt(peer, kOurs)},
       0,
       Verdict::kSameUser,
       true},
      {"server's end not accepted, its listener's owner not named",
       PeerRole::kServer,
       {peerNobody, ListenerAt(peer, 0, Owner::kUnnamed)},
       0,
       Verdict::kCannotTell,
       true},
      {"server's end named: it decides over the listener",
       PeerRole::kServer,
       {ListenerAt(peer, kTheirs), peerOurs},
       0,
       Verdict::kSameUser,
       true},
      {"server gone: our end alone", PeerRole::kServer, {ownEnd}, 0, Verdict::kGone, false},
      {"lookup failed after the peer's row",
       PeerRole::kClient,
       {peerOurs},
       failed,
       Verdict::kLookupFailed,
       true},
      {"lookup failed, for a server", PeerRole::kServer, {}, failed, Verdict::kLookupFailed, false},
      {"tables name no owners",
       PeerRole::kServer,
       {},
       ozm_net::kNoOwnerTables,
       Verdict::kCannotTell,
       false},
      {"tables show neither end", PeerRole::kClient, {ourListener}, 0, Verdict::kNotShown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A search gathers rows as it goes, so each case needs a fresh one.
    OwnerSearch search(local, peer, c.role);
    // All rows are fed without stopping at `Done()`, so a later row can still outweigh an earlier
    // one: in "server's end named" the listener gives id 2, then the peer's own row gives id 1,
    // and the verdict is `kSameUser`.
    for (const OwnerRow& row : c.rows) search.Note(row);
    // The outcome comes after the rows, as from a real lookup, and an error outweighs them:
    // `peerOurs` followed by 12 gives `kLookupFailed`, not `kSameUser`.
    search.NoteLookup(c.lookup);
    EXPECT_EQ(c.expected, search.Decide([](std::uint64_t id) { return id == kOurs; }));
    EXPECT_EQ(c.done, search.Done());
  }
}

}  // namespace
