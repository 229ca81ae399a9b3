// The example host: its command line, its waits end after its limit and on
// the user's request, it serves its engines in between, and it leaves no
// file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "ToolRuns.h"

using qalnet_test::kClient;
using qalnet_test::Process;
using qalnet_test::TempDir;

namespace {

const std::string kExampleHost = QALNET_EXAMPLE_HOST;

// `text` with its line ends as "\n": the example writes its lines in text
// mode, which gives "\r\n" on Windows.
std::string Lines(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Waits, 10 s at most, for the host's port file; true once it is there.
bool WaitForPortFile(const TempDir& folder) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (qalnet_test::FileExists(folder.File("tarvex.port"))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ExampleHostTest, GivesUpAfterItsWaitLimit) {
  TempDir folder;
  Process host({kExampleHost, "--wait", "1", "--folder", folder.Path()});
  EXPECT_EQ(1, host.Wait());
  EXPECT_EQ("example-host: nothing came within the wait limit while waiting for the engine\n",
            Lines(host.Err()));
  EXPECT_TRUE(folder.Entries().empty());
}

// Each of its engines in turn, on one port, until the last has left.
TEST(ExampleHostTest, ServesItsEnginesUntilTheLastLeaves) {
  TempDir folder;
  Process host({kExampleHost, "--wait", "20", "--engines", "2", "--folder", folder.Path()});
  ASSERT_TRUE(WaitForPortFile(folder));
  for (const char* request : {"<a/>", "<b n='2'/>"}) {
    Process client({kClient, "--port-file", folder.File("tarvex.port"), request});
    EXPECT_EQ(0, client.Wait()) << client.Err();
    EXPECT_EQ("<response>" + std::string(request) + "</response>\n", client.Out());
  }
  EXPECT_EQ(0, host.Wait()) << host.Err();
  const std::string out = Lines(host.Out());  // one line: the second came to the same port
  EXPECT_EQ(0u, out.rfind("example-host: serving on port ", 0)) << out;
  EXPECT_EQ(out.size() - 1, out.find('\n')) << out;
  EXPECT_TRUE(folder.Entries().empty());
}

TEST(ExampleHostTest, CommandLine) {
  Process help({kExampleHost, "--help"});
  EXPECT_EQ(0, help.Wait());
  EXPECT_EQ(0u, help.Out().rfind("usage: example-host [--wait SECONDS] [--engines N]", 0))
      << help.Out();
  const std::vector<std::vector<std::string>> wrong = {
      {"--wait"}, {"--wait", "soon"}, {"--engines", "-1"}, {"30"}};
  for (const std::vector<std::string>& args : wrong) {
    std::vector<std::string> command{kExampleHost};
    command.insert(command.end(), args.begin(), args.end());
    Process run(command);
    EXPECT_EQ(2, run.Wait()) << args.back();
    EXPECT_NE(std::string::npos, run.Err().find("(see example-host --help)")) << run.Err();
  }
}

TEST(ExampleHostTest, StopsWaitingOnTheUsersRequest) {
  TempDir folder;
  Process host({kExampleHost, "--wait", "60", "--folder", folder.Path()});
  ASSERT_TRUE(WaitForPortFile(folder));
  host.Interrupt();
  EXPECT_EQ(130, host.Wait(10000));
  EXPECT_EQ("example-host: stopped while waiting for the engine\n", Lines(host.Err()));
  EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
