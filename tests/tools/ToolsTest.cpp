// The two command-line tools run as processes against each other, as a user
// runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestSystem.h"

using qalnet_test::FileExists;
using qalnet_test::Process;
using qalnet_test::TempDir;

namespace {

const std::string kHost = QALNET_HOST_TOOL;
const std::string kClient = QALNET_CLIENT_TOOL;

TEST(ToolsTest, HostAndClientTalk) {
  TempDir folder;
  Process host({kHost, "--range", "0", "0", "--folder", folder.Path(), "--requests", "3"});
  const std::string listening = host.ReadLine();
  const std::string portFile = folder.File("tarvex.port");
  ASSERT_EQ(0u, listening.rfind("listening on 127.0.0.1:", 0)) << listening;
  EXPECT_NE(std::string::npos, listening.find(", port file " + portFile)) << listening;

  Process client(
      {kClient, "--port-file", portFile, "<ping/>", "<greet name=\"Zo\xC3\xAB \xE2\x82\xAC\"/>"});
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_EQ(
      "<response><ping/></response>\n"
      "<response><greet name=\"Zo\xC3\xAB \xE2\x82\xAC\"/></response>\n",
      client.Out());

  // A second client, after the first went away, reads lines from its input.
  Process second({kClient, "--port-file", portFile}, "<third/>\n");
  EXPECT_EQ(0, second.Wait()) << second.Err();
  EXPECT_EQ("<response><third/></response>\n", second.Out());

  EXPECT_EQ(0, host.Wait()) << host.Err();
  EXPECT_TRUE(folder.Entries().empty()) << "the host removed both files";
}

TEST(ToolsTest, ClientSaysWhatFailed) {
  TempDir folder;
  const std::string portFile = folder.File("tarvex.port");
  {
    Process client({kClient, "--port-file", portFile, "<a/>"});
    EXPECT_EQ(1, client.Wait());
    EXPECT_EQ("qalnet-client: no port file at " + portFile + "\n", client.Err());
  }
  {
    ASSERT_TRUE(qalnet_test::WriteFileText(portFile, "garbage"));
    Process client({kClient, "--port-file", portFile, "<a/>"});
    EXPECT_EQ(1, client.Wait());
    EXPECT_EQ("qalnet-client: no port number in " + portFile + "\n", client.Err());
  }
}

// A stop request (SIGTERM; Ctrl+Break on Windows) and an interrupt (SIGINT;
// Ctrl+C on Windows).
TEST(ToolsTest, HostStopsOnSignalAndRemovesItsFiles) {
  for (bool interrupt : {false, true}) {
    TempDir folder;
    Process host({kHost, "--range", "0", "0", "--folder", folder.Path()});
    ASSERT_EQ(0u, host.ReadLine().rfind("listening on", 0));
    ASSERT_TRUE(FileExists(folder.File("tarvex.port")));
    const auto start = std::chrono::steady_clock::now();
    if (interrupt)
      host.Interrupt();
    else
      host.RequestStop();
    EXPECT_EQ(0, host.Wait());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(folder.Entries().empty());
  }
}

TEST(ToolsTest, HelpAndBadOptions) {
  for (const std::string& tool : {kHost, kClient}) {
    Process help({tool, "--help"});
    EXPECT_EQ(0, help.Wait());
    EXPECT_EQ(0u, help.Out().rfind("usage: ", 0)) << tool;
  }
  Process bad({kHost, "--range", "one", "two"});
  EXPECT_EQ(2, bad.Wait());
  EXPECT_NE(std::string::npos, bad.Err().find("--range takes two whole numbers"));
}

}  // namespace
