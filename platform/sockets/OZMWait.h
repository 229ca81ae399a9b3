//===-- OZMWait.h - The one wait of the socket layer -----------*- C++ -*-===//
///
/// \file
/// Every wait of the socket layer (a receive, a send, a connect, an accept,
/// the first-speaker wait) goes through `Wait`: the sockets, the wait's own
/// time-out and, when one is attached, the wait control (OZMWaitControl.h),
/// whose request ends the wait with OZMSOCK_E_INTERRUPTED and whose deadline
/// with OZMSOCK_E_WAIT_LIMIT. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_WAIT_H
#define OZM_WAIT_H

#include <cstddef>
#include <cstdint>

#include "OZMEndpoint.h"
#include "OZMSocketResults.h"
#include "OZMWaitControl.h"

namespace ozm_net {

/// Waits until one of the `count` sockets of `handles` is ready as
/// `direction` asks (`*ready` the lowest such index, and with `each` not
/// null `each[i]` whether socket i is; 0), or `waitMs` milliseconds have
/// passed (no limit when negative; the backend's kWouldBlock error), or
/// `control` (null: none) ends the wait (OZMSOCK_E_INTERRUPTED, the request
/// taken, or OZMSOCK_E_WAIT_LIMIT). Otherwise the backend's error (a signal:
/// kInterrupted). Stores no error.
int Wait(OZMWaitControl* control, const Handle* handles, std::size_t count, WaitFor direction,
         std::int32_t waitMs, std::size_t* ready, bool* each = nullptr);

/// `ns` nanoseconds (at least 0) as whole milliseconds for a wait, rounded
/// up so that the wait never ends early, and at most INT32_MAX.
std::int32_t CeilingMs(std::int64_t ns);

/// Whether `result` is one with which a control ended a wait.
inline bool EndedByControl(int result) {
  return result == OZMSOCK_E_INTERRUPTED || result == OZMSOCK_E_WAIT_LIMIT;
}

/// The layer's access to a control's state.
class WaitAccess {
 public:
  /// The control's wake-up handle, made on first use; kNoWake when it
  /// cannot be made (the wait then looks at the request every few ms).
  static WakeHandle Wake(OZMWaitControl& control);
  static bool Requested(const OZMWaitControl& control) { return control._requested.load(); }
  /// The deadline of the control's operation on the seam's clock; -1: none.
  static std::int64_t DeadlineNs(const OZMWaitControl& control) { return control._deadlineNs; }
};

}  // namespace ozm_net

#endif  // OZM_WAIT_H
