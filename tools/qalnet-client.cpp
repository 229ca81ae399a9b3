// qalnet-client: finds a host through its port file, sends each message and
// prints each reply on its own line.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "OZMSockets.h"
#include "ToolSupport.h"
#include "ZURQALNETClientSocket.h"

namespace {

const char kTool[] = "qalnet-client";

const char kUsage[] =
    "usage: qalnet-client [--port-file PATH] [--timeout SECONDS] [--raw] [--] [MESSAGE...]\n"
    "       qalnet-client --help | --version\n"
    "\n"
    "Reads the host's port from PATH (default: tarvex.port in the USERPROFILE\n"
    "folder, or in HOME when USERPROFILE is unset), connects to it on 127.0.0.1\n"
    "and sends each MESSAGE, or each line of standard input when there is none,\n"
    "printing each reply on its own line.\n"
    "\n"
    "A message is a request: UTF-8 text that ends with \"/>\" and holds no other\n"
    "\"/>\", since the host ends a request where \"/>\" arrives. Its bytes are\n"
    "sent as they are, NUL included. A CR before a line's LF is dropped. Empty\n"
    "messages, lines and arguments alike, are skipped.\n"
    "\n"
    "  --port-file PATH   the host's port file\n"
    "  --timeout SECONDS  the longest wait for the connection, and for the host\n"
    "                     to take each message and to reply to it (default 30;\n"
    "                     0: no limit)\n"
    "  --raw              send messages whose \"/>\" is missing, repeated or not at\n"
    "                     their end as they are\n"
    "  --                 the arguments after it are messages\n"
    "Options come before the messages and take their value as --name VALUE or\n"
    "--name=VALUE.\n"
    "\n"
    "Exit status: 0 when every reply arrived and was written out, 1 when\n"
    "something failed (said on standard error), 2 for a wrong command line.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
  return 1;
}

// " within N seconds (--timeout)", the end of a message about a wait that
// ran out.
std::string WithinTimeout(int seconds) {
  return " within " + std::to_string(seconds) + " second" + (seconds == 1 ? "" : "s") +
         " (--timeout)";
}

// Says why the port file did not lead to a connection, from the client's
// last failure. The port is read again only to be named.
std::string DiagnoseOpenFailure(ZURQALNETClientSocket& client, const std::string& file,
                                int timeoutSeconds) {
  const std::string path = qalnet_tool::ShownName(file);
  ZURQALNETFailure failure{};
  client.GetLastFailure(&failure);
  std::int32_t port = 0;
  const bool havePort = SUCCEEDED(client.ReadPort(port));
  const std::string number = std::to_string(port);
  switch (failure.step) {
    case ZURQALNETFailureStep::kPortFile:
      if (!havePort) {
        std::string line;
        return qalnet_tool::ReadFirstLine(file, line) ? "no port number in " + path
                                                      : "no port file at " + path;
      }
      return "the port number " + number + " in " + path + " is not a TCP port";
    case ZURQALNETFailureStep::kRefusedOtherUser:
      return "the program listening on port " + number + " (from " + path +
             ") is another user's; nothing was sent to it";
    case ZURQALNETFailureStep::kOwnerUnknown:
      return "the owner of the program listening on port " + number + " (from " + path +
             ") could not be told; nothing was sent to it";
    case ZURQALNETFailureStep::kWaitLimit:
      return "no connection to the host of " + path + WithinTimeout(timeoutSeconds);
    default:
      if (failure.systemError == OZMSOCK_E_SELF_CONNECTED)
        return "nothing listening on port " + number + " (from " + path +
               "): the connection reached itself";
      return "nothing listening on port " + number + " (from " + path + ")";
  }
}

// Why `message` is not a request the host can take whole; "" when it is.
std::string RequestProblem(const std::string& message) {
  const std::size_t mark = message.find("/>");
  if (mark == std::string::npos)
    return "it has no \"/>\" at its end, so the host would wait for more";
  if (message.find("/>", mark + 2) != std::string::npos)
    return "\"/>\" occurs more than once, and the host would end the request at the first";
  if (mark + 2 != message.size())
    return "something follows its \"/>\", which the host would take for the next request";
  return "";
}

