// The two command-line tools run as processes against each other, as a user
// runs them: their command lines, and what the client sends and prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ByteNames.h"
#include "OZMUnicodeString.h"
#include "RawSocket.h"
#include "TempDir.h"
#include "ToolRuns.h"

#if defined(__linux__)
#include <sys/socket.h>
#endif
#if !defined(_WIN32)
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using qalnet_test::kClient;
using qalnet_test::kHost;
using qalnet_test::Process;
using qalnet_test::StartHost;
using qalnet_test::TempDir;

namespace {

TEST(ToolsTest, HostAndClientTalk) {
  TempDir folder;
  auto host = StartHost({"--range", "0", "0", "--folder=" + folder.Path(), "--requests=3"});
  const std::string portFile = folder.File("tarvex.port");
  ASSERT_NE(0, host.port) << host.announcement;
  EXPECT_EQ("listening on 127.0.0.1:" + std::to_string(host.port) + ", port file " + portFile,
            host.announcement);
  EXPECT_EQ(std::to_string(host.port), qalnet_test::ReadFileText(portFile));

  Process client({kClient, "--port-file=" + portFile, "--timeout=10", "<ping/>",
                  "<greet name=\"Zo\xC3\xAB \xE2\x82\xAC\"/>"});
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_EQ(
      "<response><ping/></response>\n"
      "<response><greet name=\"Zo\xC3\xAB \xE2\x82\xAC\"/></response>\n",
      client.Out());

  // A second client, after the first went away, reads lines from its input.
  Process second({kClient, "--port-file", portFile}, "<third/>\n");
  EXPECT_EQ(0, second.Wait()) << second.Err();
  EXPECT_EQ("<response><third/></response>\n", second.Out());

  EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
  EXPECT_TRUE(folder.Entries().empty()) << "the host removed both files";
}

// Folders whose names are not UTF-8: the host serves from the folder given
// with --folder and from the USERPROFILE folder, a client finds it through
// --port-file and through USERPROFILE, and the announcement shows the path as
// UTF-8.
TEST(ToolsTest, HostAndClientTalkInFoldersWhoseNamesAreNotUTF8) {
  if (!qalnet_test::kNamesAreBytes) GTEST_SKIP() << "Windows names are UTF-16";
  for (const std::string& name : qalnet_test::ByteFolderNames()) {
    qalnet_test::ProfileDir profile(name);  // the tools' USERPROFILE too
    TempDir given(name);
    const TempDir* const folders[] = {&given, &profile};
    for (const TempDir* folder : folders) {
      const bool isGiven = folder == &given;
      SCOPED_TRACE(isGiven ? "--folder, --port-file" : "USERPROFILE");
      const std::string portFile = folder->File("tarvex.port");
      std::vector<std::string> hostArgs = {"--range", "0", "0", "--requests=1"};
      std::vector<std::string> clientArgs = {kClient, "--timeout=10", "<ping/>"};
      if (isGiven) {
        hostArgs.push_back("--folder=" + folder->Path());
        clientArgs.insert(clientArgs.begin() + 1, "--port-file=" + portFile);
      }
      auto host = StartHost(hostArgs);
      ASSERT_NE(0, host.port) << host.announcement;
      EXPECT_EQ("listening on 127.0.0.1:" + std::to_string(host.port) + ", port file " +
                    OZMUnicodeString(portFile.c_str()).GetUTF8(),
                host.announcement);
      Process client(clientArgs);
      EXPECT_EQ(0, client.Wait()) << client.Err();
      EXPECT_EQ("<response><ping/></response>\n", client.Out());
      EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
      EXPECT_TRUE(folder->Entries().empty()) << "the host removed both files";
    }
  }
}

TEST(ToolsTest, HelpAndVersion) {
  for (const std::string& tool : {kHost, kClient}) {
    Process help({tool, "--help"});
    EXPECT_EQ(0, help.Wait());
    EXPECT_EQ(0u, help.Out().rfind("usage: ", 0)) << tool;
    Process version({tool, "--version"});
    EXPECT_EQ(0, version.Wait());
    const std::string name = tool == kHost ? "qalnet-host" : "qalnet-client";
    EXPECT_EQ(0u, version.Out().rfind(name + " " QALNET_VERSION " (protocol ", 0)) << version.Out();
  }
  Process help({kHost, "--help"});
  help.Wait();
  EXPECT_NE(std::string::npos, help.Out().find("0 0 lets the system choose"));
  EXPECT_NE(std::string::npos, help.Out().find("HOME when USERPROFILE is unset"));
  EXPECT_NE(std::string::npos, help.Out().find("--range takes\nits two values only as --range"));
}

// -h is --help, and the help says so; the client's help names the longest
// --timeout, the one its refusal of a longer one names.
TEST(ToolsTest, ShortHelpAndTheLongestTimeout) {
  for (const std::string& tool : {kHost, kClient}) {
    Process help({tool, "--help"});
    Process shortHelp({tool, "-h"});
    EXPECT_EQ(0, shortHelp.Wait());
    EXPECT_EQ(0, help.Wait());
    EXPECT_EQ(help.Out(), shortHelp.Out()) << tool;
    EXPECT_NE(std::string::npos, help.Out().find(" -h | --help | --version\n")) << tool;
    EXPECT_NE(std::string::npos, help.Out().find("\n  -h, --help ")) << tool;
  }
  Process tooLong({kClient, "--timeout", "2147484", "<a/>"});
  EXPECT_EQ(2, tooLong.Wait());
  EXPECT_NE(std::string::npos, tooLong.Err().find("--timeout takes at most 2147483 seconds"))
      << tooLong.Err();
  Process help({kClient, "--help"});
  help.Wait();
  EXPECT_NE(std::string::npos, help.Out().find("at most 2147483,")) << help.Out();
}

#ifdef QALNET_README
// The options named in a text's lines that start with `prefix`, or, with an
// empty prefix, in its lines up to the first empty one.
std::set<std::string> OptionsIn(const std::string& text, const std::string& prefix) {
  static const std::regex kOption("--[a-z][a-z-]*");
  std::set<std::string> options;
  for (std::size_t begin = 0, end; begin < text.size(); begin = end + 1) {
    end = std::min(text.find('\n', begin), text.size());
    const std::string line = text.substr(begin, end - begin);
    if (prefix.empty() && line.empty()) break;
    if (!prefix.empty() && line.rfind(prefix, 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), kOption), last; it != last; ++it)
      options.insert(it->str());
  }
  return options;
}

