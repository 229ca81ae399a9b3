//===-- OZMWaitControl.h - Ending and bounding a connection's waits -*- C++ -*-===//
///
/// \file
/// `OZMWaitControl` lets the owner of a connection end its waits from
/// outside (Interrupt) and bound them (SetWaitLimit). One control serves the
/// sockets of one connection: attach it to a connector and to a socket with
/// their SetWaitControl; a connector attaches its control to every socket its
/// Accept hands out.
///
/// Every wait of an attached object is one for the system: SmartReceive and
/// ReceiveView waiting for bytes, BasicSend waiting for room to send,
/// Connect and ConnectToLocalServer waiting for the connection, Accept
/// waiting for a client (and, under the first-speaker rule, a receive
/// waiting for a client to speak). Such a wait ends
///  - with OZMSOCK_E_INTERRUPTED when Interrupt is called while it waits, or
///    was called before it began and has not ended a wait yet;
///  - with OZMSOCK_E_WAIT_LIMIT once the limit has passed since the last
///    BeginOperation (no limit without one, or with a limit of 0).
/// An ended wait loses nothing: bytes received stay in the socket's
/// read-ahead for the next receive, a connector keeps listening (and its
/// waiting clients), and a socket stays open and usable. A send that ends
/// after some of its bytes went tells how many did (BasicSend with a count).
///
/// Threads: Interrupt may be called from any thread, and on POSIX systems
/// from a signal handler (it stores a flag and writes one byte to a wake-up
/// handle; nothing else). SetWaitLimit and GetWaitLimit from any thread.
/// BeginOperation, and the waits, on the one thread that uses the
/// connection. The control must outlive every object it is attached to and
/// every Interrupt call.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_WAIT_CONTROL_H
#define OZM_WAIT_CONTROL_H

#include <atomic>
#include <cstdint>

#include "OZMTypes.h"

namespace ozm_net {
class WaitAccess;
}

/// Ends and bounds the waits of the sockets it is attached to.
class OZM_PLATFORM_API OZMWaitControl {
 public:
  /// No request, no limit. The wake-up handle is made by the first wait that
  /// needs it (a wait that cannot make one watches for requests every few
  /// milliseconds instead).
  OZMWaitControl();
  /// Releases the wake-up handle.
  ~OZMWaitControl();
  OZMWaitControl(const OZMWaitControl&) = delete;
  OZMWaitControl& operator=(const OZMWaitControl&) = delete;

  /// Ends the wait in progress with OZMSOCK_E_INTERRUPTED, or, with none in
  /// progress, the next one. Requests made before one wait ends count as
  /// one. Async-signal-safe on POSIX systems; never fails.
  void Interrupt();
  /// Drops a request that no wait has taken yet; whether there was one.
  bool TakeInterrupt();

  /// The limit of each later operation, in milliseconds; 0 or less: none.
  void SetWaitLimit(std::int32_t milliseconds);
  /// The limit set; 0 when there is none.
  std::int32_t GetWaitLimit() const;

  /// Starts an operation: its waits end with OZMSOCK_E_WAIT_LIMIT once the
  /// limit has passed from now. Ends the deadline of the operation before.
  void BeginOperation();
  /// Ends the operation: later waits have no deadline until the next
  /// BeginOperation.
  void EndOperation();

 private:
  friend class ozm_net::WaitAccess;

  std::atomic<bool> _requested;
  std::atomic<std::int32_t> _limitMs;
  // The wake-up handle, as the backend makes it (-1: none yet): on POSIX
  // systems the two ends of a pipe, on Windows an event.
  std::atomic<std::int64_t> _wakeRead;
  std::atomic<std::int64_t> _wakeWrite;
  // The current operation's deadline on the steady clock in nanoseconds;
  // -1: none. Used by the connection's thread only.
  std::int64_t _deadlineNs;
};

#endif  // OZM_WAIT_CONTROL_H
