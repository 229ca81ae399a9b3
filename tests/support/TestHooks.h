// The platform's fault-injection switches, for tests of allocation failures
// and races, and its record of what libraries did while loading. Only builds
// configured with QALNET_TEST_HOOKS have them (builds for installing have
// none): a test that needs them starts with QALNET_SKIP_WITHOUT_TEST_HOOKS().
#ifndef QALNET_TEST_HOOKS_H
#define QALNET_TEST_HOOKS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qalnet_test {

// Whether this build has the switches.
bool HaveTestHooks();

// The next `count` calls of OZMBaseUnknown::operator new give null. Records a
// test failure in a build without the switches.
void FailNextComponentAllocations(int count);

// Each ZURQALNETSystemUtils::RemoveFile of this process waits `milliseconds`
// first (0: none). A tool's process takes the wait from its environment's
// QALNET_TEST_REMOVAL_DELAY_MS. Records a test failure in a build without
// the switches.
void DelayFileRemovals(int milliseconds);

// The load events so far, oldest first: "channel+ NAME" and "channel- NAME"
// as trace channels are built and destroyed, "dictionary CLASS INTERFACE"
// and "creation CLASS" as component classes register. None in a build
// without the switches.
std::vector<std::string> LoadEvents();

}  // namespace qalnet_test

#define QALNET_SKIP_WITHOUT_TEST_HOOKS()                                                  \
  do {                                                                                    \
    if (!qalnet_test::HaveTestHooks()) GTEST_SKIP() << "built without QALNET_TEST_HOOKS"; \
  } while (false)

#endif  // QALNET_TEST_HOOKS_H
