// Publishing the port and the process ID, and what Close takes away again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ByteNames.h"
#include "ServerFixture.h"
#include "SocketTestPeer.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURQALNETClientSocket.h"
#include "ZURQALNETSocket.h"
#include "ZURQALNETSystemUtils.h"

using Peer = ZURQALNETSocketTestPeer;
using qalnet_test::FileExists;
using qalnet_test::ProfileDir;
using qalnet_test::RawSocket;
using qalnet_test::ReadFileText;
using qalnet_test::ServerFixture;
using qalnet_test::TempDir;
using qalnet_test::TraceCapture;

namespace {

// Checks the port file and process-ID file that a server writes on start, and which of them Close
// may remove. Many tests go through the peer's InitServerSocket, which opens the port and writes
// both files without waiting for a client; the others call Connect, which runs that same step
// first. Each test sets up a profile folder of its own, the place used when no folder is given, so
// hosts meet only where a test puts two in one folder. The usual order is Initialize, start,
// compare the files with the server's port and this process's ID, Close, then look at what is
// left.
std::string Pid() {
  return std::to_string(qalnet_test::ProcessId());
}

TEST_F(ServerFixture, ConnectPublishesDefaultsInProfileFolder) {
  RawSocket client;
  ASSERT_HR(S_OK, ConnectClient(client));
  const std::string port = std::to_string(server.GetConnectionIdentifier());
  EXPECT_EQ(port, ReadFileText(profile.File("tarvex.port")));
  EXPECT_EQ(Pid(), ReadFileText(profile.File("tarvex.processid")));
  // Compares the whole folder listing, so a leftover lock file would fail here as well as a
  // temporary one.
  EXPECT_EQ((std::vector<std::string>{"tarvex.port", "tarvex.processid"}), profile.Entries())
      << "no temporary file is left beside them";

  // Close has to come after the files are read, since it removes both of them.
  server.Close();
  EXPECT_TRUE(profile.Entries().empty());
}

TEST(ZURQALNETSocketFilesTest, GivenNameAndFolderAreUsedButProcessIdNameNeverChanges) {
  ProfileDir profile;
  TempDir folder;
  ZURQALNETSocket server;
  server.Initialize(0, 0);
  ASSERT_HR(S_OK, Peer::InitServerSocket(server, "engine.port", folder.Path().c_str()));
  EXPECT_EQ(std::to_string(server.GetConnectionIdentifier()),
            ReadFileText(folder.File("engine.port")));
  EXPECT_EQ(Pid(), ReadFileText(folder.File("tarvex.processid")));
  // The empty profile folder shows that a given folder replaces it for both files, even though
  // only the port file's name can be chosen.
  EXPECT_TRUE(profile.Entries().empty());
  server.Close();
  EXPECT_TRUE(folder.Entries().empty());
}

TEST(ZURQALNETSocketFilesTest, TraceShowsPathsPortAndProcessId) {
  ProfileDir profile;
  ZURQALNETSocket server;
  server.Initialize(0, 0);
  // Capturing starts after Initialize, so the lines belong to InitServerSocket alone.
  TraceCapture trace("ZURQALNETDetails");
  ASSERT_HR(S_OK, Peer::InitServerSocket(server, "", ""));
  const std::string port = std::to_string(server.GetConnectionIdentifier());
  const std::string portPath = profile.File("tarvex.port");
  const std::string pidPath = profile.File("tarvex.processid");

  std::vector<std::string> lines = trace.Lines();
  // Keep what follows the server socket's own step.
  auto from = std::find(lines.begin(), lines.end(), " Server socket on port = " + port);
  // The port is chosen at run time, so the search text is built from it: with port 50123 the line
  // is " Server socket on port = 50123". Stopping here gives a clear failure instead of a
  // comparison with an empty list.
  ASSERT_NE(lines.end(), from);
  // The order matters as well as the text. The port file is written before the process-ID file,
  // which is why a failure of the second write has a port file to put back. "returns 0" is the
  // S_OK of StorePortProcessOnDisk, and InitServerSocket's own closing line must be the last one.
  const std::vector<std::string> expected = {
      " Server socket on port = " + port,
      "> ZURQALNETSocket::StorePortProcessOnDisk",
      " Port File Path = " + portPath,
      "Port = " + port + " | Port File Path :" + portPath,
      " ProcessID File Path = " + pidPath,
      "Process ID = " + Pid() + " | ProcessID File Path :" + pidPath,
      "returns 0",
      "< ZURQALNETSocket::StorePortProcessOnDisk",
      "< ZURQALNETSocket::InitServerSocket",
  };
  EXPECT_EQ(expected, std::vector<std::string>(from, lines.end()));
  server.Close();
}

TEST(ZURQALNETSocketFilesTest, SecondInitServerSocketIsRefusedAndChangesNothing) {
  ProfileDir profile;
  ZURQALNETSocket server;
  server.Initialize(0, 0);
  ASSERT_HR(S_OK, Peer::InitServerSocket(server, "", ""));
  // The connector, port and path are noted before the second call, so that the checks below
  // compare against the first start's state.
  OZMSocketConnector* connector = Peer::Connector(server);
  const std::int32_t port = server.GetConnectionIdentifier();
  const std::string portPath = Peer::PortFilePath(server);

  // Created only now, so that the trace holds the second call and nothing of the first.
  TraceCapture trace("ZURQALNETDetails");
  TempDir other;
  EXPECT_HR(E_FAIL, Peer::InitServerSocket(server, "other.port", other.Path().c_str()));
  // Exactly these three lines: the refusal comes before a port is opened or a path is worked out,
  // so neither of those steps leaves a line. The new name and folder are therefore not taken over
  // either.
  EXPECT_EQ((std::vector<std::string>{"> ZURQALNETSocket::InitServerSocket",
                                      "OZMSocketConnector already created!!",
                                      "< ZURQALNETSocket::InitServerSocket"}),
            trace.Lines());
  EXPECT_EQ(connector, Peer::Connector(server));
  EXPECT_EQ(port, server.GetConnectionIdentifier());
  EXPECT_EQ(portPath, Peer::PortFilePath(server));
  EXPECT_EQ(std::to_string(port), ReadFileText(portPath));
  EXPECT_TRUE(other.Entries().empty());
  server.Close();
}

// The start must fail as a whole when the port file cannot be written: Connect gives E_FAIL, the
// connector is gone and no file is left.
TEST(ZURQALNETSocketFilesTest, UnwritableFolderMakesConnectFailWithNothingLeft) {
  ProfileDir profile;
  TempDir parent;
  const std::string missing = parent.File("missing");
  const std::string readOnly = parent.File("read-only");
  // The missing folder is tried on every system; the read-only one joins it only where the helper
  // managed to make it unwritable.
  std::vector<std::string> folders = {missing};
  // Root writes anywhere, and so does anyone where folder rights are not enforced.
  if (qalnet_test::MakeUnwritableDirectory(readOnly)) folders.push_back(readOnly);

  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    ZURQALNETSocket server;
    server.Initialize(0, 0);
    TraceCapture trace("ZURQALNETDetails");
    // No client thread is needed, because the failure in InitServerSocket ends Connect before it
    // waits for a client. If the files could be written, this call would go on to that wait.
    EXPECT_HR(E_FAIL, server.Connect("", folder.c_str()));
    EXPECT_EQ(nullptr, Peer::Connector(server));
    const std::vector<std::string>& lines = trace.Lines();
    const std::string portPath = folder + qalnet_test::kPathSeparator + "tarvex.port";
    // The search is for a whole line, not a part of one, so the path and the trailing " : " must
    // match exactly.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "ERROR: Failed to write to port file : " + portPath + " : "));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "Failed in InitServerSocket : Initializing "
                                     "Server Socket failed. "));
    EXPECT_FALSE(FileExists(portPath));
  }
  // A given folder that fails is not swapped for the profile folder.
  EXPECT_TRUE(profile.Entries().empty());
}

