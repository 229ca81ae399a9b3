//===-- OZMAdmission.cpp - Who a connector lets in, and when --------------===//
//
// The connector's protections over the calls of OZMSocketSystem.h: taking
// and admitting a client, the waiting room with its one cap and its one
// place that passes a client over, and the claim that resolves to the first
// client to speak.
//
//===----------------------------------------------------------------------===//
#include "OZMAdmission.h"

#include <algorithm>
#include <climits>

#include "OZMPeerOwner.h"
#include "OZMSocketErrors.h"
#include "OZMWait.h"

namespace ozm_net {
namespace {

constexpr std::int64_t kNsPerMs = 1000 * 1000;
constexpr std::int64_t kGraceNs = OZMSocketConnector::kSilentGraceMs * kNsPerMs;

// Constant-initialised, so they are valid before any static constructor runs.
std::atomic<OZMSocketConnector::AdmissionPolicy> g_admissionPolicy{nullptr};
std::atomic<OZMSocketConnector::ConnectionObserver> g_observer{nullptr};

using ozm_platform::StreamStartKind;

// The stream start of a socket a connector handed out.
class Claim final : public StreamStart {
 public:
  Claim(WaitingRoom* room, std::int64_t silentSinceNs, bool gate)
      : _room(room), _silentSinceNs(silentSinceNs), _gate(gate) {}
  ~Claim() override {
    if (_room != nullptr) _room->Release();
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  bool WaitsForFirstSpeaker() const override { return _room != nullptr; }
  int ReceiveFirst(Handle* handle, char* into, std::size_t size, std::int32_t waitSeconds,
                   OZMWaitControl* control, std::size_t* got) override;
  StreamStartKind Judge(const char* bytes, std::size_t count, Handle handle) override {
    if (!_gate) return StreamStartKind::kOwn;
    const StreamStartKind kind = ozm_platform::ClassifyStreamStart(bytes, count);
    if (kind == StreamStartKind::kForeign) {
      ReportConnection(OZMSocketConnector::ConnectionEvent::kForeignProtocol, handle);
    }
    return kind;
  }

 private:
  // `*handle` gives way to `next`, which waited in the room.
  void GiveWay(Handle* handle, const WaitingClient& next) {
    Calls().close(*handle);
    *handle = next.handle;
    _silentSinceNs = next.silentSinceNs;
  }

  WaitingRoom* _room;
  std::int64_t _silentSinceNs;  // of the stream's connection, while it is silent
  const bool _gate;
};

// The wait of a claim: on its own connection, the waiting clients and, when
// a newcomer would find a place, the listening socket; when none would, the
// room is looked at again once the oldest waiting client's grace time runs
// out. The first of them all to speak becomes the stream's connection.
int Claim::ReceiveFirst(Handle* handle, char* into, std::size_t size, std::int32_t waitSeconds,
                        OZMWaitControl* control, std::size_t* got) {
  const SocketCalls& calls = Calls();
  *got = 0;
  const std::int64_t deadline =
      calls.steadyNowNs() + static_cast<std::int64_t>(waitSeconds) * 1000 * kNsPerMs;
  bool listening = true;
  for (;;) {
    Handle handles[kMostWaitHandles];
    handles[0] = *handle;
    std::size_t count = 0;
    Handle listener = kNoHandle;
    bool taking = false;
    std::int64_t graceLeftNs = kGraceNs;
    _room->Look(handles + 1, &count, &listener, &taking, &graceLeftNs);
    ++count;
    listening = listening && listener >= 0;  // the connector may have closed since
    taking = taking && listening;
    if (taking) handles[count++] = listener;

    const std::int64_t now = calls.steadyNowNs();
    std::int64_t waitNs = -1;  // no limit
    if (waitSeconds > 0) {
      waitNs = deadline - now;
      if (waitNs <= 0) return OZMSOCK_RECEIVE_AGAIN;
    }
    const bool lookAgain = listening && !taking && (waitNs < 0 || graceLeftNs < waitNs);
    if (lookAgain) waitNs = graceLeftNs;
    const std::int32_t waitMs = waitNs < 0 ? -1
                                           : static_cast<std::int32_t>(std::min<std::int64_t>(
                                                 (waitNs + kNsPerMs - 1) / kNsPerMs, INT32_MAX));

    std::size_t ready = 0;
    int result = Wait(control, handles, count, WaitFor::kRead, waitMs, &ready);
    if (result != 0) {
      const ErrorKind kind = calls.kindOf(result);
      if (kind == ErrorKind::kWouldBlock && lookAgain) continue;
      if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) {
        return OZMSOCK_RECEIVE_AGAIN;
      }
      return StoreError(result);
    }
    if (taking && ready == count - 1) {
      // The connector fails without a client: stop asking it.
      if (_room->TakeNewcomer() != 0) listening = false;
      continue;
    }

    std::size_t n = 0;
    if (ready > 0) {
      // A waiting client: taken out while it is read, unless another claim
      // or Accept took it meanwhile.
      WaitingClient waiting{};
      if (!_room->Borrow(handles[ready], &waiting)) continue;
      result = calls.receiveNow(waiting.handle, into, size, &n);
      if (result == 0 && n > 0) {
        // The first to speak is served; the stream's silent client waits.
        _room->PutBack(WaitingClient{*handle, _silentSinceNs});
        *handle = waiting.handle;
        _silentSinceNs = waiting.silentSinceNs;
        *got = n;
        return 0;
      }
      const ErrorKind kind = result == 0 ? ErrorKind::kOther : calls.kindOf(result);
      if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) {
        _room->PutBack(waiting);
      } else {
        _room->Drop(waiting);  // closed or broken before a byte came
      }
      continue;
    }

