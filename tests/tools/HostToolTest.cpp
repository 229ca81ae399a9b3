// qalnet-host as a process: how it starts or says why not, what it
// announces, how it reports refused clients, and how it stops.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RawSocket.h"
#include "TempDir.h"
#include "ToolRuns.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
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

const char kHttpRequest[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Sets an environment variable for one scope (null: unset); the old value
// comes back.
class EnvironmentChange {
 public:
  EnvironmentChange(const char* name, const char* value) : _name(name) {
    const char* old = std::getenv(name);
    _had = old != nullptr;
    if (_had) _old = old;
    qalnet_test::SetEnvironment(name, value);
  }
  ~EnvironmentChange() { qalnet_test::SetEnvironment(_name, _had ? _old.c_str() : nullptr); }

 private:
  const char* _name;
  bool _had = false;
  std::string _old;
};

// Without a folder for the port file both tools stop, and say alike why: an
// empty USERPROFILE is not passed over for HOME.
TEST(HostToolTest, ToolsSayAlikeWhyThereIsNoFolder) {
  TempDir home;
  const struct {
    const char* profile;
    const char* home;
    std::string why;
  } cases[] = {
      {nullptr, nullptr, "neither USERPROFILE nor HOME names a folder"},
      {"", nullptr, "USERPROFILE is empty"},
      {"", home.Path().c_str(), "USERPROFILE is empty"},
  };
  for (const auto& c : cases) {
#if defined(_WIN32)
    if (c.profile != nullptr) continue;  // an empty value removes a Windows variable
#endif
    EnvironmentChange profile("USERPROFILE", c.profile);
    EnvironmentChange homeChange("HOME", c.home);
    Process host({kHost, "--range", "0", "0"});
    EXPECT_EQ(1, host.Wait());
    EXPECT_EQ("qalnet-host: no folder for the port file: " + c.why + "; give --folder DIR\n",
              host.Err());
    EXPECT_EQ("", host.Out());
    Process client({kClient, "<a/>"});
    EXPECT_EQ(1, client.Wait());
    EXPECT_EQ("qalnet-client: no port file: " + c.why + "; give --port-file PATH\n", client.Err());
    EXPECT_EQ("", client.Out());
  }
  EXPECT_TRUE(home.Entries().empty());
}

// Names in QALNET_TRACE that are no trace channel are said once by each tool,
// with the names that are; known names alone say nothing.
TEST(HostToolTest, ToolsReportUnknownTraceChannels) {
  TempDir folder;
  EnvironmentChange traceFile("QALNET_TRACE_FILE", folder.File("trace.txt").c_str());
  const std::string portFile = folder.File("tarvex.port");
  const struct {
    const char* channels;
    std::string unknown;  // as reported; empty: nothing is
  } cases[] = {
      {"Bogus, ZURQALNETDetails ,nope,Bogus", "Bogus, nope"},
      {"ALL,ZURQALNET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    EnvironmentChange trace("QALNET_TRACE", c.channels);
    auto host = StartHost({"--range", "0", "0", "--folder", folder.Path(), "--requests", "1"});
    ASSERT_NE(0, host.port) << host.announcement;
    Process client({kClient, "--port-file", portFile, "<a/>"});
    EXPECT_EQ(0, client.Wait()) << client.Err();
    EXPECT_EQ("<response><a/></response>\n", client.Out());
    EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
    const std::pair<const char*, const Process*> runs[] = {{"qalnet-host", host.process.get()},
                                                           {"qalnet-client", &client}};
    for (const auto& [tool, run] : runs) {
      const std::string& err = run->Err();
      if (c.unknown.empty()) {
        EXPECT_EQ("", err) << tool;
        continue;
      }
      const std::string said = std::string(tool) + ": QALNET_TRACE names no trace channel " +
                               c.unknown + "; known: all, ";
      EXPECT_EQ(0u, err.rfind(said, 0)) << err;
      EXPECT_NE(std::string::npos, err.find("ZURQALNETDetails", said.size())) << err;
      EXPECT_EQ(err.size() - 1, err.find('\n')) << "one line: " << err;
    }
  }
}

TEST(HostToolTest, SaysWhichStartStepFailed) {
  TempDir folder;
  qalnet_test::RawListener busy;
  const std::string port = std::to_string(busy.Port());
  const std::string missing = folder.Path() + qalnet_test::kPathSeparator + "missing";
  const std::string processIdFile = folder.File("tarvex.processid");
  ASSERT_TRUE(qalnet_test::MakeDirectory(processIdFile));  // a folder where the file would go
  ASSERT_TRUE(qalnet_test::WriteFileText(processIdFile + qalnet_test::kPathSeparator + "x", ""));
  TempDir other;
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--range", port, port, "--folder", other.Path()},
       "no free port from " + port + " to " + port},
      {{"--range", "0", "0", "--folder", missing},
       "could not write the port file " + missing + qalnet_test::kPathSeparator +
           "tarvex.port: " + qalnet_test::SystemErrorText(qalnet_test::kErrorNoSuchFolder)},
      {{"--range", "0", "0", "--folder", folder.Path()},
       "could not write the process-ID file " + processIdFile + ": "},
  };
  for (const auto& c : cases) {
    Process host(qalnet_test::Command(kHost, c.args));
    EXPECT_EQ(1, host.Wait()) << c.says;
    EXPECT_EQ(0u, host.Err().rfind("qalnet-host: could not start serving: " + c.says, 0))
        << host.Err();
    EXPECT_EQ(host.Err().size() - 1, host.Err().find('\n')) << "one line: " << host.Err();
    EXPECT_EQ("", host.Out());
  }
  EXPECT_EQ(std::vector<std::string>{"tarvex.processid"}, folder.Entries()) << "no file left";
}

