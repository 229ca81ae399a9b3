//===-- OZMSocketConnector.cpp - A listening TCP socket -------------------===//
//
// OZMSocketConnector on every system, over the calls of OZMSocketSystem.h:
// listens on an IPv4 loopback address only, and shows every accepted client
// to the process-wide admission policy, by default the same-user check.
//
//===----------------------------------------------------------------------===//
#include "OZMSocketConnector.h"

#include <atomic>
#include <new>

#include "OZMPeerOwner.h"
#include "OZMSocketErrors.h"
#include "OZMSocketSystem.h"

using ozm_net::Calls;
using ozm_net::ErrorKind;
using ozm_net::KeepLastErrorOnSuccess;
using ozm_net::StoreError;

namespace {

// The only family a connector takes: IPv4, as the callers number it.
constexpr std::int32_t kFamilyIPv4 = 2;

// Constant-initialised, so it is valid before any static constructor runs.
std::atomic<OZMSocketConnector::AdmissionPolicy> g_admissionPolicy{
    &OZMSocketConnector::AdmitSameUserLoopbackClient};
std::atomic<OZMSocketConnector::ConnectionObserver> g_observer{nullptr};

// Reads a dotted quad "a.b.c.d" (four decimal numbers up to 255, no leading
// zeros, nothing else) as the address in host order.
bool ParseDottedQuad(const char* text, std::uint32_t* address) {
  std::uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return false;
    if (*text < '0' || *text > '9') return false;
    unsigned value = 0;
    int digits = 0;
    const char* first = text;
    while (*text >= '0' && *text <= '9') {
      value = value * 10 + static_cast<unsigned>(*text++ - '0');
      if (++digits > 3 || value > 255) return false;
    }
    if (digits > 1 && *first == '0') return false;
    result = (result << 8) | value;
  }
  if (*text != '\0') return false;
  *address = result;
  return true;
}

// Whether one more waiting client may be counted; under the share's lock.
bool HasRoom(const OZMListenerShare& share) {
  return share.handle.load() >= 0 && share.held < OZMSockets::kMostWaiting;
}

}  // namespace

OZMSocketConnector::OZMSocketConnector(std::uint16_t port, std::int32_t backlog,
                                       std::int32_t family)
    : _port(port), _backlog(backlog), _family(family), _handle(-1), _share(nullptr) {}

OZMSocketConnector::~OZMSocketConnector() {
  KeepLastErrorOnSuccess keep;
  if (_share != nullptr) {
    std::lock_guard<std::mutex> guard(_share->lock);
    _share->handle.store(-1);
    _share->held -= _share->waitingCount;
    while (_share->waitingCount > 0) Calls().close(_share->waiting[--_share->waitingCount].handle);
  }
  ozm_net::Release(_share);
  if (_handle >= 0) Calls().close(_handle);
}

int OZMSocketConnector::Declare(const char* address) {
  KeepLastErrorOnSuccess keep;
  if (_handle >= 0 || _family != kFamilyIPv4) return StoreError(OZMSOCK_E_INVALID);

  std::uint32_t local = 0x7F000001u;  // 127.0.0.1
  // Only a full dotted quad in 127.0.0.0/8: never another interface.
  if (address != nullptr && (!ParseDottedQuad(address, &local) || (local >> 24) != 127)) {
    return StoreError(OZMSOCK_E_INVALID);
  }

  const ozm_net::SocketCalls& calls = Calls();
  ozm_net::Handle handle = ozm_net::kNoHandle;
  int result = calls.open(ozm_net::Family::kIPv4, &handle);
  if (result != 0) return StoreError(result);
  result = calls.setListenAddressUse(handle);
  if (result == 0) result = calls.bind(handle, ozm_net::IPv4Endpoint(local, _port));
  if (result == 0) result = calls.listen(handle, _backlog < 1 ? 1 : _backlog);
  if (result != 0) {
    calls.close(handle);
    return StoreError(result);
  }
  _handle = handle;
  _share = new (std::nothrow) OZMListenerShare(handle);  // none: no silent-client rule
  return 0;
}

std::uint16_t OZMSocketConnector::GetPort() const {
  KeepLastErrorOnSuccess keep;
  if (_handle < 0) return _port;
  ozm_net::Endpoint local{};
  ozm_net::Family family;
  const int result = Calls().localName(_handle, &local, &family);
  if (result != 0) {
    StoreError(result);
    return _port;
  }
  return local.port;
}

