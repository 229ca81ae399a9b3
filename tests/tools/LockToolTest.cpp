// The installed host while another user holds every lock he can take in its
// folder: it starts and stops as fast as without him, and overlapping
// restarts keep the new host's files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Stranger.h"
#include "TempDir.h"
#include "TestHooks.h"
#include "ToolRuns.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using qalnet_test::kClient;
using qalnet_test::kHost;
using qalnet_test::Process;
using qalnet_test::TempDir;

namespace {

#if !defined(_WIN32)
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// How long a host in `folder` takes to start (to its announcement), to stop
// on SIGTERM, and with --requests 1 to exit after its reply.
struct HostTimes {
  double start = -1;
  double stop = -1;
  double lastReply = -1;
};

HostTimes TimeHost(const TempDir& folder) {
  HostTimes times;
  const std::vector<std::string> args{"--range", "0", "0", "--folder", folder.Path()};
  auto start = Clock::now();
  auto host = qalnet_test::StartHost(args);
  if (host.port == 0) return times;
  times.start = SecondsSince(start);
  start = Clock::now();
  host.process->RequestStop();
  host.process->Wait();
  times.stop = SecondsSince(start);

  std::vector<std::string> once = args;
  once.insert(once.end(), {"--requests", "1"});
  auto served = qalnet_test::StartHost(once);
  if (served.port == 0) return times;
  Process client({kClient, "--port-file", folder.File("tarvex.port"), "<a/>"});
  if (client.Wait() != 0) return times;
  start = Clock::now();
  served.process->Wait();
  times.lastReply = SecondsSince(start);
  return times;
}

// A profile folder (0755) and a shared one (1777, where he also makes the
// lock file's name his): with him there, each time stays within a second of
// the time without him.
TEST(LockToolTest, HostStartsAndStopsPromptlyWhileAStrangerHoldsLocks) {
  const std::string why = qalnet_test::Stranger::WhyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const mode_t mode : {0755, 01777}) {
    SCOPED_TRACE(mode == 0755 ? "profile folder" : "shared folder");
    TempDir folder;
    ASSERT_EQ(0, chmod(folder.Path().c_str(), mode));
    const HostTimes alone = TimeHost(folder);
    qalnet_test::Stranger::Squats squats;
    if (mode == 01777) squats.files.push_back(folder.File(".tarvex.lock"));
    qalnet_test::Stranger stranger(folder.Path(), squats);
    ASSERT_TRUE(stranger.Ready()) << stranger.Err();
    const HostTimes withHim = TimeHost(folder);
    std::printf(
        "start %.3f s / %.3f s, stop %.3f s / %.3f s, exit after reply %.3f s / %.3f s"
        " (alone / with the stranger)\n",
        alone.start, withHim.start, alone.stop, withHim.stop, alone.lastReply, withHim.lastReply);
    const double times[3][2] = {{alone.start, withHim.start},
                                {alone.stop, withHim.stop},
                                {alone.lastReply, withHim.lastReply}};
    for (const auto& time : times) {
      ASSERT_GE(time[0], 0);
      ASSERT_GE(time[1], 0);
      EXPECT_LT(time[1], time[0] + 1.0);
    }
    EXPECT_TRUE(stranger.WaitUntilHolding("tarvex.port")) << "he held the host's port file";
  }
}

// Restarts that overlap, as in SafetyToolTest, with the old host's removals
// slowed (a switch of test builds) and a stranger holding every lock he can
// take: the new host's files stay every time.
TEST(LockToolTest, OverlappingRestartsKeepTheNewFilesWhileAStrangerHoldsLocks) {
  const std::string why = qalnet_test::Stranger::WhyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  QALNET_SKIP_WITHOUT_TEST_HOOKS();
  TempDir folder;
  const std::string portFile = folder.File("tarvex.port");
  qalnet_test::Stranger stranger(folder.Path());
  ASSERT_TRUE(stranger.Ready()) << stranger.Err();
  const std::vector<std::string> command{
      "env",        "QALNET_TEST_REMOVAL_DELAY_MS=50", kHost, "--range", "0", "0", "--folder",
      folder.Path()};
  auto current = std::make_unique<Process>(command);
  ASSERT_NE(0, qalnet_test::AnnouncedPort(current->ReadLine())) << current->Err();
  for (int restart = 0; restart < 100; ++restart) {
    auto next = std::make_unique<Process>(command);
    std::this_thread::sleep_for(std::chrono::microseconds(restart % 4 * 1000));
    current->RequestStop();
    current->Wait();
    const int port = qalnet_test::AnnouncedPort(next->ReadLine());
    ASSERT_NE(0, port) << next->Err();
    ASSERT_EQ(std::to_string(port), qalnet_test::ReadFileText(portFile)) << "restart " << restart;
    ASSERT_EQ(std::to_string(next->Id()),
              qalnet_test::ReadFileText(folder.File("tarvex.processid")))
        << "restart " << restart;
    current = std::move(next);
  }
  current->RequestStop();
  current->Wait();
  EXPECT_TRUE(folder.Entries().empty());
}
#endif

}  // namespace
