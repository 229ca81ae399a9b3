//===-- OZMAdmission.cpp - Who a connector lets in, and when --------------===//
//
// The connector's protections over the calls of OZMSocketSystem.h: taking
// and admitting a client, and the claim that resolves to the first client
// to speak (the waiting room is OZMWaitingRoom.cpp).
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
  // ReceiveOwn's result when the wait goes on: nothing came, or the
  // stream's connection closed and a waiting client took its place.
  static constexpr int kGaveWay = 1;
  // Receives on the stream's own connection, found ready: 0 with the bytes
  // (none: it closed with no one to take its place), kGaveWay, or the
  // stored error.
  int ReceiveOwn(Handle* handle, char* into, std::size_t size, bool* listening, std::size_t* got);
  // Receives from the waiting client on `waitingHandle`, found ready: true
  // when it spoke and has become the stream's connection.
  bool ReceiveWaiting(Handle waitingHandle, Handle* handle, char* into, std::size_t size,
                      std::size_t* got);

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
// a newcomer may come in, the listening socket; when none may, the room is
// looked at again once that may change. Every socket found ready is dealt
// with before the next wait, its own connection first, then the waiting
// clients oldest first, then the newcomers; the first of them all found to
// have spoken becomes the stream's connection.
int Claim::ReceiveFirst(Handle* handle, char* into, std::size_t size, std::int32_t waitSeconds,
                        OZMWaitControl* control, std::size_t* got) {
  const SocketCalls& calls = Calls();
  *got = 0;
  const std::int64_t deadline =
      calls.steadyNowNs() + static_cast<std::int64_t>(waitSeconds) * 1000 * kNsPerMs;
  bool listening = true;
  for (;;) {
    Handle handles[kMostWaitHandles];
    bool ready[kMostWaitHandles];
    handles[0] = *handle;
    RoomView view{};
    _room->Look(handles + 1, &view);
    std::size_t count = view.count + 1;
    listening = listening && view.listener >= 0;  // the connector may have closed since
    const bool taking = view.taking && listening;
    if (taking) handles[count++] = view.listener;

    std::int64_t waitNs = -1;  // no limit
    if (waitSeconds > 0) {
      waitNs = deadline - calls.steadyNowNs();
      if (waitNs <= 0) return OZMSOCK_RECEIVE_AGAIN;
    }
    const bool lookAgain =
        listening && !taking && view.lookAgainNs >= 0 && (waitNs < 0 || view.lookAgainNs < waitNs);
    if (lookAgain) waitNs = view.lookAgainNs;
    const std::int32_t waitMs = waitNs < 0 ? -1
                                           : static_cast<std::int32_t>(std::min<std::int64_t>(
                                                 (waitNs + kNsPerMs - 1) / kNsPerMs, INT32_MAX));

    std::size_t first = 0;
    int result = Wait(control, handles, count, WaitFor::kRead, waitMs, &first, ready);
    if (result != 0) {
      const ErrorKind kind = calls.kindOf(result);
      if (kind == ErrorKind::kWouldBlock && lookAgain) continue;
      if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) {
        return OZMSOCK_RECEIVE_AGAIN;
      }
      return StoreError(result);
    }
    if (ready[0]) {
      result = ReceiveOwn(handle, into, size, &listening, got);
      if (result != kGaveWay) return result;
      if (*handle != handles[0]) continue;  // the waiting clients have moved
    }
    for (std::size_t i = 1; i <= view.count; ++i) {
      if (ready[i] && ReceiveWaiting(handles[i], handle, into, size, got)) return 0;
    }
    // The connector fails without a client: stop asking it.
    if (taking && ready[count - 1] && _room->TakeNewcomers(WaitingRoom::kMostPerTake) != 0) {
      listening = false;
    }
  }
}

int Claim::ReceiveOwn(Handle* handle, char* into, std::size_t size, bool* listening,
                      std::size_t* got) {
  const SocketCalls& calls = Calls();
  std::size_t n = 0;
  const int result = calls.receiveNow(*handle, into, size, &n);
  if (result == 0 && n > 0) {
    *got = n;
    return 0;
  }
  if (result != 0) {
    const ErrorKind kind = calls.kindOf(result);
    if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) return kGaveWay;
  }
  // Closed or broken before a byte came: a client still waiting, or one
  // already queued at the connector, takes its place; without one, the
  // outcome is this stream's.
  WaitingClient next{};
  bool found = _room->TakeOldest(&next);
  if (!found && *listening) {
    const Handle queue = _room->Listener();
    std::size_t queued = 0;
    if (queue >= 0 && calls.waitAny(&queue, 1, kNoWake, WaitFor::kRead, 0, &queued, nullptr) == 0 &&
        _room->TakeNewcomers(1) == 0) {
      found = _room->TakeOldest(&next);
    }
  }
  if (!found) return result == 0 ? 0 : StoreError(result);
  GiveWay(handle, next);
  return kGaveWay;
}

bool Claim::ReceiveWaiting(Handle waitingHandle, Handle* handle, char* into, std::size_t size,
                           std::size_t* got) {
  // Taken out while it is read, unless another claim or Accept took it
  // meanwhile.
  const SocketCalls& calls = Calls();
  WaitingClient waiting{};
  if (!_room->Borrow(waitingHandle, &waiting)) return false;
  std::size_t n = 0;
  const int result = calls.receiveNow(waiting.handle, into, size, &n);
  if (result == 0 && n > 0) {
    // The first to speak is served; the stream's silent client waits.
    _room->PutBack(WaitingClient{*handle, _silentSinceNs});
    *handle = waiting.handle;
    _silentSinceNs = waiting.silentSinceNs;
    *got = n;
    return true;
  }
  const ErrorKind kind = result == 0 ? ErrorKind::kOther : calls.kindOf(result);
  if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) {
    _room->PutBack(waiting);
  } else {
    _room->Drop(waiting);  // closed or broken before a byte came
  }
  return false;
}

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
  using Event = OZMSocketConnector::ConnectionEvent;
  const OZMSocketConnector::AdmissionPolicy policy = g_admissionPolicy.load();
  bool gone = false;
  const int refusal = policy == nullptr ? CheckOwnLoopbackPeer(handle, PeerRole::kClient, &gone)
                      : policy(handle)  ? 0
                                        : OZMSOCK_E_REFUSED;
  if (refusal != 0) {
    ReportConnection(gone                                 ? Event::kGoneBeforeCheck
                     : refusal == OZMSOCK_E_OWNER_UNKNOWN ? Event::kOwnerUnknown
                                                          : Event::kRefused,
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
  if (handle == kNoHandle || Calls().peerName(handle, &peer, &family) != 0) peer.port = 0;
  observer(event, peer.port);
}

}  // namespace ozm_net
