// The example host: its waits end after its limit and on the user's request,
// it serves its engine in between, and it leaves no file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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
  Process host({kExampleHost, "1", folder.Path()});
  EXPECT_EQ(1, host.Wait());
  EXPECT_EQ("example-host: nothing came within the wait limit while waiting for the engine\n",
            Lines(host.Err()));
  EXPECT_TRUE(folder.Entries().empty());
}

TEST(ExampleHostTest, ServesItsEngineUntilItLeaves) {
  TempDir folder;
  Process host({kExampleHost, "20", folder.Path()});
  ASSERT_TRUE(WaitForPortFile(folder));
  Process client({kClient, "--port-file", folder.File("tarvex.port"), "<a/>", "<b n='2'/>"});
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_EQ("<response><a/></response>\n<response><b n='2'/></response>\n", client.Out());
  EXPECT_EQ(0, host.Wait()) << host.Err();
  EXPECT_TRUE(folder.Entries().empty());
}

TEST(ExampleHostTest, StopsWaitingOnTheUsersRequest) {
  TempDir folder;
  Process host({kExampleHost, "60", folder.Path()});
  ASSERT_TRUE(WaitForPortFile(folder));
  host.Interrupt();
  EXPECT_EQ(130, host.Wait(10000));
  EXPECT_EQ("example-host: stopped while waiting for the engine\n", Lines(host.Err()));
  EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