// A port file named as the process-ID file, whatever path leads to the name,
// is a wrong command line, refused before anything is written; a name that
// only ends in the same letters is a port file like any other.
TEST(HostToolTest, RefusesThePortFileNameOfTheProcessIdFile) {
  TempDir folder;
  std::vector<std::string> refused = {"tarvex.processid", "./tarvex.processid",
                                      "sub/../tarvex.processid", folder.File("tarvex.processid")};
#if defined(_WIN32)
  refused.push_back("sub\\TARVEX.ProcessID");  // the same file to Windows
#endif
  for (const std::string& name : refused) {
    Process host({kHost, "--range", "0", "0", "--folder", folder.Path(), "--port-file", name});
    EXPECT_EQ(2, host.Wait()) << name;
    EXPECT_EQ(0u, host.Err().rfind("qalnet-host: --port-file " + name +
                                       " names the process-ID file, which the host writes",
                                   0))
        << host.Err();
    EXPECT_EQ("", host.Out()) << name;
    EXPECT_TRUE(folder.Entries().empty()) << name;
  }
  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path(), "--port-file",
                         "my-tarvex.processid", "--requests", "1"});
  ASSERT_NE(0, host.port) << host.announcement << host.process->Err();
  EXPECT_EQ(std::to_string(host.port),
            qalnet_test::ReadFileText(folder.File("my-tarvex.processid")));
  EXPECT_EQ("<response><a/></response>", Exchange(host.port, "<a/>"));
  EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
}

// Hosts started in pairs in one folder each announce the port they listen
// on, whichever of them wrote the port file last.
TEST(HostToolTest, AnnouncesItsOwnPortBesideAnother) {
  TempDir folder;
  const std::vector<std::string> args{"--range",     "0",          "0", "--folder",
                                      folder.Path(), "--requests", "1"};
  for (int pair = 0; pair < 10; ++pair) {
    Process first(qalnet_test::Command(kHost, args));
    Process second(qalnet_test::Command(kHost, args));
    const int ports[] = {qalnet_test::AnnouncedPort(first.ReadLine()),
                         qalnet_test::AnnouncedPort(second.ReadLine())};
    ASSERT_NE(0, ports[0]);
    ASSERT_NE(0, ports[1]);
    ASSERT_NE(ports[0], ports[1]);
    for (int port : ports) EXPECT_EQ("<response><a/></response>", Exchange(port, "<a/>"));
    EXPECT_EQ(0, first.Wait()) << first.Err();
    EXPECT_EQ(0, second.Wait()) << second.Err();
  }
}