    result = calls.receiveNow(*handle, into, size, &n);
    if (result == 0 && n > 0) {
      *got = n;
      return 0;
    }
    if (result != 0) {
      const ErrorKind kind = calls.kindOf(result);
      if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) continue;
    }
    // Closed or broken before a byte came: a client still waiting, or one
    // already queued at the connector, takes its place; without one, the
    // outcome is this stream's.
    WaitingClient next{};
    bool found = _room->TakeOldest(&next);
    if (!found && listening) {
      const Handle queue = _room->Listener();
      std::size_t queued = 0;
      if (queue >= 0 && calls.waitAny(&queue, 1, kNoWake, WaitFor::kRead, 0, &queued) == 0 &&
          _room->TakeNewcomer() == 0) {
        found = _room->TakeOldest(&next);
      }
    }
    if (!found) return result == 0 ? 0 : StoreError(result);
    GiveWay(handle, next);
  }
}

}  // namespace

WaitingRoom* WaitingRoom::Make(Handle listener, bool sameUser) {
  return new (std::nothrow) WaitingRoom(listener, sameUser);
}

WaitingRoom* WaitingRoom::Retain() {
  _references.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void WaitingRoom::Release() {
  if (_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool WaitingRoom::HasPlace() const {
  return _listener.load() >= 0 && _count + _borrowed < OZMSocketConnector::kMostWaiting;
}

WaitingClient WaitingRoom::RemoveAt(std::size_t index) {
  const WaitingClient removed = _waiting[index];
  std::copy(_waiting + index + 1, _waiting + _count, _waiting + index);
  --_count;
  return removed;
}

void WaitingRoom::RequireSameUser() {
  if (_sameUser.exchange(true)) return;
  std::lock_guard<std::mutex> guard(_lock);
  for (std::size_t i = 0; i < _count;) {
    if (AdmitClient(_waiting[i].handle) == 0) {
      ++i;
    } else {
      Calls().close(RemoveAt(i).handle);
    }
  }
}

void WaitingRoom::Insert(const WaitingClient& client) {
  std::size_t at = _count;
  while (at > 0 && _waiting[at - 1].silentSinceNs > client.silentSinceNs) {
    _waiting[at] = _waiting[at - 1];
    --at;
  }
  _waiting[at] = client;
  ++_count;
}

void WaitingRoom::Close() {
  std::lock_guard<std::mutex> guard(_lock);
  _listener.store(kNoHandle);
  while (_count > 0) Calls().close(_waiting[--_count].handle);
}

bool WaitingRoom::TakeOldest(WaitingClient* client) {
  std::lock_guard<std::mutex> guard(_lock);
  if (_count == 0) return false;
  *client = RemoveAt(0);
  return true;
}

bool WaitingRoom::Borrow(Handle handle, WaitingClient* client) {
  std::lock_guard<std::mutex> guard(_lock);
  for (std::size_t i = 0; i < _count; ++i) {
    if (_waiting[i].handle != handle) continue;
    *client = RemoveAt(i);
    ++_borrowed;
    return true;
  }
  return false;
}

void WaitingRoom::PutBack(const WaitingClient& client) {
  {
    std::lock_guard<std::mutex> guard(_lock);
    --_borrowed;
    if (_listener.load() >= 0) {
      Insert(client);
      return;
    }
  }
  Calls().close(client.handle);
}

void WaitingRoom::Drop(const WaitingClient& client) {
  {
    std::lock_guard<std::mutex> guard(_lock);
    --_borrowed;
  }
  Calls().close(client.handle);
}

int WaitingRoom::TakeNewcomer() {
  const SocketCalls& calls = Calls();
  Handle passedOver = kNoHandle;
  {
    std::lock_guard<std::mutex> guard(_lock);
    if (!HasPlace()) {
      if (_listener.load() < 0 || _count == 0 ||
          calls.steadyNowNs() - _waiting[0].silentSinceNs < kGraceNs) {
        return 0;  // no place: the newcomer stays in the system's queue
      }
      passedOver = RemoveAt(0).handle;
    }
    ++_borrowed;  // the newcomer's place, until it is taken
  }
  if (passedOver != kNoHandle) {
    ReportConnection(OZMSocketConnector::ConnectionEvent::kPassedOver, passedOver);
    calls.close(passedOver);
  }
  Handle accepted = kNoHandle;
  const int result = TakeClient(_listener.load(), _sameUser.load(), &accepted);
  if (result == 0) {
    PutBack(WaitingClient{accepted, calls.steadyNowNs()});
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(_lock);
    --_borrowed;
  }
  // None queued any more (it gave up, or Accept took it): nothing came in.
  if (accepted == kNoHandle) return calls.kindOf(result) == ErrorKind::kWouldBlock ? 0 : result;
  calls.close(accepted);  // refused
  return 0;
}

void WaitingRoom::Look(Handle* handles, std::size_t* count, Handle* listener, bool* taking,
                       std::int64_t* graceLeftNs) const {
  std::lock_guard<std::mutex> guard(_lock);
  for (std::size_t i = 0; i < _count; ++i) handles[i] = _waiting[i].handle;
  *count = _count;
  *listener = _listener.load();
  *graceLeftNs = kGraceNs;
  bool stale = false;
  if (_count > 0) {
    *graceLeftNs = _waiting[0].silentSinceNs + kGraceNs - Calls().steadyNowNs();
    stale = *graceLeftNs <= 0;
  }
  *taking = *listener >= 0 && (stale || HasPlace());
}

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
  const OZMSocketConnector::AdmissionPolicy policy = g_admissionPolicy.load();
  const int refusal = policy == nullptr ? CheckOwnLoopbackPeer(handle, PeerRole::kClient)
                      : policy(handle)  ? 0
                                        : OZMSOCK_E_REFUSED;
  if (refusal != 0) {
    ReportConnection(refusal == OZMSOCK_E_OWNER_UNKNOWN
                         ? OZMSocketConnector::ConnectionEvent::kOwnerUnknown
                         : OZMSocketConnector::ConnectionEvent::kRefused,
                     handle);
  }
  return refusal;
}

std::unique_ptr<StreamStart> MakeStreamStart(WaitingRoom* room, std::int64_t silentSinceNs,
                                             bool gate) {
  Claim* claim = new (std::nothrow) Claim(room, silentSinceNs, gate);
  if (claim != nullptr && room != nullptr) room->Retain();
  return std::unique_ptr<StreamStart>(claim);
}

OZMSocketConnector::AdmissionPolicy ExchangeAdmissionPolicy(
    OZMSocketConnector::AdmissionPolicy policy) {
  return g_admissionPolicy.exchange(policy);
}

OZMSocketConnector::ConnectionObserver ExchangeConnectionObserver(
    OZMSocketConnector::ConnectionObserver observer) {
  return g_observer.exchange(observer);
}

void ReportConnection(OZMSocketConnector::ConnectionEvent event, Handle handle) {
  const OZMSocketConnector::ConnectionObserver observer = g_observer.load();
  if (observer == nullptr) return;
  KeepLastErrorOnSuccess keep;
  Endpoint peer{};
  Family family;
  if (Calls().peerName(handle, &peer, &family) != 0) peer.port = 0;
  observer(event, peer.port);
}

}  // namespace ozm_net
