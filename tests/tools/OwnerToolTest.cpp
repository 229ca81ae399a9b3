// The installed host and client judging the other end's owner where that is
// hard: with almost no descriptor left, and while another user floods the
// host with connections. POSIX only: the peers of another user are python
// processes that become user nobody, which needs root.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PythonListener.h"
#include "RawSocket.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "ToolRuns.h"

using qalnet_test::kClient;
using qalnet_test::kHost;
using qalnet_test::kRuntimeDescriptors;
using qalnet_test::Limited;
using qalnet_test::Process;
using qalnet_test::TempDir;

namespace {

constexpr int kNobody = 65534;

// Another user's client: sends a request and prints how many bytes of a
// reply came within a second.
std::unique_ptr<Process> StrangersRequest(int port) {
  static const char kScript[] = R"(
import encodings.idna, os, socket, sys
os.setgroups([]); os.setgid(65534); os.setuid(65534)
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.settimeout(1.0)
s.connect(('127.0.0.1', int(sys.argv[1])))
received = 0
try:
    s.sendall(b'<secret/>')
    while True:
        data = s.recv(4096)
        if not data:
            break
        received += len(data)
except OSError:
    pass
print(received, flush=True)
)";
  return std::make_unique<Process>(
      std::vector<std::string>{"python3", "-c", kScript, std::to_string(port)});
}

bool CanRunAsAnotherUser(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root to run a peer as user nobody (65534)";
  } else if (!qalnet_test::HavePython()) {
    *why = "no python3 for the other user's peer";
  } else {
    return true;
  }
  return false;
}

// A host short of descriptors, with some of them held by the user's own
// silent connections (a page's preconnects), serves another user's client
// nothing, and its own client still gets its reply where a descriptor is left
// for it.
TEST(OwnerToolTest, HostShortOfDescriptorsRefusesAnotherUsersClient) {
  std::string why;
  if (!CanRunAsAnotherUser(&why)) GTEST_SKIP() << why;
  struct Case {
    int descriptors;
    int silent;  // the user's own connections that send nothing
    bool ownServed;
  };
  // 10: the standard streams, the lookup's socket, the listener, and for the
  // start the folder's lock, a temporary file and the announcer's look at
  // the files (afterwards one client), and the watch of the files (its
  // inotify descriptor and its stop handle). At 16 the nine silent sockets
  // leave no descriptor for another client, at 17 one.
  const Case cases[] = {{10 + kRuntimeDescriptors, 0, true},
                        {11 + kRuntimeDescriptors, 0, true},
                        {16 + kRuntimeDescriptors, 9, false},
                        {17 + kRuntimeDescriptors, 9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.descriptors) + " descriptors, " + std::to_string(c.silent) +
                 " silent");
    TempDir folder;
    Process host(Limited(c.descriptors, {kHost, "--range", "0", "0", "--folder", folder.Path()}));
    const std::string announcement = host.ReadLine();
    const int port = qalnet_test::AnnouncedPort(announcement);
    ASSERT_NE(0, port) << announcement << host.Err();
    std::vector<qalnet_test::RawSocket> silent(c.silent);
    for (qalnet_test::RawSocket& socket : silent) {
      ASSERT_TRUE(socket.Connect(static_cast<std::uint16_t>(port)));
    }
    for (int request = 0; request < 3; ++request) {
      const std::unique_ptr<Process> stranger = StrangersRequest(port);
      EXPECT_EQ("0", stranger->ReadLine()) << "another user's client was served";
      stranger->Wait();
    }
    if (c.ownServed) {
      Process own({kClient, "--port-file", folder.File("tarvex.port"), "--timeout", "5", "<a/>"});
      EXPECT_EQ(0, own.Wait()) << own.Err();
      EXPECT_EQ("<response><a/></response>\n", own.Out());
    }
    host.RequestStop();
    host.Wait();
  }
}

// The host says which clients were another user's: one still connected
// while it is checked is not taken for one that went away.
TEST(OwnerToolTest, HostReportsAnotherUsersClientAsSuch) {
  std::string why;
  if (!CanRunAsAnotherUser(&why)) GTEST_SKIP() << why;
  TempDir folder;
  auto host = qalnet_test::StartHost({"--range", "0", "0", "--folder", folder.Path()});
  ASSERT_NE(0, host.port) << host.announcement;
  const std::unique_ptr<Process> stranger = StrangersRequest(host.port);
  EXPECT_EQ("0", stranger->ReadLine()) << "another user's client was served";
  const std::string line = host.process->ReadErrorLine();
  EXPECT_EQ(0u, line.rfind("qalnet-host: refused the client at 127.0.0.1:", 0)) << line;
  EXPECT_EQ(line.size() - std::strlen(": another user's"), line.find(": another user's")) << line;
  stranger->Wait();
  host.process->RequestStop();
  host.process->Wait();
}

// A client short of descriptors never sends a request to another user's
// program on a stale port: it cannot look the owner up, or finds it is not
// the user's.
TEST(OwnerToolTest, ClientShortOfDescriptorsSendsNothingToAStranger) {
  std::string why;
  if (!CanRunAsAnotherUser(&why)) GTEST_SKIP() << why;
  for (const int descriptors : {4, 5, 6}) {
    SCOPED_TRACE(descriptors);
    const std::unique_ptr<Process> stranger = qalnet_test::StartPythonListener(kNobody);
    const std::string port = stranger->ReadLine();
    ASSERT_FALSE(port.empty()) << stranger->Err();
    TempDir folder;
    const std::string portFile = folder.File("tarvex.port");
    ASSERT_TRUE(qalnet_test::WriteFileText(portFile, port));
    Process client(Limited(descriptors, {kClient, "--port-file", portFile, "--timeout", "5",
                                         "<secret token=\"s3cr3t\"/>"}));
    EXPECT_EQ(1, client.Wait()) << client.Out();
    EXPECT_EQ("0", stranger->ReadLine(15000)) << "bytes reached the stranger; " << client.Err();
    stranger->Wait();
  }
}

// While another user floods the host with connections (its accept queue
// full, the kernel answering with SYN cookies), the host's own user's client
// may wait, but never takes its own host for another user's.
TEST(OwnerToolTest, ClientUnderAFloodNeverTakesItsOwnHostForAStranger) {
  std::string why;
  if (!CanRunAsAnotherUser(&why)) GTEST_SKIP() << why;
  TempDir folder;
  auto host = qalnet_test::StartHost({"--range", "0", "0", "--folder", folder.Path()});
  ASSERT_NE(0, host.port) << host.announcement;
  const std::unique_ptr<Process> flood =
      qalnet_test::StartPythonFlood(kNobody, host.port, 100, 30.0);
  ASSERT_EQ("flooding", flood->ReadLine()) << flood->Err();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int runs = 0;
  int served = 0;
  std::string failures;
  while (runs < 60 && std::chrono::steady_clock::now() < deadline) {
    Process client({kClient, "--port-file", folder.File("tarvex.port"), "--timeout", "2", "<a/>"});
    const int status = client.Wait();
    ++runs;
    if (status == 0) ++served;
    EXPECT_EQ(std::string::npos, client.Err().find("another user's")) << client.Err();
    EXPECT_EQ(std::string::npos, client.Err().find("could not be told")) << client.Err();
    if (status != 0 && failures.size() < 1000) failures += client.Err();
  }
  EXPECT_GE(runs, 10);
  EXPECT_GT(served, 0) << failures;
  RecordProperty("served", std::to_string(served) + " of " + std::to_string(runs));
  host.process->RequestStop();
  host.process->Wait();
}

}  // namespace
#endif  // !_WIN32