// A warning for each file that no longer names the host; each file is
// watched in its own folder, a port file in a subfolder as well as one
// beside the process-ID file.
TEST(HostToolTest, WarnsWhenItsFilesNoLongerNameIt) {
  const std::string sub = std::string("sub") + qalnet_test::kPathSeparator;
  for (const std::string& portFileName : {std::string("tarvex.port"), sub + "engine.port"}) {
    SCOPED_TRACE(portFileName);
    TempDir folder;
    ASSERT_TRUE(qalnet_test::MakeDirectory(folder.File("sub")));
    auto host =
        StartHost({"--range", "0", "0", "--folder", folder.Path(), "--port-file", portFileName});
    ASSERT_NE(0, host.port) << host.announcement;
    const std::string portFile = folder.File(portFileName);
    const std::string processIdFile = folder.File("tarvex.processid");

    // The host warns of the process-ID file after it has looked at the port
    // file: what the port file holds from then on, a change tells it.
    ASSERT_EQ(0, std::remove(processIdFile.c_str()));
    EXPECT_EQ(0u,
              host.process->ReadErrorLine().rfind(
                  "qalnet-host: warning: the process-ID file " + processIdFile + " is gone", 0));
    ASSERT_TRUE(qalnet_test::WriteFileText(portFile, "1"));  // another host's, say
    EXPECT_EQ("qalnet-host: warning: the port file " + portFile +
                  " now holds 1, not this host's port " + std::to_string(host.port) +
                  ": this host can no longer be found through it",
              host.process->ReadErrorLine());

    // A stop removes only what still names this host.
    host.process->RequestStop();
    host.process->Wait();
    EXPECT_EQ("1", qalnet_test::ReadFileText(portFile));
  }
}

// One line for each refused client, at most 5 a second, and the rest
// counted; the host goes on serving.
TEST(HostToolTest, ReportsRefusedClients) {
  TempDir folder;
  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path(), "--requests", "1"});
  ASSERT_NE(0, host.port) << host.announcement;
  // From before the first refusal: every line shown falls in this time.
  const auto start = std::chrono::steady_clock::now();
  {
    RawSocket web;
    ASSERT_TRUE(web.Connect(static_cast<std::uint16_t>(host.port)));
    ASSERT_TRUE(web.SendAll(kHttpRequest));
    const std::string line = host.process->ReadErrorLine();
    EXPECT_EQ(0u, line.rfind("qalnet-host: refused the client at 127.0.0.1:", 0)) << line;
    EXPECT_NE(std::string::npos, line.find(": it speaks HTTP, TLS or STUN/ICE, not this protocol"))
        << line;
  }
  constexpr int kMany = 40;
  for (int i = 0; i < kMany; ++i) {
    RawSocket web;
    ASSERT_TRUE(web.Connect(static_cast<std::uint16_t>(host.port)));
    ASSERT_TRUE(web.SendAll(kHttpRequest));
    EXPECT_TRUE(web.PeerClosed()) << "refused and closed";
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ("<response><a/></response>", Exchange(host.port, "<a/>"));
  EXPECT_EQ(0, host.process->Wait()) << host.process->Err();

  const std::string& err = host.process->Err();
  const std::size_t shown = Count(err, "qalnet-host: refused the client at ");
  EXPECT_LE(shown, 5 * (static_cast<std::size_t>(seconds) + 1)) << err;
  std::size_t counted = 0;
  for (std::size_t at = err.find("qalnet-host: "); at != std::string::npos;
       at = err.find("qalnet-host: ", at + 1)) {
    const int number = qalnet_test::NumberAt(err, at + 13);
    if (number > 0) counted += static_cast<std::size_t>(number);
  }
  EXPECT_EQ(static_cast<std::size_t>(kMany), shown + counted) << err;
}

