//===-- OZMAdmission.cpp - Taking a client and letting it in --------------===//
//
// Taking a client from the listening socket, the admission policy it is
// shown to, and the observer that hears of the clients not served.
//
//===----------------------------------------------------------------------===//
#include "OZMAdmission.h"

#include <atomic>

#include "OZMPeerOwner.h"
#include "OZMSocketErrors.h"
#include "OZMSocketResults.h"
#include "OZMSocketSystem.h"

namespace ozm_net {
namespace {

// Constant-initialised, so they are valid before any static constructor runs.
std::atomic<OZMAdmissionPolicy> g_admissionPolicy{nullptr};
std::atomic<OZMConnectionObserver> g_observer{nullptr};

}  // namespace

int TakeClient(Handle listener, bool sameUser, Handle* accepted) {
  const SocketCalls& calls = Calls();
  *accepted = kNoHandle;
  Handle handle = kNoHandle;
  for (;;) {
    const int result = calls.accept(listener, &handle);
    if (result == 0) break;
    // A client that gave up while it waited in the queue is not an error of
    // the connector: take the next one, or find the queue empty.
    const ErrorKind kind = calls.kindOf(result);
    if (kind != ErrorKind::kInterrupted && kind != ErrorKind::kPeerGaveUp) return result;
  }
  (void)calls.setNoDelay(handle);  // a failure only costs latency
  *accepted = handle;
  return sameUser ? AdmitClient(handle) : 0;
}

int AdmitClient(Handle handle) {
  // The default policy's check tells why it refuses; another policy only
  // whether.
  const OZMAdmissionPolicy policy = g_admissionPolicy.load();
  bool gone = false;
  const int refusal = policy == nullptr ? CheckOwnLoopbackPeer(handle, PeerRole::kClient, &gone)
                      : policy(handle)  ? 0
                                        : OZMSOCK_E_REFUSED;
  if (refusal != 0) {
    ReportConnection(gone                                 ? OZMConnectionEvent::kGoneBeforeCheck
                     : refusal == OZMSOCK_E_OWNER_UNKNOWN ? OZMConnectionEvent::kOwnerUnknown
                                                          : OZMConnectionEvent::kRefused,
                     handle);
  }
  return refusal;
}

OZMAdmissionPolicy ExchangeAdmissionPolicy(OZMAdmissionPolicy policy) {
  return g_admissionPolicy.exchange(policy);
}

OZMConnectionObserver ExchangeConnectionObserver(OZMConnectionObserver observer) {
  return g_observer.exchange(observer);
}

void ReportConnection(OZMConnectionEvent event, Handle handle) {
  const OZMConnectionObserver observer = g_observer.load();
  if (observer == nullptr) return;
  KeepLastErrorOnSuccess keep;
  Endpoint peer{};
  Family family;
  if (handle == kNoHandle || Calls().peerName(handle, &peer, &family) != 0) peer.port = 0;
  observer(event, peer.port);
}

}  // namespace ozm_net
