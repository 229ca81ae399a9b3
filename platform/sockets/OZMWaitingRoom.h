//===-- OZMWaitingRoom.h - The clients that wait their turn ----*- C++ -*-===//
///
/// \file
/// The waiting room of the first-speaker rule: the clients of one connector
/// that have connected but sent nothing yet, with its one cap sized by the
/// descriptor budget and the one place that passes a client over. The
/// connector's Accept and the claims it hands out (OZMClaim.h) take their
/// clients from it. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_WAITING_ROOM_H
#define OZM_WAITING_ROOM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "OZMConnectorTerms.h"
#include "OZMEndpoint.h"

namespace ozm_net {

/// A client taken from the listening socket that has sent nothing yet.
struct WaitingClient {
  Handle handle;
  std::int64_t silentSinceNs;  // when it was accepted, on the seam's steady clock
};

/// How many clients may wait in a room made while the process may hold
/// `descriptorLimit` descriptors (0: no limit known, counted as 1024): a
/// quarter of them, the rest left to the process's files and its other
/// sockets; at least 1, at most OZMConnectorLimits::kMostWaiting.
std::size_t RoomCapacity(std::size_t descriptorLimit);

/// What a claim's wait looks at in the room (WaitingRoom::Look).
struct RoomView {
  std::size_t count;         // waiting handles copied, oldest first
  Handle listener;           // kNoHandle once the connector has closed
  bool taking;               // whether a newcomer may come in now: watch the listener
  std::int64_t lookAgainNs;  // when not taking: how long until it may (-1: on an event only)
};

/// The clients of one connector that wait their turn, oldest first: at most
/// its capacity (RoomCapacity when it is made), counting those a claim has
/// taken out for a moment to receive from them. Shared by reference count
/// between the connector and the claims it handed out, so a claim may
/// outlive its connector; once the connector closes, the room is empty and
/// takes no client.
///
/// The room is under pressure while it is full or the process has run out
/// of descriptors (an accept failed with kOutOfHandles). Under pressure a
/// newcomer comes in only in the place of the client silent the longest,
/// once that one has been silent for OZMConnectorLimits::kSilentGraceMs; it
/// is closed ("passed over"), and otherwise the newcomer stays in the
/// system's queue. Out of descriptors, the room does not wait on the
/// listening socket in vain (which would spin): it tries an accept of its
/// own again once a waiting client has gone, or kShortRetryMs later. The
/// first failed accept of an episode is reported (kOutOfDescriptors); the
/// episode ends with an accept that needed no one to give way.
class WaitingRoom {
 public:
  /// A room for the listening socket `listener` (null when there is no
  /// memory); `sameUser`: whether clients it takes must pass admission.
  static WaitingRoom* Make(Handle listener, bool sameUser);
  WaitingRoom* Retain();
  void Release();

  /// The connector closes: every waiting client is closed, none is taken.
  void Close();
  /// Takes the oldest waiting client out of the room; false when none waits.
  bool TakeOldest(WaitingClient* client);
  /// Takes the client on `handle` out for a receive, its place kept for
  /// it; false when it no longer waits here.
  bool Borrow(Handle handle, WaitingClient* client);
  /// Puts a borrowed client back in its place (closed once the room has
  /// closed).
  void PutBack(const WaitingClient& client);
  /// A borrowed client went away: it is closed and gives up its place.
  void Drop(const WaitingClient& client);
  /// Takes up to `most` clients queued at the listening socket into the
  /// room, each as the rules above let it in; the caller's wait has found a
  /// first one queued, and each further one is looked for (a wait of no
  /// time) before it is accepted. Never waits longer. 0 when they came
  /// in, or fewer could (no place, refused clients, none queued, no
  /// descriptor); the error when the listening socket failed otherwise.
  int TakeNewcomers(std::size_t most);
  /// The outcome of an accept made outside the room (the connector's own,
  /// with none waiting): ends or starts an episode without descriptors.
  void NoteAccept(int result);

  /// The waiting handles, oldest first, into `handles` (room for the
  /// capacity), and what the wait is to watch, into `*view`.
  void Look(Handle* handles, RoomView* view) const;

  bool SameUser() const { return _sameUser.load(); }
  /// From now on the clients the room takes must pass admission; those
  /// waiting already are shown to it now, and the refused ones are closed.
  void RequireSameUser();
  Handle Listener() const { return _listener.load(); }

  /// The most newcomers a claim takes at a time, so that a flood of them
  /// never keeps it long from the clients that speak.
  static constexpr std::size_t kMostPerTake = 64;
  /// How long the room leaves the listening socket alone after an accept
  /// failed for want of descriptors, when no waiting client goes.
  static constexpr std::int64_t kShortRetryMs = 100;

 private:
  WaitingRoom(Handle listener, bool sameUser, WaitingClient* places, std::size_t capacity)
      : _listener(listener), _sameUser(sameUser), _waiting(places), _capacity(capacity) {}
  ~WaitingRoom() { delete[] _waiting; }
  // Whether the oldest waiting client may give way at `now`; under the lock.
  bool MayPassOver(std::int64_t now) const;
  // Whether a newcomer may be accepted at `now` without one giving way;
  // under the lock.
  bool FreeToTake(std::int64_t now) const;
  // Takes one newcomer: 1 when one came in, 0 when none could, or the error.
  int TakeOne();
  // Notes an accept's outcome; under the lock. True when it starts an
  // episode without descriptors (to be reported).
  bool NoteAcceptLocked(int result, bool freeTake, std::int64_t now);
  void Insert(const WaitingClient& client);   // in order of silence; under the lock
  WaitingClient RemoveAt(std::size_t index);  // keeps the others in order; under the lock

  std::atomic<int> _references{1};
  std::atomic<Handle> _listener;
  std::atomic<bool> _sameUser;
  mutable std::mutex _lock;  // guards what follows
  WaitingClient* const _waiting;
  const std::size_t _capacity;
  std::size_t _count = 0;       // waiting, oldest first
  std::size_t _borrowed = 0;    // taken out for a receive, their places kept
  bool _outOfHandles = false;   // in an episode without descriptors
  std::int64_t _retryAtNs = 0;  // then: when an accept may be tried without a give-way
};

}  // namespace ozm_net

#endif  // OZM_WAITING_ROOM_H