#if !defined(_WIN32)
// Clients that close before the host takes them are refused by the
// admission check (their socket belongs to nobody any more); each is
// reported as gone, not as another user's, and the next client is served.
TEST(HostToolTest, ReportsClientsRefusedAtAdmission) {
  TempDir folder;
  // A port the system chooses has a listen queue of 10.
  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path(), "--requests", "1"});
  ASSERT_NE(0, host.port) << host.announcement;
  RawSocket busy;  // keeps the host in a request while the others queue
  ASSERT_TRUE(busy.Connect(static_cast<std::uint16_t>(host.port)));
  ASSERT_TRUE(busy.SendAll("<partial"));
  for (int i = 0; i < 3; ++i) {
    RawSocket gone;
    ASSERT_TRUE(gone.Connect(static_cast<std::uint16_t>(host.port)));
  }
  busy.Close();
  for (int i = 0; i < 3; ++i) {
    const std::string line = host.process->ReadErrorLine();
    EXPECT_EQ(0u, line.rfind("qalnet-host: refused the client at 127.0.0.1:", 0)) << line;
    EXPECT_NE(std::string::npos, line.find(": it went away before it could be checked")) << line;
  }
  EXPECT_EQ("<response><a/></response>", Exchange(host.port, "<a/>"));
  EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
}

// Each stop signal removes the files that still name the host, and the host
// ends by that signal; so does a client.
TEST(HostToolTest, StopSignalsCleanUpAndEndByTheSignal) {
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
    TempDir folder;
    auto host = StartHost({"--range", "0", "0", "--folder", folder.Path()});
    ASSERT_NE(0, host.port) << host.announcement;
    ASSERT_TRUE(qalnet_test::FileExists(folder.File("tarvex.port")));
    host.process->Signal(signal);
    EXPECT_EQ(128 + signal, host.process->Wait()) << signal << host.process->Err();
    EXPECT_TRUE(folder.Entries().empty()) << signal;

    qalnet_test::RawListener silent;
    const std::string portFile = folder.File("tarvex.port");
    ASSERT_TRUE(qalnet_test::WriteFileText(portFile, std::to_string(silent.Port())));
    Process client({kClient, "--port-file", portFile, "<a/>"});
    RawSocket accepted = silent.Accept();
    ASSERT_TRUE(accepted.IsOpen());
    EXPECT_EQ("<a/>", accepted.ReceiveCount(4));  // the client waits for the reply now
    client.Signal(signal);
    EXPECT_EQ(128 + signal, client.Wait()) << signal;
    std::remove(portFile.c_str());
  }
}
// A stop ends whatever the host waits for, a client or a request (none yet,
// or one half received), and its files go.
TEST(HostToolTest, StopEndsEveryWait) {
  const struct {
    const char* name;
    bool connect;
    const char* sent;
  } kWaits[] = {{"for a client", false, ""},
                {"for a request", true, ""},
                {"for the rest of a request", true, "<half"}};
  for (const auto& wait : kWaits) {
    TempDir folder;
    auto host = StartHost({"--range", "0", "0", "--folder", folder.Path()});
    ASSERT_NE(0, host.port) << host.announcement;
    RawSocket client;
    if (wait.connect) {
      ASSERT_TRUE(client.Connect(static_cast<std::uint16_t>(host.port)));
      ASSERT_TRUE(client.SendAll(wait.sent));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the host reads
    }
    host.process->RequestStop();
    EXPECT_EQ(128 + SIGTERM, host.process->Wait(10000)) << wait.name << host.process->Err();
    EXPECT_TRUE(folder.Entries().empty()) << wait.name;
    if (wait.connect) {
      EXPECT_TRUE(client.PeerClosed()) << wait.name;
    }
  }
}

// Waits, a second at most, until process `id` runs `program`: a signal
// before its exec reaches the test's own fork, not the program (and under
// valgrind such a signal can be lost on the way). Where /proc does not tell,
// it gives up at once.
void WaitForExec(long id, const std::string& program) {
  char* wanted = realpath(program.c_str(), nullptr);
  if (wanted == nullptr) return;
  const std::string link = "/proc/" + std::to_string(id) + "/exe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char running[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = readlink(link.c_str(), running, sizeof running - 1);
    if (n < 0 && errno != EACCES) break;
    if (n > 0 && std::string(running, static_cast<std::size_t>(n)) == wanted) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::free(wanted);
}

