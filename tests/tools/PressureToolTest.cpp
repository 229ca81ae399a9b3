// qalnet-host under pressure: stop requests that come in pairs, no thread to
// be had, descriptors short, a folder it may no longer change, a request far
// larger than usual. Whatever happens, no file naming a dead host is left
// unsaid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OZMUnicodeString.h"
#include "RawSocket.h"
#include "Stranger.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "ToolRuns.h"
#include "ZURQALNETSystemUtils.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using qalnet_test::Exchange;
using qalnet_test::kClient;
using qalnet_test::kHost;
using qalnet_test::Process;
using qalnet_test::RawSocket;
using qalnet_test::StartHost;
using qalnet_test::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

const char kOverdue[] =
    "qalnet-host: the clean-up did not end within 2 s of the second stop request";

// Two stop requests at once, as a process manager that escalates or a user
// who presses Ctrl+C twice sends them.
void RequestStopTwice(Process& host) {
#if defined(_WIN32)
  host.RequestStop();
  host.Interrupt();
#else
  host.Signal(SIGTERM);
  host.Signal(SIGINT);
#endif
}

// Whether `status` is that of a host that two stop requests ended.
bool EndedByAStop(int status) {
#if defined(_WIN32)
  return status == 0;
#else
  return status == 128 + SIGTERM || status == 128 + SIGINT;
#endif
}

// The second request lets the clean-up finish: its files go every time,
// and so they do while another user holds every lock he can take in the
// folder (a profile folder he may read).
TEST(PressureToolTest, TwoStopRequestsAtOnceLeaveNoFile) {
#if defined(_WIN32)
  constexpr int kRuns = 5;  // a process start under wine takes long
  const bool withStranger[] = {false};
#else
  constexpr int kRuns = 20;
  const bool withStranger[] = {false, true};
#endif
  for (const bool stranger : withStranger) {
    SCOPED_TRACE(stranger ? "with a stranger holding locks" : "alone");
    TempDir folder;
#if !defined(_WIN32)
    std::unique_ptr<qalnet_test::Stranger> other;
    if (stranger) {
      const std::string why = qalnet_test::Stranger::WhyNot();
      if (!why.empty()) {
        std::printf("without a stranger: %s\n", why.c_str());
        continue;
      }
      ASSERT_EQ(0, chmod(folder.Path().c_str(), 0755));
      other = std::make_unique<qalnet_test::Stranger>(folder.Path());
      ASSERT_TRUE(other->Ready()) << other->Err();
    }
#endif
    for (int run = 0; run < kRuns; ++run) {
      auto host = StartHost({"--range", "0", "0", "--folder", folder.Path()});
      ASSERT_NE(0, host.port) << host.announcement;
      RequestStopTwice(*host.process);
      const int status = host.process->Wait();
      EXPECT_TRUE(EndedByAStop(status)) << "run " << run << ": status " << status;
      EXPECT_EQ("", host.process->Err()) << "run " << run;
      const std::vector<std::string> left = folder.Entries();
      ASSERT_TRUE(left.empty()) << "run " << run << " left " << left.front();
    }
  }
}

// A folder whose lock another process keeps (as a file system that does not
// answer would): the clean-up waits for it, and the second request ends the
// host 2 s later, saying so, before the lock's own wait (5 s) is over.
TEST(PressureToolTest, ASecondStopRequestEndsAHostWhoseFolderDoesNotAnswer) {
  TempDir folder;
  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path()});
  ASSERT_NE(0, host.port) << host.announcement;
  const ZURQALNETFolderLock held{OZMUnicodeString(folder.File("tarvex.processid").c_str())};
  ASSERT_TRUE(held.IsHeld());
  const Clock::time_point start = Clock::now();
  RequestStopTwice(*host.process);
  const int status = host.process->Wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(EndedByAStop(status)) << status;
  EXPECT_LT(seconds, 4.5);
  EXPECT_EQ(0u, host.process->Err().rfind(kOverdue, 0)) << host.process->Err();
}

#if !defined(_WIN32)
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                            "--clear-groups"};

