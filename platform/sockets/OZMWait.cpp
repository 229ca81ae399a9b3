//===-- OZMWait.cpp - The one wait of the socket layer --------------------===//
//
// The wait over the backend's waitAny, and the control's wake-up handle.
//
// Why no request is lost: Interrupt stores the flag, then loads the handle
// and signals it when there is one; a wait stores the handle (once, when it
// makes it), then loads the flag before each sleep. All four are seq_cst,
// so in their one order either Interrupt's load of the handle comes after
// the wait's store (the handle is signalled, and the sleep ends at once), or
// it comes before, and then the flag's store precedes the wait's load of
// it (the wait sees the request and does not sleep). Taking a request
// exchanges the flag first and clears the handle after: a signal cleared
// that way belongs to a request already taken, or to one whose flag the
// next look sees. A signal left over after its request was taken only
// wakes a wait early; the wait clears it and looks at the flag again.
//
//===----------------------------------------------------------------------===//
#include "OZMWait.h"

#include <algorithm>
#include <climits>

#include "OZMSocketSystem.h"

namespace ozm_net {
namespace {

// Without a wake-up handle, a wait looks at the request this often.
constexpr std::int64_t kSliceNs = 5 * kNsPerMs;

}  // namespace

std::int32_t CeilingMs(std::int64_t ns) {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>((ns + kNsPerMs - 1) / kNsPerMs, INT32_MAX));
}

WakeHandle WaitAccess::Wake(OZMWaitControl& control) {
  const WakeHandle made = control._wakeRead.load();
  if (made != kNoWake) return made;
  WakeHandle wakeRead = kNoWake;
  WakeHandle wakeWrite = kNoWake;
  if (Calls().makeWake(&wakeRead, &wakeWrite) != 0) return kNoWake;
  control._wakeRead.store(wakeRead);
  control._wakeWrite.store(wakeWrite);  // Interrupt signals from now on
  return wakeRead;
}

int Wait(OZMWaitControl* control, const Handle* handles, std::size_t count, WaitFor direction,
         std::int32_t waitMs, std::size_t* ready, bool* each) {
  const SocketCalls& calls = Calls();
  if (control == nullptr) {
    return calls.waitAny(handles, count, kNoWake, direction, waitMs, ready, each);
  }

  const WakeHandle wake = WaitAccess::Wake(*control);
  const std::int64_t limitEnd = WaitAccess::DeadlineNs(*control);
  const std::int64_t ownEnd = waitMs < 0 ? -1 : calls.steadyNowNs() + waitMs * kNsPerMs;
  for (;;) {
    // Looked at after the handle exists, before every sleep.
    if (WaitAccess::Requested(*control) && control->TakeInterrupt()) return OZMSOCK_E_INTERRUPTED;
    const std::int64_t now = calls.steadyNowNs();
    if (limitEnd >= 0 && now >= limitEnd) return OZMSOCK_E_WAIT_LIMIT;
    std::int64_t sleepNs = ownEnd < 0 ? -1 : std::max<std::int64_t>(ownEnd - now, 0);
    if (limitEnd >= 0 && (sleepNs < 0 || limitEnd - now < sleepNs)) sleepNs = limitEnd - now;
    if (wake == kNoWake && (sleepNs < 0 || sleepNs > kSliceNs)) sleepNs = kSliceNs;

    const int result = calls.waitAny(handles, count, wake, direction,
                                     sleepNs < 0 ? -1 : CeilingMs(sleepNs), ready, each);
    if (result == 0) {
      if (*ready < count) return 0;
      calls.clearWake(wake);  // the flag is looked at next
      continue;
    }
    if (calls.kindOf(result) != ErrorKind::kWouldBlock) return result;
    if (ownEnd >= 0 && calls.steadyNowNs() >= ownEnd) return result;
  }
}

}  // namespace ozm_net