// A failed process-ID file leaves the port file as it was before the
// start: gone when there was none, and a live host's naming that host, which
// stays reachable through it.
TEST(ZURQALNETSocketFilesTest, FailedProcessIdWriteLeavesThePortFileAsItWas) {
  // The first pass has no port file to restore, the second has one that names a live host; the
  // same failed start must leave each case as it found it.
  for (const bool otherHostLive : {false, true}) {
    SCOPED_TRACE(otherHostLive ? "another host live" : "no other host");
    ProfileDir profile;
    const std::string portPath = profile.File("tarvex.port");
    const std::string pidPath = profile.File("tarvex.processid");
    ZURQALNETSocket live;
    live.Initialize(0, 0);
    if (otherHostLive) {
      ASSERT_HR(S_OK, Peer::InitServerSocket(live, "", ""));
      // The live host has just written this file, and its name must be free before a folder can be
      // made there. Its port file stays, and is what the failed start must put back.
      ASSERT_EQ(0, std::remove(pidPath.c_str()));
    }
    // A folder where the process-ID file should be makes writing it fail.
    ASSERT_TRUE(qalnet_test::MakeDirectory(pidPath));
    ZURQALNETSocket server;
    server.Initialize(0, 0);
    TraceCapture trace("ZURQALNETDetails");
    // By the time the process-ID write fails, the port file has already been written for this
    // server, so returning E_FAIL alone would leave a port file for a host that did not start.
    EXPECT_HR(E_FAIL, server.Connect("", ""));
    EXPECT_EQ(nullptr, Peer::Connector(server));
    const std::vector<std::string>& lines = trace.Lines();
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(),
                        "ERROR: Failed to write Process ID to file : " + pidPath + " : "));
    EXPECT_NE(lines.end(),
              std::find(lines.begin(), lines.end(), " Failed in StorePortProcessOnDisk "));
    if (!otherHostLive) {
      // The entry left is the folder made above, so the port file written by the failed start is
      // gone.
      EXPECT_EQ(std::vector<std::string>{"tarvex.processid"}, profile.Entries());
      continue;
    }
    const std::int32_t port = live.GetConnectionIdentifier();
    // The text must be the live host's port, not the one the failed server opened for a moment.
    EXPECT_EQ(std::to_string(port), ReadFileText(portPath));
    RawSocket client;
    // No accept call is needed for this: the system completes a connection to a listening socket
    // by itself.
    EXPECT_TRUE(client.Connect(static_cast<std::uint16_t>(port))) << "the live host is reachable";
    live.Close();
    EXPECT_EQ(std::vector<std::string>{"tarvex.processid"}, profile.Entries())
        << "the live host's own Close removes its port file";
  }
}