// `command` run as user nobody; `prefix` (as "prlimit", ...) comes first.
std::vector<std::string> AsNobody(const std::vector<std::string>& prefix,
                                  const std::vector<std::string>& command) {
  std::vector<std::string> run = kAsNobody;
  run.insert(run.end(), prefix.begin(), prefix.end());
  run.insert(run.end(), command.begin(), command.end());
  return run;
}

// Why `command`s of another user cannot be run here; "" when they can.
std::string WhyNoOtherUser() {
  if (geteuid() != 0) return "needs root to run the host as user nobody (65534)";
  Process found({"sh", "-c", "command -v setpriv && command -v prlimit"});
  if (found.Wait() != 0) return "no setpriv or prlimit (Debian package util-linux)";
  return "";
}

// A folder that user nobody may write in.
void OpenToAll(const TempDir& folder) {
  ASSERT_EQ(0, chmod(folder.Path().c_str(), 0777));
}

// With RLIMIT_NPROC at 1 the user's count of processes (at least the host)
// leaves no room for a thread: the stop requests are taken without one, the
// files are not watched (said once), the host serves, and every stop removes
// its files; the engine test fails its cases with the reason. No abort.
TEST(PressureToolTest, WithoutAThreadTheHostServesAndStopsCleanly) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's runtime needs a thread of its own";
#endif
  const std::string why = WhyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> noThread = {"prlimit", "--nproc=1", "--"};
  for (bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "two stop requests" : "one stop request");
    TempDir folder;
    OpenToAll(folder);
    const std::string portFile = folder.File("tarvex.port");
    Process host(AsNobody(noThread, {kHost, "--range", "0", "0", "--folder", folder.Path()}));
    ASSERT_NE(0, qalnet_test::AnnouncedPort(host.ReadLine())) << host.Err();
    EXPECT_EQ(0u, host.ReadErrorLine().rfind("qalnet-host: no thread to watch the port file and "
                                             "the process-ID file (",
                                             0));
    Process client(AsNobody({}, {kClient, "--port-file", portFile, "<a/>"}));
    EXPECT_EQ(0, client.Wait()) << client.Err();
    EXPECT_EQ("<response><a/></response>\n", client.Out());
    if (twice) {
      RequestStopTwice(host);
      EXPECT_TRUE(EndedByAStop(host.Wait())) << host.Err();
    } else {
      host.RequestStop();
      EXPECT_EQ(128 + SIGTERM, host.Wait()) << host.Err();
    }
    EXPECT_EQ("", host.Err());
    EXPECT_TRUE(folder.Entries().empty());
  }
  // A leak check at the exit would want a thread too.
  Process engineTest(AsNobody(
      noThread, {"env", "ASAN_OPTIONS=detect_leaks=0", kHost, "--test-engine", "--", "true"}));
  EXPECT_EQ(1, engineTest.Wait()) << engineTest.Err();
  EXPECT_NE(std::string::npos,
            engineTest.Out().find("FAIL whole: the test host: no thread to serve the case ("))
      << engineTest.Out();
}

// Fewer descriptors than the host needs to watch its files: from the
// fewest it announces with up to those it needs, it says so once, in plain
// words, never that its files are gone, and a stop removes them.
TEST(PressureToolTest, ShortOfDescriptorsTheHostSaysSoOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the undefined-behaviour checks open a pipe to look at an object's type, which "
                  "fails with no descriptor left, and report the object as broken";
#endif
  const std::string plain =
      "qalnet-host: cannot watch the port file and the process-ID file: "
      "out of file descriptors (this process may have ";
  int said = 0;
  for (int descriptors = 4 + qalnet_test::kRuntimeDescriptors; descriptors < 64; ++descriptors) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    TempDir folder;
    Process host(
        qalnet_test::Limited(descriptors, {kHost, "--range", "0", "0", "--folder", folder.Path()}));
    if (qalnet_test::AnnouncedPort(host.ReadLine()) == 0) {
      EXPECT_EQ(1, host.Wait()) << "too few to start: it says why";
      EXPECT_EQ(0u, host.Err().rfind("qalnet-host: could not start serving: ", 0)) << host.Err();
      EXPECT_EQ(host.Err().size() - 1, host.Err().find('\n')) << "one line: " << host.Err();
      EXPECT_TRUE(folder.Entries().empty());
      continue;
    }
    const std::string first = host.ReadErrorLine(1000);
    if (!first.empty()) {
      EXPECT_EQ(plain + std::to_string(descriptors) + " open at once; see ulimit -n)", first);
      EXPECT_EQ("", host.ReadErrorLine(500)) << "one line only";
      ++said;
    }
    host.RequestStop();
    EXPECT_EQ(128 + SIGTERM, host.Wait());
    EXPECT_EQ("", host.Err());
    EXPECT_TRUE(folder.Entries().empty());
    if (first.empty()) break;  // from here on the watch has what it needs
  }
  EXPECT_GT(said, 0) << "no number of descriptors left the watch short";
}