// The README's usage lines of each tool name the options of its --help usage
// (the full help is the manual page's, which ManPageTest checks).
TEST(ToolsTest, ReadmeUsageNamesEveryOption) {
  const std::string readme = qalnet_test::ReadFileText(QALNET_README);
  for (const std::string& tool : {kHost, kClient}) {
    Process help({tool, "--help"});
    ASSERT_EQ(0, help.Wait());
    std::set<std::string> usage = OptionsIn(help.Out(), "");
    usage.erase("--help");
    usage.erase("--version");
    const std::string name = tool == kHost ? "qalnet-host" : "qalnet-client";
    EXPECT_FALSE(usage.empty()) << help.Out();
    EXPECT_EQ(usage, OptionsIn(readme, "    " + name + " ")) << name;
  }
}
#endif

// Each wrong command line gives one line on standard error, nothing on
// standard output, and status 2.
TEST(ToolsTest, WrongCommandLines) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {kHost, {"--bogus"}, "unknown option --bogus"},
      {kHost, {"--bogus=1"}, "unknown option --bogus"},
      {kHost, {"--requests"}, "--requests needs a value"},
      {kHost, {"--requests=0"}, "--requests takes a number of at least 1"},
      {kHost, {"--trace=yes"}, "--trace takes no value"},
      {kHost, {"extra"}, "unexpected argument extra"},
      {kHost, {"--range", "1"}, "--range takes two whole numbers: FIRST LAST"},
      {kHost, {"--range=2000", "3000"}, "--range takes its two values as --range FIRST LAST"},
      {kHost, {"--range=2000"}, "--range takes its two values as --range FIRST LAST"},
      {kHost, {"--range", "5000", "2000"}, "--range 5000 2000 is reversed"},
      {kHost, {"--range", "0", "70000"}, "--range takes ports from 0 to 65535"},
      {kHost, {"--range", "-5", "-1"}, "--range takes ports from 0 to 65535"},
      {kHost, {"--range", "0", "100"}, "0 0 lets the system choose"},
      {kClient, {"--bogus", "<a/>"}, "unknown option --bogus"},
      {kClient, {"--port-file"}, "--port-file needs a value"},
      {kClient, {"--timeout", "soon", "<a/>"}, "--timeout takes a whole number of seconds"},
      {kClient, {"--timeout=-1", "<a/>"}, "--timeout takes a whole number of seconds"},
      {kClient, {"--raw=1", "<a/>"}, "--raw takes no value"},
      // Messages given as arguments are part of the command line.
      {kClient, {"<a/>", "<b>"}, "message 2 is not a request: it has no \"/>\" at its end"},
      {kClient,
       {"<a/>", "--timeout", "3"},
       "message 2 (--timeout) looks like an option: options come before the messages"},
      {kClient, {"<a/>", "-x=1/>"}, "message 2 (-x) looks like an option"},
      // Blanks around a number make it as malformed as any other text.
      {kHost, {"--range", " 3000", "3001"}, "--range takes two whole numbers: FIRST LAST"},
      {kHost, {"--range", "3000", "3001 "}, "--range takes two whole numbers: FIRST LAST"},
      {kHost, {"--requests", "\t1"}, "--requests takes a number of at least 1"},
      {kClient, {"--timeout", " 5", "<a/>"}, "--timeout takes a whole number of seconds"},
  };
  for (const Case& c : cases) {
    Process run(qalnet_test::Command(c.tool, c.args));
    const std::string name = c.tool == kHost ? "qalnet-host" : "qalnet-client";
    EXPECT_EQ(2, run.Wait()) << c.says;
    EXPECT_EQ(0u, run.Err().rfind(name + ": ", 0)) << run.Err();
    EXPECT_NE(std::string::npos, run.Err().find(c.says)) << run.Err();
    EXPECT_EQ(run.Err().size() - 1, run.Err().find('\n')) << "one line: " << run.Err();
    EXPECT_EQ("", run.Out()) << c.says;
  }
}

