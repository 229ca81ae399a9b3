//===-- OZMWaitControl.cpp - Ending and bounding a connection's waits -----===//
//
// The control's state; the waits that use it, and why a request is never
// lost, are in OZMWait.cpp.
//
//===----------------------------------------------------------------------===//
#include "OZMWaitControl.h"

#include "OZMSocketSystem.h"

OZMWaitControl::OZMWaitControl()
    : _requested(false),
      _limitMs(0),
      _wakeRead(ozm_net::kNoWake),
      _wakeWrite(ozm_net::kNoWake),
      _deadlineNs(-1) {}

OZMWaitControl::~OZMWaitControl() {
  const std::int64_t wakeRead = _wakeRead.load();
  if (wakeRead != ozm_net::kNoWake) ozm_net::Calls().closeWake(wakeRead, _wakeWrite.load());
}

void OZMWaitControl::Interrupt() {
  // Only what is async-signal-safe: an atomic store, an atomic load, one write.
  _requested.store(true);
  const std::int64_t wake = _wakeWrite.load();
  if (wake != ozm_net::kNoWake) ozm_net::Calls().signalWake(wake);
}

bool OZMWaitControl::TakeInterrupt() {
  const bool requested = _requested.exchange(false);
  const std::int64_t wake = _wakeRead.load();
  if (wake != ozm_net::kNoWake) ozm_net::Calls().clearWake(wake);
  return requested;
}

void OZMWaitControl::SetWaitLimit(std::int32_t milliseconds) {
  _limitMs.store(milliseconds > 0 ? milliseconds : 0);
}

std::int32_t OZMWaitControl::GetWaitLimit() const {
  return _limitMs.load();
}

void OZMWaitControl::BeginOperation() {
  const std::int32_t limit = _limitMs.load();
  _deadlineNs =
      limit > 0 ? ozm_net::Calls().steadyNowNs() + std::int64_t{limit} * ozm_net::kNsPerMs : -1;
}

void OZMWaitControl::EndOperation() {
  _deadlineNs = -1;
}
