/*
 * Passes each call on to the platform's own switch when QALNET_TEST_HOOKS is nonzero; without it
 * the two fault switches record a test failure, so that no test passes with its fault never
 * injected, and LoadEvents gives an empty list.
 */
#include "TestHooks.h"

#if QALNET_TEST_HOOKS
#include "OZMTestHooks.h"
#endif

namespace qalnet_test {

bool HaveTestHooks() {
  return QALNET_TEST_HOOKS != 0;
}

void FailNextComponentAllocations(int count) {
#if QALNET_TEST_HOOKS
  OZMFailNextComponentAllocations(count);
#else
  ADD_FAILURE() << "FailNextComponentAllocations(" << count
                << ") in a build without QALNET_TEST_HOOKS";
#endif
}

void DelayFileRemovals(int milliseconds) {
#if QALNET_TEST_HOOKS
  OZMDelayFileRemovals(milliseconds);
#else
  ADD_FAILURE() << "DelayFileRemovals(" << milliseconds << ") in a build without QALNET_TEST_HOOKS";
#endif
}

std::vector<std::string> LoadEvents() {
#if QALNET_TEST_HOOKS
  return OZMLoadEvents();
#else
  return {};
#endif
}

}  // namespace qalnet_test