// A line's bytes go out as they are, NUL included; a CR before its LF is
// dropped, and empty lines and empty arguments are skipped alike.
TEST(ToolsTest, ClientSendsBytesExactly) {
  TempDir folder;
  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path(), "--requests", "4"});
  ASSERT_NE(0, host.port) << host.announcement;
  const std::string portFile = folder.File("tarvex.port");

  const char input[] = "<a\0b/>\r\n\n\r\n<c/>\r\n<last/>";
  Process lines({kClient, "--port-file", portFile}, std::string(input, sizeof input - 1));
  EXPECT_EQ(0, lines.Wait()) << lines.Err();
  const char first[] = "<response><a\0b/></response>\n";
  EXPECT_EQ(std::string(first, sizeof first - 1) +
                "<response><c/></response>\n<response><last/></response>\n",
            lines.Out());

  // "--" ends the options: what follows is a message, even "--raw".
  Process args({kClient, "--port-file", portFile, "--", "", "--raw/>", ""});
  EXPECT_EQ(0, args.Wait()) << args.Err();
  EXPECT_EQ("<response>--raw/></response>\n", args.Out());

  EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
}

// A line longer than the client's first buffer, read in many pieces, after
// and before short ones.
TEST(ToolsTest, ClientSendsALongLineWhole) {
  TempDir folder;
  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path(), "--requests", "3"});
  ASSERT_NE(0, host.port) << host.announcement;
  const std::string long_ = "<" + std::string(600 * 1024, 'x') + "/>";
  Process lines({kClient, "--port-file", folder.File("tarvex.port")},
                "<a/>\n" + long_ + "\r\n\n<b/>");
  EXPECT_EQ(0, lines.Wait()) << lines.Err();
  EXPECT_EQ(
      "<response><a/></response>\n<response>" + long_ + "</response>\n<response><b/></response>\n",
      lines.Out());
  EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
}

