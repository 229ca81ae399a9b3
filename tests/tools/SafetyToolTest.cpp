// The installed host and client on a real desktop: a stranger on a stale
// port, a second host in the same folder, port files that are no files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PythonListener.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "ToolRuns.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

using qalnet_test::kClient;
using qalnet_test::kHost;
using qalnet_test::Process;
using qalnet_test::StartHost;
using qalnet_test::TempDir;

namespace {

#if !defined(_WIN32)
// A host killed for good left its port file; another user's program has
// taken the port since. The client sends it nothing and says it failed.
TEST(SafetyToolTest, ClientSendsNothingToAStrangerOnAStalePort) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as user nobody (65534)";
  if (!qalnet_test::HavePython()) GTEST_SKIP() << "no python3 for the stranger's listener";
  const std::unique_ptr<Process> stranger = qalnet_test::StartPythonListener(65534);
  const std::string port = stranger->ReadLine();
  ASSERT_FALSE(port.empty()) << stranger->Err();
  TempDir folder;
  const std::string portFile = folder.File("tarvex.port");
  ASSERT_TRUE(qalnet_test::WriteFileText(portFile, port));

  Process client(
      {kClient, "--port-file", portFile, "--timeout", "5", "<secret token=\"s3cr3t\"/>"});
  EXPECT_EQ(1, client.Wait());
  EXPECT_NE(std::string::npos, client.Err().find("another user's")) << client.Err();
  EXPECT_EQ("0", stranger->ReadLine()) << "bytes reached the stranger";
  EXPECT_EQ(0, stranger->Wait());
}

// A port file path that names a FIFO or a device fails at once, with no
// wait for a FIFO's writer and no read of an endless device.
TEST(SafetyToolTest, ClientFailsAtOnceOnAPortFileThatIsNoFile) {
  TempDir folder;
  const std::string fifo = folder.File("tarvex.port");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    Process client({kClient, "--port-file", path, "--timeout", "0", "<a/>"});
    EXPECT_EQ(1, client.Wait(10000)) << client.Err();
  }
}
#endif

// Two hosts in one folder: the second replaces both files; when the first
// stops it leaves them, the second is still found through them, and its own
// stop removes them.
TEST(SafetyToolTest, FirstHostToStopLeavesTheSecondHostsFiles) {
  TempDir folder;
  const std::vector<std::string> args{"--range", "0", "0", "--folder", folder.Path()};
  auto first = StartHost(args);
  ASSERT_NE(0, first.port) << first.announcement;
  auto second = StartHost(args);
  ASSERT_NE(0, second.port) << second.announcement;
  const std::string portFile = folder.File("tarvex.port");
  const std::string processIdFile = folder.File("tarvex.processid");
  ASSERT_EQ(std::to_string(second.port), qalnet_test::ReadFileText(portFile));

  first.process->RequestStop();
  first.process->Wait();
  EXPECT_EQ(std::to_string(second.port), qalnet_test::ReadFileText(portFile));
  EXPECT_EQ(std::to_string(second.process->Id()), qalnet_test::ReadFileText(processIdFile));

  Process client({kClient, "--port-file", portFile, "<a/>"});
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_EQ("<response><a/></response>\n", client.Out());

  second.process->RequestStop();
  second.process->Wait();
  EXPECT_TRUE(folder.Entries().empty());
}

// Restarts that overlap: each new host starts while the one before it still
// runs, and that one is stopped a moment after (0 to 3 ms). Whichever of the
// two touches the files first, the new host's stay, naming it.
TEST(SafetyToolTest, OverlappingRestartsLeaveTheNewHostsFiles) {
  TempDir folder;
  const std::vector<std::string> args{"--range", "0", "0", "--folder", folder.Path()};
  const std::string portFile = folder.File("tarvex.port");
  const std::string processIdFile = folder.File("tarvex.processid");
#if defined(_WIN32)
  constexpr int kRestarts = 5;  // a process start under wine takes long
#else
  constexpr int kRestarts = 100;
#endif
  auto current = StartHost(args);
  ASSERT_NE(0, current.port) << current.announcement;
  for (int restart = 0; restart < kRestarts; ++restart) {
    auto next = std::make_unique<Process>(qalnet_test::Command(kHost, args));
    std::this_thread::sleep_for(std::chrono::microseconds(restart % 4 * 1000));
    current.process->RequestStop();
    current.process->Wait();
    const int port = qalnet_test::AnnouncedPort(next->ReadLine());
    ASSERT_NE(0, port) << next->Err();
    EXPECT_EQ(std::to_string(port), qalnet_test::ReadFileText(portFile)) << "restart " << restart;
    EXPECT_EQ(std::to_string(next->Id()), qalnet_test::ReadFileText(processIdFile))
        << "restart " << restart;
    current.process = std::move(next);
  }
  current.process->RequestStop();
  current.process->Wait();
  EXPECT_TRUE(folder.Entries().empty());
}

// A second host whose process-ID file cannot be written (a folder stands in
// its place) does not start, and leaves the first host's port file: the
// first is still found through it.
TEST(SafetyToolTest, ASecondHostThatCannotStartLeavesTheFirstReachable) {
  TempDir folder;
  const std::vector<std::string> args{"--range", "0", "0", "--folder", folder.Path()};
  const std::string portFile = folder.File("tarvex.port");
  const std::string processIdFile = folder.File("tarvex.processid");
  auto first = StartHost(args);
  ASSERT_NE(0, first.port) << first.announcement;
  ASSERT_EQ(0, std::remove(processIdFile.c_str()));
  // On Windows a removed file keeps its name while the first host's look
  // at it still holds it open: the folder is made once the name is free.
  bool made = qalnet_test::MakeDirectory(processIdFile);
  for (int i = 0; i < 100 && !made; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    made = qalnet_test::MakeDirectory(processIdFile);
  }
  ASSERT_TRUE(made);

  Process second(qalnet_test::Command(kHost, args));
  EXPECT_EQ(1, second.Wait()) << second.Err();
  EXPECT_EQ(std::to_string(first.port), qalnet_test::ReadFileText(portFile));
  Process client({kClient, "--port-file", portFile, "<a/>"});
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_EQ("<response><a/></response>\n", client.Out());

  first.process->RequestStop();
  first.process->Wait();
  EXPECT_EQ(std::vector<std::string>{"tarvex.processid"}, folder.Entries());
}

// A port file of endless digits (damaged, or not the module's) is judged by
// its first bytes: the client's error and the host's warning stay one short
// line each.
TEST(SafetyToolTest, AHugePortFileIsReadOnlyAsFarAsAPort) {
  TempDir folder;
  const std::string digits(1 << 20, '7');
  const std::string huge = folder.File("huge.port");
  ASSERT_TRUE(qalnet_test::WriteFileText(huge, digits));
  Process client({kClient, "--port-file", huge, "--timeout", "0", "<a/>"});
  EXPECT_EQ(1, client.Wait());
  EXPECT_LT(client.Err().size(), 300u) << client.Err().substr(0, 300);

  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path()});
  ASSERT_NE(0, host.port) << host.announcement;
  ASSERT_TRUE(qalnet_test::WriteFileText(folder.File("tarvex.port"), digits));
  const std::string warning = host.process->ReadErrorLine();
  EXPECT_EQ(0u, warning.rfind("qalnet-host: warning: the port file ", 0)) << warning.substr(0, 300);
  EXPECT_LT(warning.size(), 300u + folder.Path().size());
  host.process->RequestStop();
  host.process->Wait();
}
}  // namespace
