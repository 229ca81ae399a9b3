//===-- OZMClaim.cpp - The start of a stream a connector hands out --------===//
//
// The claim: until its peer has spoken, a stream that a connector handed
// out waits on its own connection, the room's waiting clients and, when a
// newcomer may come in, the listening socket, and the first of them all to
// speak becomes its connection. The foreign-protocol gate judges the bytes
// it receives first.
//
//===----------------------------------------------------------------------===//
#include "OZMClaim.h"

#include <new>

#include "OZMAdmission.h"
#include "OZMSocketErrors.h"
#include "OZMSocketResults.h"
#include "OZMSocketSystem.h"
#include "OZMWait.h"
#include "OZMWaitingRoom.h"

namespace ozm_net {
namespace {

// What one wait of a claim watches: the stream's own connection first, then
// the waiting clients oldest first, then, when a newcomer may come in, the
// listening socket.
struct Round {
  Handle handles[kMostWaitHandles];
  bool ready[kMostWaitHandles];
  std::size_t waiting;       // the waiting clients' handles, after the first
  std::size_t count;         // every handle watched
  bool taking;               // the last handle is the listening socket
  std::int64_t lookAgainNs;  // when the room may let a newcomer in again (-1: on an event only)
  bool lookAgain;            // the wait ends then, to look at the room again
  std::int32_t waitMs;       // the wait's length (-1: no limit)
};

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
  StreamStartKind Judge(const char* bytes, std::size_t count, Handle handle) override;