#if !defined(_WIN32)
// A reply is passed on as soon as it came, while the input stays open: a
// program that writes the next line only after it read the last reply is
// served.
TEST(ToolsTest, ClientAnswersEachLineBeforeItsInputEnds) {
  TempDir folder;
  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path(), "--requests", "2"});
  ASSERT_NE(0, host.port) << host.announcement;
  const std::string portFile = folder.File("tarvex.port");
  // The fork feeds the client one line, reports the reply line it reads
  // (waiting at most 10 s), and only then gives the second line.
  Process feeder([&portFile](Process& self) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return 100;
    const pid_t client = fork();
    if (client == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execl(kClient.c_str(), kClient.c_str(), "--port-file", portFile.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    auto readLine = [&out] {
      std::string line;
      char c = 0;
      pollfd ready{out[0], POLLIN, 0};
      while (poll(&ready, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
      return line;
    };
    (void)!write(in[1], "<one/>\n", 7);
    self.Report(readLine());
    (void)!write(in[1], "<two/>\n", 7);
    close(in[1]);
    self.Report(readLine());
    int status = 0;
    waitpid(client, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
  });
  EXPECT_EQ("<response><one/></response>", feeder.ReadLine(20000));
  EXPECT_EQ("<response><two/></response>", feeder.ReadLine(20000));
  EXPECT_EQ(0, feeder.Wait());
  EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
}
#endif

// A message that the host could not take whole is refused before anything
// is sent; --raw sends it all the same.
TEST(ToolsTest, ClientRefusesWhatIsNotOneRequest) {
  TempDir folder;
  const std::string nowhere = folder.File("tarvex.port");  // no host: nothing may be sent
  const struct {
    std::string message;
    std::string says;
  } cases[] = {
      {"<a/>tail", "something follows its \"/>\""},
      {std::string(600, 'x') + "<a/>" + std::string(61, 'y') + "<b/>",
       "\"/>\" occurs more than once"},
      {"<a>", "it has no \"/>\" at its end"},
  };
  for (const auto& c : cases) {
    Process client({kClient, "--port-file", nowhere, "<fine/>", c.message});
    EXPECT_EQ(2, client.Wait());
    EXPECT_EQ(0u, client.Err().rfind("qalnet-client: message 2 ", 0)) << client.Err();
    EXPECT_NE(std::string::npos, client.Err().find(c.says)) << client.Err();
    EXPECT_EQ("", client.Out());
  }

  // Lines are checked as they come (bytes that are not UTF-8 only come this
  // way on Windows, whose command line is UTF-16).
  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path(), "--requests", "5"});
  ASSERT_NE(0, host.port) << host.announcement;
  const struct {
    std::string input;
    std::string says;
  } lineCases[] = {
      {"<ok/>\n<bad/>x\n<never/>\n",
       "qalnet-client: line 2 is not a request: something follows its \"/>\""},
      {"<ok/>\r\n<a \xFF/>\r\n<never/>\r\n", "qalnet-client: line 2 is not UTF-8 text\n"},
  };
  for (const auto& c : lineCases) {
    Process lines({kClient, "--port-file", nowhere}, c.input);
    EXPECT_EQ(1, lines.Wait());
    EXPECT_EQ("<response><ok/></response>\n", lines.Out());
    EXPECT_EQ(0u, lines.Err().find(c.says)) << lines.Err();
  }

  Process raw({kClient, "--raw", "--port-file", nowhere, "<a/>tail", "<a/><b/>"});
  EXPECT_EQ(0, raw.Wait()) << raw.Err();
  EXPECT_EQ("<response><a/>tail</response>\n<response><a/><b/></response>\n", raw.Out());
  // After "--", a message that starts with "-" is one.
  Process dashed({kClient, "--port-file", nowhere, "--", "-<a/>"});
  EXPECT_EQ(0, dashed.Wait()) << dashed.Err();
  EXPECT_EQ("<response>-<a/></response>\n", dashed.Out());
  EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
}

TEST(ToolsTest, ClientGivesUpOnAServerThatNeverAnswers) {
  TempDir folder;
  qalnet_test::RawListener silent;
  const std::string portFile = folder.File("tarvex.port");
  ASSERT_TRUE(qalnet_test::WriteFileText(portFile, std::to_string(silent.Port())));
  Process client({kClient, "--port-file", portFile, "--timeout", "1", "<a/>"});
  qalnet_test::RawSocket accepted = silent.Accept();
  EXPECT_EQ(1, client.Wait(10000));
  EXPECT_EQ("qalnet-client: no reply to message 1 within 1 second (--timeout)\n", client.Err());
}

// What the client says of a port file that leads to no host: none there (or
// no file where the path leads), no number in it, a number that is no TCP
// port.
TEST(ToolsTest, ClientSaysWhyThePortFileLeadsNowhere) {
  TempDir folder;
  const std::string portFile = folder.File("tarvex.port");
  const struct {
    std::string path;
    const char* content;  // null: none written
    std::string says;
  } cases[] = {
      {portFile, nullptr, "no port file at " + portFile},
      {folder.Path(), nullptr, "no port file at " + folder.Path()},
      {portFile, "port", "no port number in " + portFile},
      {portFile, "", "no port number in " + portFile},
      {portFile, "70000", "the port number 70000 in " + portFile + " is not a TCP port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::remove(portFile.c_str());
    if (c.content != nullptr) {
      ASSERT_TRUE(qalnet_test::WriteFileText(c.path, c.content));
    }
    Process client({kClient, "--port-file", c.path, "--timeout", "5", "<a/>"});
    EXPECT_EQ(1, client.Wait(10000));
    EXPECT_EQ("qalnet-client: " + c.says + "\n", client.Err());
  }
  std::remove(portFile.c_str());
}

#if defined(__linux__)
// A listener whose queue is full takes no more connections: the client's
// connection never completes, and its wait ends with --timeout.
TEST(ToolsTest, ClientGivesUpOnAHostThatNeverAccepts) {
  TempDir folder;
  qalnet_test::RawListener full;
  ASSERT_EQ(0, listen(full.Fd(), 0));  // one connection fills the queue
  qalnet_test::RawSocket first;
  ASSERT_TRUE(first.Connect(full.Port()));
  const std::string portFile = folder.File("tarvex.port");
  ASSERT_TRUE(qalnet_test::WriteFileText(portFile, std::to_string(full.Port())));
  Process client({kClient, "--port-file", portFile, "--timeout", "1", "<a/>"});
  EXPECT_EQ(1, client.Wait(10000));
  EXPECT_EQ(
      "qalnet-client: no connection to the host of " + portFile + " within 1 second (--timeout)\n",
      client.Err());
}
#endif

#if !defined(_WIN32)
// Replies that cannot be written out are a failure (POSIX shells give the
// redirections).
TEST(ToolsTest, ClientChecksItsOutput) {
  TempDir folder;
  auto host = StartHost({"--range", "0", "0", "--folder", folder.Path(), "--requests", "1"});
  ASSERT_NE(0, host.port) << host.announcement;
  const std::string portFile = folder.File("tarvex.port");
  const struct {
    std::string redirection;
    std::string says;
  } cases[] = {
      {">/dev/full", "qalnet-client: could not write the reply to standard output: "},
      {">&-", "qalnet-client: standard output is closed: the replies would be lost\n"},
  };
  for (const auto& c : cases) {
    Process client({"/bin/sh", "-c", "exec \"$0\" --port-file \"$1\" '<a/>' " + c.redirection,
                    kClient, portFile});
    EXPECT_EQ(1, client.Wait());
    EXPECT_EQ(0u, client.Err().find(c.says)) << client.Err();
  }
  EXPECT_EQ(0, host.process->Wait()) << host.process->Err();
}
#endif

}  // namespace
