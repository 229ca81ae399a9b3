//===-- OZMWaitControl.cpp - Ending and bounding a connection's waits -----===//
#include "OZMWaitControl.h"

#include "OZMSocketSystem.h"

OZMWaitControl::OZMWaitControl()
    : _requested(false), _limitMs(0), _wakeRead(-1), _wakeWrite(-1), _deadlineNs(-1) {}

OZMWaitControl::~OZMWaitControl() = default;

void OZMWaitControl::Interrupt() {
  _requested.store(true);
}

bool OZMWaitControl::TakeInterrupt() {
  return _requested.exchange(false);
}

void OZMWaitControl::SetWaitLimit(std::int32_t milliseconds) {
  _limitMs.store(milliseconds > 0 ? milliseconds : 0);
}

std::int32_t OZMWaitControl::GetWaitLimit() const {
  return _limitMs.load();
}

void OZMWaitControl::BeginOperation() {
  const std::int32_t limit = _limitMs.load();
  _deadlineNs = limit > 0 ? ozm_net::Calls().steadyNowNs() + std::int64_t{limit} * 1000000 : -1;
}

void OZMWaitControl::EndOperation() {
  _deadlineNs = -1;
}
