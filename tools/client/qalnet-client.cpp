// qalnet-client: finds a host through its port file, sends each message and
// prints each reply on its own line.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DiscoveryPaths.h"
#include "FileNames.h"
#include "InputLines.h"
#include "OZMSockets.h"
#include "StandardStreams.h"
#include "StopRequests.h"
#include "TraceChannels.h"
#include "ZURQALNETClientSocket.h"
#include "ZURQALNETDiscoveryFiles.h"

namespace {

const char kTool[] = "qalnet-client";

const char kUsage[] =
    "usage: qalnet-client [--port-file PATH] [--timeout SECONDS] [--raw] [--] [MESSAGE...]\n"
    "       qalnet-client -h | --help | --version\n"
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
    "                     0: no limit; at most 2147483, about 24 days)\n"
    "  --raw              send messages whose \"/>\" is missing, repeated or not at\n"
    "                     their end as they are (text that is not UTF-8 is still\n"
    "                     refused)\n"
    "  -h, --help         print this text\n"
    "  --version          print the version and the protocol's\n"
    "  --                 the arguments after it are messages, also those that\n"
    "                     start with \"-\"\n"
    "Options come before the messages and take their value as --name VALUE or\n"
    "--name=VALUE.\n"
    "\n"
    "Exit status: 0 when every reply arrived and was written out, 1 when\n"
    "something failed (said on standard error), 2 for a wrong command line,\n"
    "a MESSAGE that is not a request included.\n";

int Fail(const std::string& message) {
  std::fflush(stdout);  // the replies so far come before the message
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
// last failure. The port is read again only to be named, and when it cannot
// be, to tell a file that cannot be opened from one without a number.
std::string DiagnoseOpenFailure(const ZURQALNETClientSocket& client, const std::string& file,
                                int timeoutSeconds) {
  const std::string path = qalnet_tool::ShownName(file);
  ZURQALNETFailure failure{};
  client.GetLastFailure(&failure);
  std::int32_t port = 0;
  const ZURQALNETCause read = ZURQALNETDiscoveryFiles::ReadPort(file.c_str(), port);
  const std::string number = std::to_string(port);
  switch (failure.step) {
    case ZURQALNETFailureStep::kPortFile:
      if (read.Failed()) {
        return read.source == ZURQALNETCause::Source::kFile ? "no port file at " + path
                                                            : "no port number in " + path;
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

// Where "/>" starts in the `size` bytes at `text` from `from` on; `size`
// when it does not occur.
std::size_t FindMark(const char* text, std::size_t size, std::size_t from) {
  while (from + 1 < size) {
    const void* slash = std::memchr(text + from, '/', size - from - 1);
    if (slash == nullptr) break;
    from = static_cast<std::size_t>(static_cast<const char*>(slash) - text);
    if (text[from + 1] == '>') return from;
    ++from;
  }
  return size;
}

// Why the `size` bytes at `text` are not a request the host can take whole;
// null when they are one: the only "/>" is at their end.
const char* RequestProblem(const char* text, std::size_t size) {
  const std::size_t mark = FindMark(text, size, 0);
  if (mark + 2 == size) return nullptr;
  if (mark == size) return "it has no \"/>\" at its end, so the host would wait for more";
  if (FindMark(text, size, mark + 2) != size)
    return "\"/>\" occurs more than once, and the host would end the request at the first";
  return "something follows its \"/>\", which the host would take for the next request";
}

// Checks the `size` bytes at `message` and gives them decoded in `request`:
// "" when it is one to send (with `raw`, any UTF-8 text is), otherwise what
// is wrong with it.
std::string CheckMessage(const char* message, std::size_t size, bool raw,
                         OZMUnicodeString& request) {
  if (request.BuildFromUTF8(message, size) != 0) return "is not UTF-8 text";
  if (raw) return "";
  const char* problem = RequestProblem(message, size);
  if (problem == nullptr) return "";
  return std::string("is not a request: ") + problem + " (--raw sends it anyway)";
}

// A message's name in errors: "message 2", "line 3".
struct Where {
  const char* kind;
  std::size_t number;
  std::string Text() const { return kind + (" " + std::to_string(number)); }
};

// Writes one reply and its line end into standard output's buffer; false
// with errno set when it did not take them.
bool WriteReply(const std::string& reply) {
  return std::fwrite(reply.data(), 1, reply.size(), stdout) == reply.size() &&
         std::fputc('\n', stdout) != EOF;
}

// The longest --timeout: its milliseconds fit the wait limit's 32 bits.
constexpr int kLongestTimeout = 2147483;

struct Options {
  std::string portFile;
  int timeoutSeconds = 30;
  bool raw = false;
  std::vector<std::string> messages;
};

enum OptionId { kPortFile = 1000, kTimeout, kRaw };

const option kOptions[] = {{"port-file", required_argument, nullptr, kPortFile},
                           {"timeout", required_argument, nullptr, kTimeout},
                           {"raw", no_argument, nullptr, kRaw},
                           qalnet_tool::kHelpEntry,
                           qalnet_tool::kVersionEntry,
                           {nullptr, 0, nullptr, 0}};

// Takes the option `id` of the command line into `options`: -1 to go on,
// otherwise the exit status.
int TakeOption(int id, const qalnet_tool::OptionReader& reader, Options& options) {
  switch (id) {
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
  }
  return -1;
}

// Why the message argument `message` looks like an option given after the
// messages; "" when it does not.
std::string OptionAfterMessages(const std::string& message) {
  if (message.size() < 2 || message[0] != '-') return "";
  // The option's name, without the value it may carry.
  const std::string name = message.substr(0, message.find('='));
  const std::string shown = name.size() <= 40 ? " (" + qalnet_tool::ShownName(name) + ")" : "";
  return shown +
         " looks like an option: options come before the messages (put -- before a "
         "message that starts with \"-\")";
}

// -1 when the command line is complete and good, otherwise the exit status.
int ReadCommandLine(const std::vector<std::string>& args, Options& options) {
  bool endMarked = false;
  const int status = qalnet_tool::ReadOptions(
      args, kOptions, kTool, kUsage,
      [&](int id, qalnet_tool::OptionReader& reader) { return TakeOption(id, reader, options); },
      options.messages, &endMarked);
  if (status >= 0 || endMarked) return status;
  for (std::size_t i = 0; i < options.messages.size(); ++i) {
    const std::string problem = OptionAfterMessages(options.messages[i]);
    if (!problem.empty())
      return qalnet_tool::CommandLineError(kTool, "message " + std::to_string(i + 1) + problem);
  }
  return -1;
}

// Checks the messages of the command line and gives them decoded in
// `requests`; -1 when every one is good, otherwise the exit status.
int CheckMessages(const Options& options, std::vector<OZMUnicodeString>& requests) {
  requests.resize(options.messages.size());
  for (std::size_t i = 0; i < options.messages.size(); ++i) {
    const std::string& message = options.messages[i];
    if (message.empty()) continue;
    const std::string problem =
        CheckMessage(message.data(), message.size(), options.raw, requests[i]);
    if (!problem.empty())
      return qalnet_tool::CommandLineError(kTool,
                                           "message " + std::to_string(i + 1) + " " + problem);
  }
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

  // Sends a checked request and writes its reply into standard output's
  // buffer (Flush passes it on).
  int Send(const OZMUnicodeString& request, const Where& where) {
    if (FAILED(_client.Write(request))) {
      if (LastStep() == ZURQALNETFailureStep::kWaitLimit)
        return Fail("the host did not take " + where.Text() +
                    WithinTimeout(_options.timeoutSeconds));
      return Fail("connection lost while sending " + where.Text());
    }
    if (FAILED(_client.Read(_reply))) {
      if (LastStep() == ZURQALNETFailureStep::kWaitLimit)
        return Fail("no reply to " + where.Text() + WithinTimeout(_options.timeoutSeconds));
      // A host closes a client it refuses before any reply.
      const char* hint = _replies == 0 ? " (the host refuses another user's clients this way)" : "";
      return Fail("connection lost while waiting for the reply to " + where.Text() + hint);
    }
    ++_replies;
    if (!WriteReply(_reply.GetUTF8())) return ReplyNotWritten();
    return 0;
  }

  // Passes the replies written so far on; 0, or the exit status.
  int Flush() const { return std::fflush(stdout) == 0 ? 0 : ReplyNotWritten(); }

  void Close() { _client.CloseConnection(); }

 private:
  static int ReplyNotWritten() {
    return Fail(std::string("could not write the reply to standard output: ") +
                std::strerror(errno));
  }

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
  int status = ReadCommandLine(qalnet_tool::Arguments(argc, argv), options);
  // Messages given as arguments are part of the command line: all are
  // checked before any is sent.
  std::vector<OZMUnicodeString> requests;
  if (status < 0) status = CheckMessages(options, requests);
  if (status >= 0) return status;
  if (!outputOpen) return Fail("standard output is closed: the replies would be lost");
  qalnet_tool::ReportUnknownTraceChannels(kTool);

  const std::string portFile =
      options.portFile.empty() ? qalnet_tool::PortFilePath("", "") : options.portFile;
  if (portFile.empty())
    return Fail("no port file: " + qalnet_tool::MissingFolderReason() + "; give --port-file PATH");

  Exchange exchange(options, portFile);

  int result = exchange.Open(portFile);
  if (result != 0) return result;
  if (options.messages.empty()) {
    // The request keeps its memory from one line to the next.
    OZMUnicodeString request;
    qalnet_tool::InputLines input;
    const char* line = nullptr;
    std::size_t length = 0;
    for (Where where{"line", 0}; result == 0;) {
      // The replies are passed on before the client waits for more input,
      // and in one write for the lines that are there already.
      if (!input.LineWaiting()) result = exchange.Flush();
      if (result != 0 || !input.Next(&line, &length)) break;
      ++where.number;
      if (length == 0) continue;
      const std::string problem = CheckMessage(line, length, options.raw, request);
      result = problem.empty() ? exchange.Send(request, where) : Fail(where.Text() + " " + problem);
    }
  } else {
    for (std::size_t i = 0; result == 0 && i < requests.size(); ++i)
      if (!options.messages[i].empty()) {
        result = exchange.Send(requests[i], Where{"message", i + 1});
        if (result == 0) result = exchange.Flush();
      }
  }
  exchange.Close();
  if (std::fclose(stdout) != 0 && result == 0)
    result = Fail(std::string("could not write to standard output: ") + std::strerror(errno));
  return result;
}
