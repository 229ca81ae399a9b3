// The folder lock: only this user's processes can take it, whatever another
// user holds or makes; it excludes every other holder of one folder however
// the folder is spelled, and nothing of it stays behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OZMUnicodeString.h"
#include "Stranger.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURQALNETSystemUtils.h"

namespace {

using Clock = std::chrono::steady_clock;
using qalnet_test::TempDir;

// A lock taken without waiting for a holder: well under the 5 s that a
// holder who never lets go costs.
constexpr auto kAtOnce = std::chrono::seconds(1);

bool TakeAtOnce(const std::string& path, Clock::duration* took) {
  const auto start = Clock::now();
  const ZURQALNETFolderLock lock(OZMUnicodeString(path.c_str()));
  *took = Clock::now() - start;
  return lock.IsHeld();
}

#if !defined(_WIN32)
// A stranger who holds every lock he can take in the folder, and has made
// the names of the lock file where he can: a profile folder (0755) and a
// shared one (1777). The lock is taken at once, his symbolic link is not
// followed, and after the release the folder holds what it held before.
TEST(ZURQALNETFolderLockTest, AStrangerHoldingAllHeCanDelaysNoOne) {
  const std::string why = qalnet_test::Stranger::WhyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir victimFolder;
  const std::string victim = victimFolder.File("victim");
  ASSERT_TRUE(qalnet_test::WriteFileText(victim, "mine"));
  const struct {
    const char* what;
    mode_t mode;
    bool squatFile;
    bool squatLink;
  } cases[] = {
      {"profile folder", 0755, false, false},
      {"shared folder, lock name his file", 01777, true, false},
      {"shared folder, lock name his link", 01777, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    ASSERT_EQ(0, chmod(folder.Path().c_str(), c.mode));
    const std::string port = folder.File("tarvex.port");
    ASSERT_HR(S_OK, ZURQALNETSystemUtils::WriteToFile(port.c_str(), "2000"));
    ASSERT_HR(S_OK,
              ZURQALNETSystemUtils::WriteToFile(folder.File("tarvex.processid").c_str(), "1"));
    qalnet_test::Stranger::Squats squats;
    if (c.squatFile) squats.files.push_back(folder.File(".tarvex.lock"));
    if (c.squatLink) squats.links.emplace_back(folder.File(".tarvex.lock"), victim);
    qalnet_test::Stranger stranger(folder.Path(), squats);
    ASSERT_TRUE(stranger.Ready()) << stranger.Err();
    ASSERT_TRUE(stranger.WaitUntilHolding("tarvex.port")) << stranger.Err();
    const std::vector<std::string> before = folder.Entries();

    Clock::duration took{};
    EXPECT_TRUE(TakeAtOnce(port, &took));
    EXPECT_LT(took, kAtOnce);
    EXPECT_EQ(before, folder.Entries());
    EXPECT_EQ("mine", qalnet_test::ReadFileText(victim));
  }
}

// A holder killed outright leaves the lock free at once, and its file is
// gone after the next holder's release.
TEST(ZURQALNETFolderLockTest, AHolderKilledLeavesItFree) {
  TempDir folder;
  const std::string file = folder.File("tarvex.processid");
  qalnet_test::Process holder([&file](qalnet_test::Process& self) {
    const ZURQALNETFolderLock lock(OZMUnicodeString(file.c_str()));
    self.Report(lock.IsHeld() ? "held" : "not held");
    self.Heard(60000);
    return 0;
  });
  ASSERT_EQ("held", holder.ReadLine());
  holder.Kill();
  holder.Wait();
  Clock::duration took{};
  EXPECT_TRUE(TakeAtOnce(file, &took));
  EXPECT_LT(took, kAtOnce);
  EXPECT_TRUE(folder.Entries().empty());
}

// As another user, where neither the folder (a shared 1777 one) nor his home
// (nobody's does not exist) is a private place: not held, at once.
TEST(ZURQALNETFolderLockTest, WithoutAPrivatePlaceItIsNotHeldAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take the lock as user nobody (65534)";
  TempDir folder;
  ASSERT_EQ(0, chmod(folder.Path().c_str(), 01777));
  const std::string file = folder.File("tarvex.processid");
  qalnet_test::Process nobody([&file](qalnet_test::Process& self) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 2;
    Clock::duration took{};
    const bool held = TakeAtOnce(file, &took);
    self.Report(held ? "held" : took < kAtOnce ? "not held, at once" : "not held, late");
    return 0;
  });
  EXPECT_EQ("not held, at once", nobody.ReadLine());
  EXPECT_EQ(0, nobody.Wait());
  EXPECT_TRUE(folder.Entries().empty());
}
#endif

// Lock objects of threads that take and release one folder's lock over and
// over, through different spellings of it, are never inside together: the
// removal of the lock's file at each release never lets a waiter in beside
// the next holder. Nothing is left after.
TEST(ZURQALNETFolderLockTest, HoldersOfOneFolderNeverHoldItTogether) {
  TempDir folder;
  std::vector<std::string> spellings{folder.File("tarvex.port"),
                                     folder.Path() + qalnet_test::kPathSeparator + "." +
                                         qalnet_test::kPathSeparator + "tarvex.processid"};
#if !defined(_WIN32)
  TempDir other;
  const std::string link = other.File("link");
  ASSERT_EQ(0, symlink(folder.Path().c_str(), link.c_str()));
  spellings.push_back(link + "/tarvex.port");
#endif
  std::atomic<int> inside{0};
  std::atomic<int> together{0};
  std::atomic<int> notHeld{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&spellings, &inside, &together, &notHeld, t] {
      for (int i = 0; i < 1000; ++i) {
        const std::string& path = spellings[static_cast<std::size_t>(t + i) % spellings.size()];
        const OZMUnicodeString name(path.c_str());
        const ZURQALNETFolderLock lock(name);
        if (!lock.IsHeld()) ++notHeld;
        if (inside.fetch_add(1) != 0) ++together;
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, together.load());
  EXPECT_EQ(0, notHeld.load());
  EXPECT_TRUE(folder.Entries().empty());
}

// A held lock of one folder keeps no one from the lock of another.
TEST(ZURQALNETFolderLockTest, LocksOfOtherFoldersDoNotWait) {
  TempDir first;
  TempDir second;
  const ZURQALNETFolderLock held(OZMUnicodeString(first.File("tarvex.port").c_str()));
  ASSERT_TRUE(held.IsHeld());
  Clock::duration took{};
  EXPECT_TRUE(TakeAtOnce(second.File("tarvex.port"), &took));
  EXPECT_LT(took, kAtOnce);
}

}  // namespace