int OZMSocketConnector::Accept(OZMSockets** client) {
  KeepLastErrorOnSuccess keep;
  if (client == nullptr) return StoreError(OZMSOCK_E_INVALID);
  *client = nullptr;
  if (_handle < 0) return StoreError(OZMSOCK_E_NOT_OPEN);
  // A client that connected while another was being waited for, and has
  // sent nothing since, comes first: it was admitted when it was taken.
  int result = 0;
  OZMWaitingClient waiting;
  if (ozm_net::TakeWaitingClient(_share, &waiting)) {
    *client = new (std::nothrow) OZMSockets(waiting.handle, this);
    if (*client == nullptr) {
      ozm_net::ParkWaitingClient(_share, waiting);
      return StoreError(Calls().noMemory);
    }
    (*client)->_silentSinceNs = waiting.silentSinceNs;
    ozm_net::ReleaseWaitingRoom(_share);  // handed out: a connection, not a waiting client
  } else {
    result = ozm_net::AcceptClient(_handle, this, client);
  }
  if (*client != nullptr) (*client)->_listener = ozm_net::Retain(_share);
  return result;
}

int ozm_net::AcceptClient(Handle listener, OZMSocketConnector* connector, OZMSockets** client) {
  const SocketCalls& calls = Calls();
  ozm_net::Handle handle = ozm_net::kNoHandle;
  int result;
  for (;;) {
    result = calls.accept(listener, &handle);
    if (result == 0) break;
    // A client that gave up while it waited in the queue is not an error of
    // the connector: take the next one.
    const ErrorKind kind = calls.kindOf(result);
    if (kind != ErrorKind::kInterrupted && kind != ErrorKind::kPeerGaveUp) {
      return StoreError(result);
    }
  }
  (void)calls.setNoDelay(handle);  // a failure only costs latency

  OZMSockets* accepted = new (std::nothrow) OZMSockets(handle, connector);
  if (accepted == nullptr) {
    calls.close(handle);
    return StoreError(calls.noMemory);
  }
  *client = accepted;
  // The default policy's check tells why it refuses; another policy only
  // whether.
  const OZMSocketConnector::AdmissionPolicy policy = g_admissionPolicy.load();
  int refusal;
  if (policy == &OZMSocketConnector::AdmitSameUserLoopbackClient) {
    refusal = CheckOwnLoopbackPeer(handle, PeerRole::kClient);
  } else {
    refusal = policy(*accepted) ? 0 : OZMSOCK_E_REFUSED;
  }
  if (refusal != 0) {
    const auto event = refusal == OZMSOCK_E_OWNER_UNKNOWN
                           ? OZMSocketConnector::ConnectionEvent::kOwnerUnknown
                           : OZMSocketConnector::ConnectionEvent::kRefused;
    ReportConnection(static_cast<int>(event), handle);
    return StoreError(refusal);
  }
  return 0;
}

OZMSocketConnector::AdmissionPolicy OZMSocketConnector::SetAdmissionPolicy(AdmissionPolicy policy) {
  return g_admissionPolicy.exchange(policy != nullptr ? policy : &AdmitSameUserLoopbackClient);
}

OZMSocketConnector::ConnectionObserver OZMSocketConnector::SetConnectionObserver(
    ConnectionObserver observer) {
  return g_observer.exchange(observer);
}

bool ozm_net::ReserveWaitingRoom(OZMListenerShare* share) {
  if (share == nullptr) return false;
  std::lock_guard<std::mutex> guard(share->lock);
  if (!HasRoom(*share)) return false;
  ++share->held;
  return true;
}

bool ozm_net::HasWaitingRoom(OZMListenerShare* share) {
  if (share == nullptr) return false;
  std::lock_guard<std::mutex> guard(share->lock);
  return HasRoom(*share);
}

void ozm_net::ReleaseWaitingRoom(OZMListenerShare* share) {
  if (share == nullptr) return;
  std::lock_guard<std::mutex> guard(share->lock);
  --share->held;
}

void ozm_net::ParkWaitingClient(OZMListenerShare* share, const OZMWaitingClient& client) {
  {
    std::lock_guard<std::mutex> guard(share->lock);
    if (share->handle.load() >= 0) {
      // Counted in `held`, so there is room.
      share->waiting[share->waitingCount++] = client;
      return;
    }
    --share->held;
  }
  Calls().close(client.handle);
}

bool ozm_net::TakeWaitingClient(OZMListenerShare* share, OZMWaitingClient* client) {
  if (share == nullptr) return false;
  std::lock_guard<std::mutex> guard(share->lock);
  if (share->waitingCount == 0) return false;
  *client = RemoveWaitingAt(share->waiting, &share->waitingCount, 0);
  return true;
}

void ozm_net::ReportConnection(int event, Handle handle) {
  const OZMSocketConnector::ConnectionObserver observer = g_observer.load();
  if (observer == nullptr) return;
  KeepLastErrorOnSuccess keep;
  Endpoint peer{};
  Family family;
  if (Calls().peerName(handle, &peer, &family) != 0) peer.port = 0;
  observer(static_cast<OZMSocketConnector::ConnectionEvent>(event), peer.port);
}

bool OZMSocketConnector::AdmitSameUserLoopbackClient(const OZMSockets& client) {
  const ozm_net::Handle handle = client.GetHandler();
  return handle >= 0 && ozm_net::CheckOwnLoopbackPeer(handle, ozm_net::PeerRole::kClient) == 0;
}