// "Still names this host" and the removal are one step for the hosts of a
// folder, and so are both writes of a start: while another holds the
// folder's lock, neither a closing host nor a starting one changes a file.
// Whichever comes first after, the starting host's files are what stays.
TEST(ZURQALNETSocketFilesTest, ClosingAndStartingHostsWaitForTheFolderLock) {
  ProfileDir profile;
  const std::string portPath = profile.File("tarvex.port");
  const std::string pidPath = profile.File("tarvex.processid");
  ZURQALNETSocket closing;
  ZURQALNETSocket starting;
  closing.Initialize(0, 0);
  starting.Initialize(0, 0);
  ASSERT_HR(S_OK, Peer::InitServerSocket(closing, "", ""));
  const std::string closingPort = std::to_string(closing.GetConnectionIdentifier());

  // The hosts' files as they were, and on POSIX systems the lock's own file.
  std::vector<std::string> hostsFiles{"tarvex.port", "tarvex.processid"};
#if !defined(_WIN32)
  // The listing is compared in order, and "." sorts before "t", so the lock's file goes first.
  hostsFiles.insert(hostsFiles.begin(), ".tarvex.lock");
#endif

  // Declared outside the block so that the joins can come after the lock is released. Joining
  // inside it would never end, since both threads are waiting for that lock.
  std::thread closer;
  std::thread starter;
  {
    const ZURQALNETFolderLock held(OZMUnicodeString(portPath.c_str()));
    // Must be checked before the threads start: a fatal assertion returns from the test, and
    // destroying a thread that has not been joined ends the process.
    ASSERT_TRUE(held.IsHeld());
    closer = std::thread([&closing] { closing.Close(); });
    // The result is dropped here; the check for a connector after the joins shows whether the
    // start worked.
    starter = std::thread([&starting] { (void)Peer::InitServerSocket(starting, "", ""); });
    // Looks at the folder about ten times, every 20 ms for 200 ms, to give both threads time to
    // reach the lock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) {
      // These are EXPECT and not ASSERT because an early return would skip the joins below.
      EXPECT_EQ(closingPort, ReadFileText(portPath));
      EXPECT_EQ(Pid(), ReadFileText(pidPath));
      EXPECT_EQ(hostsFiles, profile.Entries());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  closer.join();
  starter.join();
  ASSERT_NE(nullptr, Peer::Connector(starting));
  // Holds in either order. If the close goes first, it removes the old files and the start writes
  // new ones; if the start goes first, the port file no longer names the closing host, which must
  // then leave it.
  EXPECT_EQ(std::to_string(starting.GetConnectionIdentifier()), ReadFileText(portPath));
  EXPECT_EQ(Pid(), ReadFileText(pidPath));
  starting.Close();
  EXPECT_TRUE(profile.Entries().empty());
}

// A second host in the same folder replaces both files; the first one's
// Close then leaves them to the live second host, whose own Close removes
// them. A file this host wrote that someone has changed since is left too.
TEST(ZURQALNETSocketFilesTest, CloseRemovesOnlyFilesThatStillNameThisHost) {
  ProfileDir profile;
  const std::string portPath = profile.File("tarvex.port");
  const std::string pidPath = profile.File("tarvex.processid");
  {
    ZURQALNETSocket first;
    ZURQALNETSocket second;
    first.Initialize(0, 0);
    second.Initialize(0, 0);
    ASSERT_HR(S_OK, Peer::InitServerSocket(first, "", ""));
    ASSERT_HR(S_OK, Peer::InitServerSocket(second, "", ""));
    const std::string secondPort = std::to_string(second.GetConnectionIdentifier());
    first.Close();
    EXPECT_EQ(secondPort, ReadFileText(portPath));
    // Both hosts run in this process, so the process-ID file reads the same for either. That its
    // text matches is therefore not enough for the first host to remove it while the port file
    // names the second.
    EXPECT_EQ(Pid(), ReadFileText(pidPath));
    first.Close();  // any number of times
    EXPECT_EQ(secondPort, ReadFileText(portPath));
    second.Close();
    EXPECT_FALSE(FileExists(portPath));
    EXPECT_FALSE(FileExists(pidPath));
  }
  {
    ZURQALNETSocket server;
    server.Initialize(0, 0);
    ASSERT_HR(S_OK, Peer::InitServerSocket(server, "", ""));
    ASSERT_TRUE(qalnet_test::WriteFileText(pidPath, "999999"));  // another process's now
    server.Close();
    // The opposite case to the one above: the port file still names this host and goes, while the
    // changed process-ID file stays. Each file's own text counts.
    EXPECT_FALSE(FileExists(portPath));
    EXPECT_EQ("999999", ReadFileText(pidPath));
  }
}

TEST(ZURQALNETSocketFilesTest, EarlierNameGivesWayToDefaultOnEmptyName) {
  ProfileDir profile;
  {
    ZURQALNETSocket server("custom.port", "");
    server.Initialize(0, 0);
    // The empty name does not mean "keep the earlier one": the name from the constructor is
    // replaced by the default.
    ASSERT_HR(S_OK, Peer::InitServerSocket(server, "", ""));
    EXPECT_EQ("tarvex.port", Peer::PortFileName(server));
    EXPECT_TRUE(FileExists(profile.File("tarvex.port")));
    EXPECT_FALSE(FileExists(profile.File("custom.port")));
  }
  {
    ZURQALNETSocket server;
    Peer::SetPortFileName(server, "set.port");
    // Sets the full path as well as the name, to show that InitServerSocket works the path out
    // anew and does not reuse a stored one.
    Peer::SetPortFilePath(server, profile.File("set.port").c_str());
    EXPECT_EQ(profile.File("set.port"), Peer::PortFilePath(server));
    server.Initialize(0, 0);
    ASSERT_HR(S_OK, Peer::InitServerSocket(server, "", ""));
    EXPECT_EQ("tarvex.port", Peer::PortFileName(server));
    EXPECT_EQ(profile.File("tarvex.port"), Peer::PortFilePath(server));
  }
  EXPECT_TRUE(profile.Entries().empty()) << "destroying the servers closed them";
}

// A folder whose name is not UTF-8, as USERPROFILE and as the folder given
// to Connect: both files are written there, the client finds the server
// through the port file there, and Close removes them.
TEST(ZURQALNETSocketFilesTest, FolderWhoseNameIsNotUTF8) {
  if (!qalnet_test::kNamesAreBytes) GTEST_SKIP() << "Windows names are UTF-16";
  for (const std::string& name : qalnet_test::ByteFolderNames()) {
    ProfileDir profile(name);
    TempDir given(name);
    // Both folders have the same odd name but are separate places; comparing addresses tells which
    // one a pass is about.
    const TempDir* const folders[] = {&profile, &given};
    for (const TempDir* folder : folders) {
      SCOPED_TRACE(folder == &profile ? "USERPROFILE" : "given");
      ZURQALNETSocket server;
      server.Initialize(0, 0);
      // An empty argument sends the server to the profile folder, so this pass tests the path
      // taken from USERPROFILE; the other passes the bytes in directly.
      const std::string folderArgument = folder == &profile ? "" : folder->Path();
      TraceCapture trace("ZURQALNETDetails");
      ASSERT_HR(S_OK, Peer::InitServerSocket(server, "", folderArgument.c_str()));
      const std::vector<std::string> lines = trace.Lines();
      // The raw bytes are not valid UTF-8, so the expected text goes through the same string class
      // instead of being compared byte for byte.
      const std::string shown = OZMUnicodeString(folder->File("tarvex.port").c_str()).GetUTF8();
      EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), " Port File Path = " + shown))
          << "the trace shows the path as UTF-8";
      ASSERT_NE(0, server.GetConnectionIdentifier());
      EXPECT_EQ((std::vector<std::string>{"tarvex.port", "tarvex.processid"}), folder->Entries());
      EXPECT_EQ(Pid(), ReadFileText(folder->File("tarvex.processid")));

      // The client gets the path as raw bytes and must open the same file the server wrote,
      // reading the port from it. OpenConnection can succeed though the server does not accept
      // here.
      ZURQALNETClientSocket client(folder->File("tarvex.port").c_str());
      EXPECT_HR(S_OK, client.OpenConnection());
      client.CloseConnection();
      server.Close();
      EXPECT_TRUE(folder->Entries().empty());
    }
  }
}

}  // namespace