 private:
  // Lays out the round's handles as the room stands now, around the
  // stream's connection `own`; `*listening` turns false for good once the
  // connector has closed.
  void LookAtRoom(Handle own, bool* listening, Round* round) const;
  // Sets the round's wait: up to `deadline` (-1: none), or less, to look at
  // the room again. False when the deadline has passed.
  static bool TimeRound(std::int64_t deadline, Round* round);
  // Deals with the sockets the round found ready, the stream's connection
  // first, then the waiting clients oldest first, then the newcomers: true
  // when that decides the receive, with its result in `*result`.
  bool ServeReady(const Round& round, Handle* handle, char* into, std::size_t size, bool* listening,
                  std::size_t* got, int* result);
  // Receives on the stream's connection, found ready: true with `*result` 0
  // and the bytes (none: it closed with no one to take its place) or the
  // stored error; false while the wait goes on (nothing came, or it closed
  // and a waiting client took its place).
  bool ReceiveOwn(Handle* handle, char* into, std::size_t size, bool listening, std::size_t* got,
                  int* result);
  // The client that takes the place of a connection that closed before it
  // spoke: the oldest waiting, or else one queued at the connector now;
  // false when there is none.
  bool TakeNext(bool listening, WaitingClient* next);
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
// with before the next wait; the first of them all found to have spoken
// becomes the stream's connection.
int Claim::ReceiveFirst(Handle* handle, char* into, std::size_t size, std::int32_t waitSeconds,
                        OZMWaitControl* control, std::size_t* got) {
  const SocketCalls& calls = Calls();
  *got = 0;
  const std::int64_t deadline =
      waitSeconds > 0 ? calls.steadyNowNs() + std::int64_t{waitSeconds} * 1000 * kNsPerMs : -1;
  bool listening = true;
  for (;;) {
    Round round;
    LookAtRoom(*handle, &listening, &round);
    if (!TimeRound(deadline, &round)) return OZMSOCK_RECEIVE_AGAIN;
    std::size_t first = 0;
    const int waited = Wait(control, round.handles, round.count, WaitFor::kRead, round.waitMs,
                            &first, round.ready);
    if (waited != 0) {
      const ErrorKind kind = calls.kindOf(waited);
      if (kind == ErrorKind::kWouldBlock && round.lookAgain) continue;
      if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) {
        return OZMSOCK_RECEIVE_AGAIN;
      }
      return StoreError(waited);
    }
    int result = 0;
    if (ServeReady(round, handle, into, size, &listening, got, &result)) return result;
  }
}

void Claim::LookAtRoom(Handle own, bool* listening, Round* round) const {
  round->handles[0] = own;
  RoomView view{};
  _room->Look(round->handles + 1, &view);
  round->waiting = view.count;
  round->count = view.count + 1;
  *listening = *listening && view.listener >= 0;  // the connector may have closed since
  round->taking = view.taking && *listening;
  if (round->taking) round->handles[round->count++] = view.listener;
  round->lookAgainNs = *listening && !round->taking ? view.lookAgainNs : -1;
}

bool Claim::TimeRound(std::int64_t deadline, Round* round) {
  std::int64_t waitNs = -1;  // no limit
  if (deadline >= 0) {
    waitNs = deadline - Calls().steadyNowNs();
    if (waitNs <= 0) return false;
  }
  round->lookAgain = round->lookAgainNs >= 0 && (waitNs < 0 || round->lookAgainNs < waitNs);
  if (round->lookAgain) waitNs = round->lookAgainNs;
  round->waitMs = waitNs < 0 ? -1 : CeilingMs(waitNs);
  return true;
}

bool Claim::ServeReady(const Round& round, Handle* handle, char* into, std::size_t size,
                       bool* listening, std::size_t* got, int* result) {
  if (round.ready[0]) {
    if (ReceiveOwn(handle, into, size, *listening, got, result)) return true;
    if (*handle != round.handles[0]) return false;  // the waiting clients have moved
  }
  for (std::size_t i = 1; i <= round.waiting; ++i) {
    if (round.ready[i] && ReceiveWaiting(round.handles[i], handle, into, size, got)) {
      *result = 0;
      return true;
    }
  }
  // The connector fails without a client: stop asking it.
  if (round.taking && round.ready[round.count - 1] &&
      _room->TakeNewcomers(WaitingRoom::kMostPerTake) != 0) {
    *listening = false;
  }
  return false;
}

bool Claim::ReceiveOwn(Handle* handle, char* into, std::size_t size, bool listening,
                       std::size_t* got, int* result) {
  const SocketCalls& calls = Calls();
  std::size_t n = 0;
  const int received = calls.receiveNow(*handle, into, size, &n);
  if (received == 0 && n > 0) {
    *got = n;
    *result = 0;
    return true;
  }
  if (received != 0) {
    const ErrorKind kind = calls.kindOf(received);
    if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) return false;
  }
  // Closed or broken before a byte came: a client still waiting, or one
  // already queued at the connector, takes its place; without one, the
  // outcome is this stream's.
  WaitingClient next{};
  if (!TakeNext(listening, &next)) {
    *result = received == 0 ? 0 : StoreError(received);
    return true;
  }
  GiveWay(handle, next);
  return false;
}

bool Claim::TakeNext(bool listening, WaitingClient* next) {
  if (_room->TakeOldest(next)) return true;
  if (!listening) return false;
  const Handle queue = _room->Listener();
  std::size_t queued = 0;
  return queue >= 0 &&
         Calls().waitAny(&queue, 1, kNoWake, WaitFor::kRead, 0, &queued, nullptr) == 0 &&
         _room->TakeNewcomers(1) == 0 && _room->TakeOldest(next);
}

// The gate reports the client whose start is another protocol's.
StreamStartKind Claim::Judge(const char* bytes, std::size_t count, Handle handle) {
  if (!_gate) return StreamStartKind::kOwn;
  const StreamStartKind kind = ClassifyStreamStart(bytes, count);
  if (kind == StreamStartKind::kForeign) {
    ReportConnection(OZMConnectionEvent::kForeignProtocol, handle);
  }
  return kind;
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

std::unique_ptr<StreamStart> MakeStreamStart(WaitingRoom* room, std::int64_t silentSinceNs,
                                             bool gate) {
  Claim* claim = new (std::nothrow) Claim(room, silentSinceNs, gate);
  if (claim != nullptr && room != nullptr) room->Retain();
  return std::unique_ptr<StreamStart>(claim);
}

}  // namespace ozm_net
