//===-- OZMPeerOwner.cpp - Whether the far end of a connection is ours ----===//
//
// One rule for both ends: a server admits a client, and a client trusts a
// server, only over loopback and only when the system's tables name the
// user this process runs as (or cannot tell at all).
//
//===----------------------------------------------------------------------===//
#include "OZMSocketSystem.h"

bool ozm_net::IsOwnLoopbackPeer(Handle handle, PeerRole role) {
  KeepLastErrorOnSuccess keep;
  const SocketCalls& calls = Calls();
  Endpoint local{};
  Endpoint peer{};
  Family family;
  if (calls.peerName(handle, &peer, &family) != 0 || !IsLoopback(peer)) return false;
  // Any local process can reach a loopback port: only the user's own pass.
  if (calls.localName(handle, &local, &family) != 0) return true;
  OwnerSearch search(local, peer, role);
  calls.findOwners(local, peer, &search);
  return search.Decide(calls.isThisUser) != OwnerSearch::Verdict::kNotSameUser;
}
