// The hosts of a folder and another user: what he can lock or make there
// keeps no Close from seeing that the files still name its host and
// removing them as one step.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "SocketTestPeer.h"
#include "Stranger.h"
#include "TempDir.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "ZURQALNETSocket.h"

namespace {

using Peer = ZURQALNETSocketTestPeer;

#if !defined(_WIN32)
// Restarts that overlap, each new host starting while the old one closes,
// whose removals are slowed to widen the race: with a stranger holding
// every lock he can take in the profile folder, the new host's files stay
// every time.
TEST(ZURQALNETSocketLockTest, OverlappingRestartsKeepTheNewFilesWhileAStrangerHoldsLocks) {
  const std::string why = qalnet_test::Stranger::WhyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  QALNET_SKIP_WITHOUT_TEST_HOOKS();
  qalnet_test::ProfileDir profile;
  const std::string portPath = profile.File("tarvex.port");
  qalnet_test::Stranger stranger(profile.Path());
  ASSERT_TRUE(stranger.Ready()) << stranger.Err();

  auto current = std::make_unique<ZURQALNETSocket>();
  current->Initialize(0, 0);
  ASSERT_HR(S_OK, Peer::InitServerSocket(*current, "", ""));
  ASSERT_TRUE(stranger.WaitUntilHolding("tarvex.port")) << stranger.Err();
  qalnet_test::DelayFileRemovals(50);
  for (int restart = 0; restart < 100; ++restart) {
    auto next = std::make_unique<ZURQALNETSocket>();
    next->Initialize(0, 0);
    HRESULT started = E_FAIL;
    std::thread starter([&next, &started] { started = Peer::InitServerSocket(*next, "", ""); });
    std::this_thread::sleep_for(std::chrono::microseconds(restart % 4 * 1000));
    current->Close();
    starter.join();
    ASSERT_HR(S_OK, started);
    ASSERT_EQ(std::to_string(next->GetConnectionIdentifier()), qalnet_test::ReadFileText(portPath))
        << "restart " << restart;
    current = std::move(next);
  }
  qalnet_test::DelayFileRemovals(0);
  current->Close();
  EXPECT_TRUE(profile.Entries().empty());
}
#endif

}  // namespace
