//===-- OZMTestHooks.h - Switches and records for tests --------*- C++ -*-===//
///
/// \file
/// Switches that let tests drive failure paths which real systems reach only
/// under memory exhaustion or in races, and the record of what libraries did
/// while loading. They exist only in builds configured with QALNET_TEST_HOOKS
/// (which defines OZM_TEST_HOOKS for the platform library): there the
/// switches cost one relaxed atomic load on the paths they guard and are off
/// unless a test sets them. Builds for installing have none of them, and this
/// header is not installed.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_TEST_HOOKS_H
#define OZM_TEST_HOOKS_H

#include <string>
#include <vector>

#include "OZMTypes.h"

/// The next `count` calls of OZMBaseUnknown::operator new give null.
OZM_PLATFORM_API void OZMFailNextComponentAllocations(int count);

/// Each ZURQALNETSystemUtils::RemoveFile waits `milliseconds` before it
/// removes (0: none), so that tests can widen the races of a removal. A
/// process's first removal takes the value of QALNET_TEST_REMOVAL_DELAY_MS
/// from its environment when no test has set one.
OZM_PLATFORM_API void OZMDelayFileRemovals(int milliseconds);

/// The load events: a process-wide, ordered record of the static set-up and
/// tear-down that libraries perform (trace channels built and destroyed,
/// component classes registered), so that a test sees the order in which a
/// library's units ran. Events are short texts: "channel+ NAME",
/// "channel- NAME", "dictionary CLASS INTERFACE", "creation CLASS". The
/// record is thread-safe and keeps at most the first 4096 events.
///
/// Appends one event.
OZM_PLATFORM_API void OZMRecordLoadEvent(const std::string& event);
/// All events so far, oldest first.
OZM_PLATFORM_API std::vector<std::string> OZMLoadEvents();

#endif  // OZM_TEST_HOOKS_H
