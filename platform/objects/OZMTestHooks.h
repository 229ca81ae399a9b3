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

#endif  // OZM_TEST_HOOKS_H
