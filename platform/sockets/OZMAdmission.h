//===-- OZMAdmission.h - Who a connector lets in, and when -----*- C++ -*-===//
///
/// \file
/// The connector's protections as mechanisms over handles: taking a client
/// from the listening socket and admitting it (same-user admission), the
/// waiting room of clients that have not spoken yet (the first-speaker
/// rule, with its one cap and the one place that passes a client over),
/// the stream start a connector attaches to what Accept hands out (the
/// claim that resolves to the first client to speak, and the
/// foreign-protocol gate), and the reports of clients not served. Nothing
/// here calls OZMSockets or OZMSocketConnector. Private to the platform
/// library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_ADMISSION_H
#define OZM_ADMISSION_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "OZMSocketConnector.h"
#include "OZMSocketSystem.h"
#include "OZMStreamState.h"

namespace ozm_net {

/// A client taken from the listening socket that has sent nothing yet.
struct WaitingClient {
  Handle handle;
  std::int64_t silentSinceNs;  // when it was accepted, on the seam's steady clock
};

/// The clients of one connector that wait their turn, oldest first: at most
/// OZMSocketConnector::kMostWaiting of them, counting those a claim has
/// taken out for a moment to receive from them. Shared by reference count
/// between the connector and the claims it handed out, so a claim may
/// outlive its connector; once the connector closes, the room is empty and
/// takes no client.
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
  /// Takes the next client from the listening socket into the room: into a
  /// free place, or else in the place of the client silent the longest once
  /// it has been silent for the grace time, which is passed over. Never
  /// waits. 0 when a client came in, or none could (no place, a refused
  /// client, none queued any more); an error when the listening socket
  /// failed without a client.
  int TakeNewcomer();

  /// What a claim's wait looks at: the waiting handles, oldest first, into
  /// `handles` (their number in `*count`); the listening socket (-1 once
  /// closed); whether a newcomer would find a place now (`*taking`), and
  /// otherwise how long until one may (`*graceLeftNs`).
  void Look(Handle* handles, std::size_t* count, Handle* listener, bool* taking,
            std::int64_t* graceLeftNs) const;

  bool SameUser() const { return _sameUser.load(); }
  /// From now on the clients the room takes must pass admission; those
  /// waiting already are shown to it now, and the refused ones are closed.
  void RequireSameUser();
  Handle Listener() const { return _listener.load(); }

 private:
  WaitingRoom(Handle listener, bool sameUser) : _listener(listener), _sameUser(sameUser) {}
  // Whether one more client fits; under the lock.
  bool HasPlace() const;
  void Insert(const WaitingClient& client);   // in order of silence; under the lock
  WaitingClient RemoveAt(std::size_t index);  // keeps the others in order; under the lock

  std::atomic<int> _references{1};
  std::atomic<Handle> _listener;
  std::atomic<bool> _sameUser;
  mutable std::mutex _lock;  // guards what follows
  WaitingClient _waiting[OZMSocketConnector::kMostWaiting] = {};
  std::size_t _count = 0;     // waiting, oldest first
  std::size_t _borrowed = 0;  // taken out for a receive, their places kept
};

/// Takes the next connection queued at `listener` without waiting (a client
/// that gave up in the queue is skipped) and, with `sameUser`, shows it to
/// the admission policy. 0 with `*accepted` set; a refusal
/// (OZMSOCK_E_REFUSED, OZMSOCK_E_OWNER_UNKNOWN), reported, with `*accepted`
/// set all the same; otherwise the system's error (kWouldBlock: none is
/// queued) with `*accepted` kNoHandle. Stores no error.
int TakeClient(Handle listener, bool sameUser, Handle* accepted);

/// Shows the accepted client `handle` to the admission policy: 0, or the
/// refusal (OZMSOCK_E_REFUSED, OZMSOCK_E_OWNER_UNKNOWN), reported. Stores no
/// error.
int AdmitClient(Handle handle);

/// The stream start for a socket a connector hands out on `handle`:
/// waiting in `room` for the first client to speak (null: no such rule),
/// and with `gate` judging the first bytes. Null when there is no memory.
std::unique_ptr<StreamStart> MakeStreamStart(WaitingRoom* room, std::int64_t silentSinceNs,
                                             bool gate);

/// The process-wide admission policy (null: the default) and connection
/// observer, as OZMSocketConnector sets them.
OZMSocketConnector::AdmissionPolicy ExchangeAdmissionPolicy(
    OZMSocketConnector::AdmissionPolicy policy);
OZMSocketConnector::ConnectionObserver ExchangeConnectionObserver(
    OZMSocketConnector::ConnectionObserver observer);

/// Tells the connection observer about `event` on the connection `handle`.
void ReportConnection(OZMSocketConnector::ConnectionEvent event, Handle handle);

}  // namespace ozm_net

#endif  // OZM_ADMISSION_H
