// The short spin before a blocking receive: its budget, the ceiling that
// QALNET_SPIN_US sets, and which calls a receive makes with and without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "OZMSpinWait.h"
#include "SocketFaults.h"

namespace qalnet_test {
namespace {

using ozm_net::NextSpinBudgetNs;
using ozm_net::RecordWait;
using ozm_net::SpinRecord;

constexpr std::int64_t kCeiling = 50000;

TEST(SpinBudgetTest, FollowsRecentWaitsUpToTheCeiling) {
  struct Case {
    const char* name;
    std::int64_t recent;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"no wait yet: the whole ceiling", -1, kCeiling},
      {"quick answers: twice the wait, at least 5 us", 1000, 5000},
      {"answers in 10 us", 10000, 20000},
      {"answers near the ceiling", 40000, kCeiling},
      {"answers slower than the ceiling: no spin", kCeiling + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRecord spin;
    spin.recentNs = c.recent;
    EXPECT_EQ(c.expected, NextSpinBudgetNs(&spin, kCeiling));
    EXPECT_EQ(0, NextSpinBudgetNs(&spin, 0)) << "a ceiling of 0 never spins";
  }
}

TEST(SpinBudgetTest, SlowPeerIsProbedNowAndThenAndQuickOneResumesTheSpin) {
  SpinRecord spin;
  RecordWait(&spin, 15000000000, kCeiling);  // an idle wait of 15 s stops the spin at once
  int spins = 0;
  for (std::uint32_t wait = 0; wait < 4 * ozm_net::kProbeEvery; ++wait) {
    if (NextSpinBudgetNs(&spin, kCeiling) > 0) ++spins;
  }
  EXPECT_EQ(4, spins);
  RecordWait(&spin, 8000, kCeiling);  // the probe caught a quick answer
  EXPECT_EQ(16000, NextSpinBudgetNs(&spin, kCeiling));
  RecordWait(&spin, 4000, kCeiling);  // quick ones are smoothed
  EXPECT_EQ(7000, spin.recentNs);
}

TEST(SpinBudgetTest, CeilingComesFromWholeMicroseconds) {
  struct Case {
    const char* text;
    bool valid;
    std::int64_t microseconds;
  };
  const Case cases[] = {{"0", true, 0},        {"50", true, 50}, {"1000000", true, 1000000},
                        {"1000001", false, 0}, {"", false, 0},   {"-5", false, 0},
                        {"20us", false, 0},    {" 20", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t microseconds = -1;
    EXPECT_EQ(c.valid, ozm_net::ParseSpinMicroseconds(c.text, &microseconds));
    if (c.valid) {
      EXPECT_EQ(c.microseconds, microseconds);
    }
  }
  std::int64_t untouched = 7;
  EXPECT_FALSE(ozm_net::ParseSpinMicroseconds(nullptr, &untouched));
  EXPECT_EQ(7, untouched);
}

// A ceiling longer than any wait here, so that the budget never runs out
// however slow a probe is (under wine a zero-time select takes a while).
constexpr std::int64_t kLongCeiling = 1000000000;

// With a ceiling the bytes already there are taken by the probe, with no
// wait; with none (QALNET_SPIN_US=0) no probe comes before the wait: the
// receive waits, then takes the bytes.
TEST_F(SocketFaultTest, SpinProbesOnlyWhenACeilingIsSet) {
  for (const std::int64_t ceiling : {kLongCeiling, std::int64_t{0}}) {
    SCOPED_TRACE(ceiling);
    ozm_net::SetSpinCeilingNs(ceiling);
    RawSocket peer;
    std::unique_ptr<OZMSockets> server;
    ASSERT_NO_FATAL_FAILURE(BytesWaiting(peer, &server, "<a/>"));
    char buffer[16];
    std::uint32_t received = 0;
    ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
    const int probes = _faults.Count(Call::kReceiveNow);
    const int waits = _faults.Count(Call::kWaitAny);
    ASSERT_TRUE(peer.SendAll("<b/>"));
    ASSERT_TRUE(WaitReadable(server->GetHandler(), kWaitMs));
    ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
    EXPECT_EQ("<b/>", std::string(buffer, received));
    if (ceiling > 0) {
      EXPECT_EQ(probes + 1, _faults.Count(Call::kReceiveNow));
      EXPECT_EQ(waits, _faults.Count(Call::kWaitAny)) << "the bytes were there: no wait";
    } else {
      EXPECT_EQ(probes + 1, _faults.Count(Call::kReceiveNow));
      EXPECT_EQ(waits + 1, _faults.Count(Call::kWaitAny));
    }
  }
}

// A probe that fails for another reason than "nothing yet" is the
// receive's result, stored as any failure.
TEST_F(SocketFaultTest, SpinProbeFailureIsTheReceivesFailure) {
  ozm_net::SetSpinCeilingNs(kLongCeiling);
  RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(BytesWaiting(peer, &server, "<a/>"));
  char buffer[16];
  std::uint32_t received = 0;
  ASSERT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  _faults.Fail(Call::kReceiveNow, kFailure);
  EXPECT_EQ(kFailure, server->SmartReceive(buffer, sizeof buffer, 1, &received, 0));
  EXPECT_EQ(kFailure, OZMGetLastSocketError());
}

}  // namespace
}  // namespace qalnet_test
