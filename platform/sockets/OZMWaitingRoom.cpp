//===-- OZMWaitingRoom.cpp - The clients that wait their turn -------------===//
//
// The waiting room of the first-speaker rule: its capacity from the
// descriptor budget, the one place that passes a client over, and the
// episodes without descriptors.
//
//===----------------------------------------------------------------------===//
#include "OZMWaitingRoom.h"

#include <algorithm>
#include <new>

#include "OZMAdmission.h"
#include "OZMSocketSystem.h"

namespace ozm_net {
namespace {

constexpr std::int64_t kGraceNs = OZMConnectorLimits::kSilentGraceMs * kNsPerMs;
constexpr std::int64_t kShortRetryNs = WaitingRoom::kShortRetryMs * kNsPerMs;
// The budget of a system that sets no descriptor limit for sockets.
constexpr std::size_t kAssumedLimit = 1024;

}  // namespace

// A limit of 3 divides to 0 and is raised to 1; an unknown limit (0) counts as 1024 and gives 256,
// unless kMostWaiting is lower.
std::size_t RoomCapacity(std::size_t descriptorLimit) {
  const std::size_t limit = descriptorLimit == 0 ? kAssumedLimit : descriptorLimit;
  return std::min<std::size_t>(std::max<std::size_t>(limit / 4, 1),
                               OZMConnectorLimits::kMostWaiting);
}

WaitingRoom* WaitingRoom::Make(Handle listener, bool sameUser) {
  const std::size_t capacity = RoomCapacity(Calls().descriptorLimit());
  WaitingClient* places = new (std::nothrow) WaitingClient[capacity];
  if (places == nullptr) return nullptr;
  WaitingRoom* room = new (std::nothrow) WaitingRoom(listener, sameUser, places, capacity);
  // Only a constructed room owns the array and frees it in its destructor, so here it is freed by
  // hand.
  if (room == nullptr) delete[] places;
  return room;
}

WaitingRoom* WaitingRoom::Retain() {
  // Relaxed is enough: the caller already holds a reference, so the count cannot reach zero
  // meanwhile.
  _references.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void WaitingRoom::Release() {
  if (_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool WaitingRoom::MayPassOver(std::int64_t now) const {
  // The array is sorted by silence, so when the first client is still within its grace, every
  // other one is too.
  return _count > 0 && now - _waiting[0].silentSinceNs >= kGraceNs;
}

bool WaitingRoom::FreeToTake(std::int64_t now) const {
  // Borrowed clients count as present, which guarantees PutBack a free slot in the array.
  return _count + _borrowed < _capacity && (!_outOfHandles || now >= _retryAtNs);
}

WaitingClient WaitingRoom::RemoveAt(std::size_t index) {
  const WaitingClient removed = _waiting[index];
  // Copying towards the front is well defined for this overlap: removing index 1 of A B C D leaves
  // A C D.
  std::copy(_waiting + index + 1, _waiting + _count, _waiting + index);
  --_count;
  return removed;
}

void WaitingRoom::RequireSameUser() {
  if (_sameUser.exchange(true)) return;
  std::lock_guard<std::mutex> guard(_lock);
  for (std::size_t i = 0; i < _count;) {
    // After a removal the next client has moved into index i, so i advances only when a client
    // stays.
    if (AdmitClient(_waiting[i].handle) == 0) {
      ++i;
    } else {
      Calls().close(RemoveAt(i).handle);
    }
  }
}

// A borrowed client returns with its old time, so appending would break the order MayPassOver
// relies on. With times 10 and 30 waiting, a client of 20 shifts 30 up and lands at index 1. The
// caller must have given up a reserved place first, or the array could overflow.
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
  // Cleared under the lock, so a PutBack or TakeOne that gets the lock later sees the closed room
  // and closes its client instead of inserting it.
  _listener.store(kNoHandle);
  while (_count > 0) Calls().close(_waiting[--_count].handle);
}

// Unlike Borrow, this keeps no place: the client must not come back through PutBack or Drop, which
// would lower _borrowed below its true count.
bool WaitingRoom::TakeOldest(WaitingClient* client) {
  std::lock_guard<std::mutex> guard(_lock);
  if (_count == 0) return false;
  *client = RemoveAt(0);
  return true;
}

bool WaitingRoom::Borrow(Handle handle, WaitingClient* client) {
  std::lock_guard<std::mutex> guard(_lock);
  for (std::size_t i = 0; i < _count; ++i) {
    // The handle comes from an earlier look, and another claim may have taken the client since;
    // then the search finds nothing.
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
    // The place passes from _borrowed to _count under one lock, so no newcomer can claim it in
    // between.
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
    _retryAtNs = 0;  // its descriptor is free: an accept may get it
  }
  Calls().close(client.handle);
}

bool WaitingRoom::NoteAcceptLocked(int result, bool freeTake, std::int64_t now) {
  if (result == 0) {
    // An accept that followed a give-way may owe its descriptor to the client just closed, so it
    // does not show that the shortage is over.
    if (freeTake) _outOfHandles = false;
    return false;
  }
  if (Calls().kindOf(result) != ErrorKind::kOutOfHandles) return false;
  // Failures at 0 and 100 ms give one report, while the second still moves the next try to 200 ms.
  const bool starts = !_outOfHandles;
  _outOfHandles = true;
  _retryAtNs = now + kShortRetryNs;
  return starts;
}

void WaitingRoom::NoteAccept(int result) {
  bool starts;
  {
    std::lock_guard<std::mutex> guard(_lock);
    starts = NoteAcceptLocked(result, true, Calls().steadyNowNs());
  }
  if (starts) ReportConnection(OZMConnectionEvent::kOutOfDescriptors, kNoHandle);
}

// The accept runs between two locked sections, so other claims are not held up by it. In a full
// room of 4, the oldest leaves (3 waiting), one place is reserved (3 + 1), and the newcomer then
// turns the reservation into a waiting client (4 + 0).
int WaitingRoom::TakeOne() {
  const SocketCalls& calls = Calls();
  Handle passedOver = kNoHandle;
  bool freeTake;
  {
    std::lock_guard<std::mutex> guard(_lock);
    const std::int64_t now = calls.steadyNowNs();
    if (_listener.load() < 0) return 0;
    freeTake = FreeToTake(now);
    if (!freeTake) {
      if (!MayPassOver(now)) return 0;  // the newcomer stays in the system's queue
      passedOver = RemoveAt(0).handle;
    }
    ++_borrowed;  // the newcomer's place, until it is taken
  }
  if (passedOver != kNoHandle) {
    ReportConnection(OZMConnectionEvent::kPassedOver, passedOver);
    // Closed before the accept, so that the newcomer can get the freed descriptor.
    calls.close(passedOver);
  }
  Handle accepted = kNoHandle;
  const int result = TakeClient(_listener.load(), _sameUser.load(), &accepted);
  const std::int64_t now = calls.steadyNowNs();
  bool starts;
  {
    std::lock_guard<std::mutex> guard(_lock);
    --_borrowed;
    // The listener is read again because Close may have emptied the room during the accept;
    // inserting now would leave a client nobody closes.
    const bool taken = result == 0 && _listener.load() >= 0;
    if (taken) Insert(WaitingClient{accepted, now});
    // A handle that was accepted but refused still proves a descriptor was available, so it is
    // noted as a success.
    starts = NoteAcceptLocked(accepted != kNoHandle ? 0 : result, freeTake, now);
    if (taken) return 1;
  }
  if (starts) ReportConnection(OZMConnectionEvent::kOutOfDescriptors, kNoHandle);
  if (accepted != kNoHandle) {
    calls.close(accepted);  // refused, or the connector closed meanwhile
    return 1;               // the queue moved on all the same
  }
  const ErrorKind kind = calls.kindOf(result);
  // None queued any more (it gave up, or Accept took it), or no descriptor:
  // nothing came in.
  return kind == ErrorKind::kWouldBlock || kind == ErrorKind::kOutOfHandles ? 0 : result;
}

int WaitingRoom::TakeNewcomers(std::size_t most) {
  const SocketCalls& calls = Calls();
  for (std::size_t i = 0; i < most; ++i) {
    // Accept is called only for a client that is queued (the first one,
    // the caller's wait has found).
    const Handle listener = _listener.load();
    std::size_t ready = 0;
    if (i > 0 && (listener < 0 ||
                  calls.waitAny(&listener, 1, kNoWake, WaitFor::kRead, 0, &ready, nullptr) != 0)) {
      return 0;
    }
    // A result of 1 also covers a client accepted and then closed, so refused clients use up the
    // `most` budget too.
    const int result = TakeOne();
    if (result == 0) return 0;
    if (result != 1) return result;
  }
  return 0;
}

void WaitingRoom::Look(Handle* handles, RoomView* view) const {
  std::lock_guard<std::mutex> guard(_lock);
  const std::int64_t now = Calls().steadyNowNs();
  for (std::size_t i = 0; i < _count; ++i) handles[i] = _waiting[i].handle;
  view->count = _count;
  view->listener = _listener.load();
  view->taking = view->listener >= 0 && (FreeToTake(now) || MayPassOver(now));
  view->lookAgainNs = -1;
  if (view->listener < 0 || view->taking) return;
  // Above zero here, since MayPassOver has just said no: a client with 30 ms of grace left gives
  // 30 ms.
  if (_count > 0) view->lookAgainNs = _waiting[0].silentSinceNs + kGraceNs - now;
  // The retry time matters only when a place is free; in a full room only a give-way or a
  // departure helps. With 80 ms of grace left and a retry due in 60 ms, the wait is 60 ms.
  if (_outOfHandles && _count + _borrowed < _capacity) {
    const std::int64_t retry = _retryAtNs - now;
    if (view->lookAgainNs < 0 || retry < view->lookAgainNs) view->lookAgainNs = retry;
  }
}

}  // namespace ozm_net