// A stop at any moment of the start, from before the host has a port to
// after its files are written: it leaves no file behind, temporary files
// included.
TEST(HostToolTest, StopAtAnyMomentOfTheStartLeavesNoFile) {
  TempDir folder;
  constexpr int kRuns = 100;
  for (int run = 0; run < kRuns; ++run) {
    Process host({kHost, "--range", "0", "0", "--folder", folder.Path()});
    WaitForExec(host.Id(), kHost);
    std::this_thread::sleep_for(std::chrono::microseconds(run * 10000 / kRuns));
    host.RequestStop();
    ASSERT_EQ(128 + SIGTERM, host.Wait()) << "run " << run << ": " << host.Err();
    const std::vector<std::string> left = folder.Entries();
    ASSERT_TRUE(left.empty()) << "run " << run << " (" << run * 10000 / kRuns
                              << " us after the start) left " << left.front();
  }
}

// Reads from `fd` until a whole line has come (or 10 s have passed); the
// line without its end.
std::string ReadLineFrom(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no writer yet
  }
  return text.substr(0, text.find('\n'));
}

// Standard output and error are one pipe whose reader has gone after the
// first line (as with "qalnet-host 2>&1 | head -1"): the refusal line that
// a client causes is dropped, the host goes on serving, and a stop still
// removes its files.
TEST(HostToolTest, KeepsServingWhenItsOutputIsAClosedPipe) {
  TempDir folder;
  TempDir pipeFolder;
  const std::string pipe = pipeFolder.File("output");
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  Process host({"sh", "-c", "exec \"$0\" --range 0 0 --folder \"$1\" >\"$2\" 2>&1", kHost,
                folder.Path(), pipe});
  const int port = qalnet_test::AnnouncedPort(ReadLineFrom(reader));
  close(reader);
  ASSERT_NE(0, port);

  RawSocket web;  // refused, and said so on the closed pipe
  ASSERT_TRUE(web.Connect(static_cast<std::uint16_t>(port)));
  ASSERT_TRUE(web.SendAll(kHttpRequest));
  EXPECT_TRUE(web.PeerClosed());
  EXPECT_EQ("<response><a/></response>", Exchange(port, "<a/>"));
  EXPECT_FALSE(host.HasEnded());

  host.RequestStop();
  EXPECT_EQ(128 + SIGTERM, host.Wait());
  EXPECT_TRUE(folder.Entries().empty());
}

// A host whose announcement cannot be written (its output a full device)
// says so and ends before it serves, its files removed.
TEST(HostToolTest, EndsWhenItCannotAnnounce) {
  if (!qalnet_test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir folder;
  Process host(
      {"sh", "-c", "exec \"$0\" --range 0 0 --folder \"$1\" >/dev/full", kHost, folder.Path()});
  EXPECT_EQ(1, host.Wait());
  EXPECT_EQ(std::string("qalnet-host: could not start serving: could not write the announcement "
                        "to standard output: ") +
                std::strerror(ENOSPC) + "\n",
            host.Err());
  EXPECT_TRUE(folder.Entries().empty());
}
#else
// A stop request (Ctrl+Break) and an interrupt (Ctrl+C) stop the host at
// once and remove its files.
TEST(HostToolTest, StopRequestsCleanUp) {
  for (bool interrupt : {false, true}) {
    TempDir folder;
    auto host = StartHost({"--range", "0", "0", "--folder", folder.Path()});
    ASSERT_NE(0, host.port) << host.announcement;
    if (interrupt)
      host.process->Interrupt();
    else
      host.process->RequestStop();
    EXPECT_EQ(0, host.process->Wait());
    EXPECT_TRUE(folder.Entries().empty());
  }
}
#endif

}  // namespace