// A folder made read-only under a running host: its stop names each file
// it could not remove, with the system's reason. (Root may change any
// folder: as root the host runs as user nobody.)
TEST(PressureToolTest, AStopSaysWhichFilesItCouldNotRemove) {
  TempDir folder;
  std::vector<std::string> command = {kHost, "--range", "0", "0", "--folder", folder.Path()};
  if (geteuid() == 0) {
    const std::string why = WhyNoOtherUser();
    if (!why.empty()) GTEST_SKIP() << why;
    OpenToAll(folder);
    command = AsNobody({}, command);
  }
  Process host(command);
  ASSERT_NE(0, qalnet_test::AnnouncedPort(host.ReadLine())) << host.Err();
  ASSERT_EQ(0, chmod(folder.Path().c_str(), 0555));
  host.RequestStop();
  EXPECT_EQ(128 + SIGTERM, host.Wait());
  const std::string reason = std::strerror(EACCES);
  EXPECT_EQ("qalnet-host: could not remove the port file " + folder.File("tarvex.port") + ": " +
                reason + "\nqalnet-host: could not remove the process-ID file " +
                folder.File("tarvex.processid") + ": " + reason + "\n",
            host.Err());
  EXPECT_EQ(2u, folder.Entries().size());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Resident memory of process `id` in KiB, from /proc; 0 when unknown.
long ResidentKiB(long id) {
  const std::string status = qalnet_test::ReadFileText("/proc/" + std::to_string(id) + "/status");
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// After a request far larger than usual, served (its client still there)
// or cut off, the host's memory drops back within a second, with no other
// request to come; it serves the next one as ever. (The sanitizers'
// allocators keep freed memory on purpose, hence not there.)
TEST(PressureToolTest, MemoryComesBackWithinASecondOfALongExchange) {
  constexpr long kLongKiB = 96 * 1024;
  const std::string longRequest = "<q>" + std::string(kLongKiB * 1024, 'x');
  for (bool served : {true, false}) {
    SCOPED_TRACE(served ? "served" : "cut off");
    TempDir folder;
    auto host = StartHost({"--range", "0", "0", "--folder", folder.Path()});
    ASSERT_NE(0, host.port) << host.announcement;
    const long before = ResidentKiB(host.process->Id());
    ASSERT_GT(before, 0);
    RawSocket client;
    ASSERT_TRUE(client.Connect(static_cast<std::uint16_t>(host.port)));
    ASSERT_TRUE(client.SendAll(longRequest + (served ? "/>" : "")));
    if (served) {
      EXPECT_EQ(longRequest.size() + 23, client.ReceiveUntil("</response>", 20000).size());
    } else {
      client.Close();
    }
    const Clock::time_point end = Clock::now() + std::chrono::seconds(1);
    long after = ResidentKiB(host.process->Id());
    while (after >= before + kLongKiB / 4 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      after = ResidentKiB(host.process->Id());
    }
    EXPECT_LT(after, before + kLongKiB / 4) << "KiB resident before " << before;
    if (served) {
      ASSERT_TRUE(client.SendAll("<a/>"));
      EXPECT_EQ("<response><a/></response>", client.ReceiveUntil("</response>"));
    } else {
      EXPECT_EQ("<response><a/></response>", Exchange(host.port, "<a/>"));
    }
    host.process->RequestStop();
    host.process->Wait();
  }
}
#endif
#endif  // !_WIN32

}  // namespace
