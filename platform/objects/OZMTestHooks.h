//===-- OZMTestHooks.h - Fault injection for tests -------------*- C++ -*-===//
///
/// \file
/// Switches that let tests drive failure paths which real systems reach only
/// under memory exhaustion. They exist only in builds configured with
/// QALNET_TEST_HOOKS (which defines OZM_TEST_HOOKS for the platform library):
/// there they cost one relaxed atomic load on the paths they guard and are
/// off unless a test sets them. Builds for installing have none of them, and
/// this header is not installed.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_TEST_HOOKS_H
#define OZM_TEST_HOOKS_H

#include "OZMTypes.h"

/// The next `count` calls of OZMBaseUnknown::operator new give null.
OZM_PLATFORM_API void OZMFailNextComponentAllocations(int count);

/// Each ZURQALNETSystemUtils::RemoveFile waits `milliseconds` before it
/// removes (0: none), so that tests can widen the races of a removal. A
/// process's first removal takes the value of QALNET_TEST_REMOVAL_DELAY_MS
/// from its environment when no test has set one.
OZM_PLATFORM_API void OZMDelayFileRemovals(int milliseconds);

#endif  // OZM_TEST_HOOKS_H
