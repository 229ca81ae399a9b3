//===-- OZMPeerOwner.cpp - Whether the far end of a connection is ours ----===//
//
// One rule for both ends: a server admits a client, and a client trusts a
// server, only over loopback and only when the system's tables name the
// user this process runs as. A lookup that cannot be made refuses the peer;
// only a system that cannot tell owners at all leaves it to loopback.
//
//===----------------------------------------------------------------------===//
#include "OZMPeerOwner.h"

#include <chrono>
#include <thread>

#include "OZMSocketErrors.h"
#include "OZMSocketResults.h"
#include "OZMSocketSystem.h"

namespace {

using Verdict = ozm_net::OwnerSearch::Verdict;

// Lookups of one check: a table read while connections come and go may miss
// rows, and a failure may be passing (a descriptor freed meanwhile). The
// pauses between them add up to a few milliseconds.
constexpr int kMostLookups = 3;

Verdict LookUp(const ozm_net::SocketCalls& calls, const ozm_net::Endpoint& local,
               const ozm_net::Endpoint& peer, ozm_net::PeerRole role) {
  for (int lookup = 1;; ++lookup) {
    ozm_net::OwnerSearch search(local, peer, role);
    search.NoteLookup(calls.findOwners(local, peer, &search));
    const Verdict verdict = search.Decide(calls.isThisUser);
    if ((verdict != Verdict::kNotShown && verdict != Verdict::kLookupFailed) ||
        lookup == kMostLookups) {
      return verdict;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 << (2 * lookup - 2)));
  }
}

}  // namespace

int ozm_net::CheckOwnLoopbackPeer(Handle handle, PeerRole role, bool* gone) {
  KeepLastErrorOnSuccess keep;
  if (gone != nullptr) *gone = false;
  const SocketCalls& calls = Calls();
  Endpoint local{};
  Endpoint peer{};
  Family family;
  if (calls.peerName(handle, &peer, &family) != 0 || !IsLoopback(peer)) return OZMSOCK_E_REFUSED;
  // Any local process can reach a loopback port: only the user's own pass.
  if (calls.localName(handle, &local, &family) != 0) return OZMSOCK_E_OWNER_UNKNOWN;
  switch (LookUp(calls, local, peer, role)) {
    case Verdict::kSameUser:
    case Verdict::kCannotTell:
      return 0;
    case Verdict::kGone:
      if (gone != nullptr) *gone = true;
      return OZMSOCK_E_REFUSED;
    case Verdict::kNotSameUser:
      return OZMSOCK_E_REFUSED;
    case Verdict::kNotShown:
    case Verdict::kLookupFailed:
      break;
  }
  return OZMSOCK_E_OWNER_UNKNOWN;
}
