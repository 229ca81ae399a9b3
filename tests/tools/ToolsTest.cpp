// The two command-line tools run as processes against each other, as a user
// runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"

using qalnet_test::FileExists;
using qalnet_test::TempDir;

namespace {

// A child process with its standard output and error read through pipes.
class Process {
 public:
  explicit Process(const std::vector<std::string>& command, const std::string& input = "") {
    int out[2], err[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
      std::abort();
    _pid = fork();
    if (_pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char*> argv;
      for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    _out = out[0];
    _err = err[0];
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
  }
  ~Process() {
    if (_pid > 0 && !_exited) {
      kill(_pid, SIGKILL);
      Wait();
    }
    close(_out);
    close(_err);
  }

  // Reads standard output until a whole line has come, or `timeoutMs`.
  std::string ReadLine(int timeoutMs = 10000) {
    while (_outText.find('\n') == std::string::npos && ReadSome(_out, _outText, timeoutMs)) {
    }
    const std::size_t end = _outText.find('\n');
    if (end == std::string::npos) return "";
    std::string line = _outText.substr(0, end);
    _outText.erase(0, end + 1);
    return line;
  }

  // Waits for the exit, reading all output; gives the exit status, or -1
  // when the process was killed by a signal or did not end within 20 s.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadSome(_out, _outText, 100) || ReadSome(_err, _errText, 100)) {
      if (std::chrono::steady_clock::now() > deadline) break;
    }
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(_pid, &status, WNOHANG);
      if (done == _pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(_pid, SIGKILL);
        waitpid(_pid, &status, 0);
        _exited = true;
        return -1;
      }
      ReadSome(_err, _errText, 10);
    }
    _exited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Signal(int signal) { kill(_pid, signal); }
  const std::string& Out() const { return _outText; }
  const std::string& Err() const { return _errText; }

 private:
  static bool ReadSome(int fd, std::string& into, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t _pid = -1;
  int _out = -1;
  int _err = -1;
  bool _exited = false;
  std::string _outText;
  std::string _errText;
};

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

TEST(ToolsTest, HostStopsOnSignalAndRemovesItsFiles) {
  for (int signal : {SIGTERM, SIGINT}) {
    TempDir folder;
    Process host({kHost, "--range", "0", "0", "--folder", folder.Path()});
    ASSERT_EQ(0u, host.ReadLine().rfind("listening on", 0));
    ASSERT_TRUE(FileExists(folder.File("tarvex.port")));
    const auto start = std::chrono::steady_clock::now();
    host.Signal(signal);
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