// Writes one reply and its line end, and flushes them; false with errno set
// when standard output did not take them.
bool WriteReply(const std::string& reply) {
  return std::fwrite(reply.data(), 1, reply.size(), stdout) == reply.size() &&
         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

// The longest --timeout: its milliseconds fit the wait limit's 32 bits.
constexpr int kLongestTimeout = 2147483;

struct Options {
  std::string portFile;
  int timeoutSeconds = 30;
  bool raw = false;
  std::vector<std::string> messages;
};

enum OptionId { kPortFile = 1000, kTimeout, kRaw, kVersion };

const option kOptions[] = {{"port-file", required_argument, nullptr, kPortFile},
                           {"timeout", required_argument, nullptr, kTimeout},
                           {"raw", no_argument, nullptr, kRaw},
                           {"help", no_argument, nullptr, 'h'},
                           {"version", no_argument, nullptr, kVersion},
                           {nullptr, 0, nullptr, 0}};

// -1 when the command line is complete and good, otherwise the exit status.
int ReadCommandLine(const std::vector<std::string>& args, Options& options) {
  qalnet_tool::OptionReader reader(args, kOptions, "h");
  for (int id; (id = reader.Next()) != -1;) {
    switch (id) {
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case kVersion:
        std::printf("%s\n", qalnet_tool::VersionLine(kTool).c_str());
        return 0;
      case kPortFile:
        options.portFile = reader.Value();
        if (options.portFile.empty())
          return qalnet_tool::CommandLineError(kTool, "empty --port-file");
        break;
      case kTimeout:
        if (!qalnet_tool::ParseInt(reader.Value(), options.timeoutSeconds) ||
            options.timeoutSeconds < 0)
          return qalnet_tool::CommandLineError(
              kTool, "--timeout takes a whole number of seconds, 0 for no limit");
        if (options.timeoutSeconds > kLongestTimeout)
          return qalnet_tool::CommandLineError(
              kTool, "--timeout takes at most " + std::to_string(kLongestTimeout) + " seconds");
        break;
      case kRaw:
        options.raw = true;
        break;
      default:
        return qalnet_tool::CommandLineError(kTool, reader.Error());
    }
  }
  options.messages = reader.Operands();
  return -1;
}

// Sends messages and prints their replies, one at a time.
class Exchange {
 public:
  Exchange(const Options& options, const std::string& portFile)
      : _options(options), _client(portFile.c_str()) {
    _client.SetWaitLimit(options.timeoutSeconds * 1000);
  }

  int Open(const std::string& portFile) {
    if (SUCCEEDED(_client.OpenConnection())) return 0;
    return Fail(DiagnoseOpenFailure(_client, portFile, _options.timeoutSeconds));
  }

  // `where` names the message in errors ("message 2", "line 3").
  int Send(const std::string& message, const std::string& where) {
    if (message.empty()) return 0;
    OZMUnicodeString request;
    const int checked = Check(message, where, &request);
    if (checked != 0) return checked;
    if (FAILED(_client.Write(request))) {
      if (LastStep() == ZURQALNETFailureStep::kWaitLimit)
        return Fail("the host did not take " + where + WithinTimeout(_options.timeoutSeconds));
      return Fail("connection lost while sending " + where);
    }
    if (FAILED(_client.Read(_reply))) {
      if (LastStep() == ZURQALNETFailureStep::kWaitLimit)
        return Fail("no reply to " + where + WithinTimeout(_options.timeoutSeconds));
      // A host closes a client it refuses before any reply.
      const char* hint = _replies == 0 ? " (the host refuses another user's clients this way)" : "";
      return Fail("connection lost while waiting for the reply to " + where + hint);
    }
    ++_replies;
    if (!WriteReply(_reply.GetUTF8()))
      return Fail(std::string("could not write the reply to standard output: ") +
                  std::strerror(errno));
    return 0;
  }

  // Checks `message` and gives it decoded in `*text`.
  int Check(const std::string& message, const std::string& where, OZMUnicodeString* text) const {
    if (text->BuildFromUTF8(message.data(), message.size()) != 0)
      return Fail(where + " is not UTF-8 text");
    if (_options.raw) return 0;
    const std::string problem = RequestProblem(message);
    if (problem.empty()) return 0;
    return Fail(where + " is not a request: " + problem + " (--raw sends it anyway)");
  }

  void Close() { _client.CloseConnection(); }

 private:
  ZURQALNETFailureStep LastStep() const {
    ZURQALNETFailure failure{};
    _client.GetLastFailure(&failure);
    return failure.step;
  }

  const Options& _options;
  ZURQALNETClientSocket _client;
  OZMUnicodeString _reply;  // its memory is kept from one reply to the next
  long _replies = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool outputOpen = qalnet_tool::SetUpStandardStreams();
  qalnet_tool::StopOnRequest(nullptr);
  Options options;
  const int status = ReadCommandLine(qalnet_tool::Arguments(argc, argv), options);
  if (status >= 0) return status;
  if (!outputOpen) return Fail("standard output is closed: the replies would be lost");

  const std::string portFile =
      options.portFile.empty() ? qalnet_tool::PortFilePath("", "") : options.portFile;
  if (portFile.empty())
    return Fail("no port file: neither USERPROFILE nor HOME names a folder; give --port-file PATH");

  Exchange exchange(options, portFile);
  const bool fromInput = options.messages.empty();
  // Messages given as arguments are checked before any is sent.
  for (std::size_t i = 0; i < options.messages.size(); ++i) {
    const std::string& message = options.messages[i];
    OZMUnicodeString text;
    const int checked =
        message.empty() ? 0 : exchange.Check(message, "message " + std::to_string(i + 1), &text);
    if (checked != 0) return checked;
  }

  int result = exchange.Open(portFile);
  if (result != 0) return result;
  if (fromInput) {
    std::size_t number = 0;
    for (std::string line; result == 0 && std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      result = exchange.Send(line, "line " + std::to_string(++number));
    }
  } else {
    for (std::size_t i = 0; result == 0 && i < options.messages.size(); ++i)
      result = exchange.Send(options.messages[i], "message " + std::to_string(i + 1));
  }
  exchange.Close();
  if (std::fclose(stdout) != 0 && result == 0)
    result = Fail(std::string("could not write to standard output: ") + std::strerror(errno));
  return result;
}
