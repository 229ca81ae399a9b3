// qalnet-host: serves over the module's server socket. It asks the factory
// for a "SOCKET" connection, publishes its port, and answers every request
// with "<response>" + request + "</response>".
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "DiscoveryPaths.h"
#include "EngineTest.h"
#include "FileNames.h"
#include "HostAnnouncer.h"
#include "HostHelp.h"
#include "HostRefusals.h"
#include "OZMSocketConnector.h"
#include "StandardStreams.h"
#include "StopRequests.h"
#include "ThisProcess.h"
#include "TraceChannels.h"
#include "ZURIQALNETConnectionControl.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETConnectionFactory.h"

namespace {

const char kTool[] = "qalnet-host";

// The module's range when none is set.
constexpr int kDefaultFirst = 2000;
constexpr int kDefaultLast = 5000;

struct Options {
  bool setRange = false;
  int first = kDefaultFirst;
  int last = kDefaultLast;
  std::string portFileName;
  std::string folder;
  long requests = -1;
  bool trace = false;
  bool testEngine = false;
  std::vector<std::string> engine;  // --test-engine's command
};

enum OptionId { kRange = 1000, kPortFile, kFolder, kRequests, kTrace, kTestEngine };

const option kOptions[] = {{"range", required_argument, nullptr, kRange},
                           {"port-file", required_argument, nullptr, kPortFile},
                           {"folder", required_argument, nullptr, kFolder},
                           {"requests", required_argument, nullptr, kRequests},
                           {"trace", no_argument, nullptr, kTrace},
                           {"test-engine", no_argument, nullptr, kTestEngine},
                           qalnet_tool::kHelpEntry,
                           qalnet_tool::kVersionEntry,
                           {nullptr, 0, nullptr, 0}};

int Error(const std::string& message) {
  return qalnet_tool::CommandLineError(kTool, message);
}

// Why `first` to `last` is no range to give --range; "" when it is one.
std::string RangeProblem(int first, int last) {
  if (first < 0 || first > 65535 || last < 0 || last > 65535)
    return "--range takes ports from 0 to 65535";
  if (first == 0 && last == 0) return "";
  if (first == 0) return "--range: a range starts at port 1 or above (0 0 lets the system choose)";
  if (last < first)
    return "--range " + std::to_string(first) + " " + std::to_string(last) +
           " is reversed: FIRST comes before LAST";
  return "";
}

// Takes the option `id` of the command line into `options`: -1 to go on,
// otherwise the exit status.
int TakeOption(int id, qalnet_tool::OptionReader& reader, Options& options) {
  switch (id) {
    case kRange: {
      if (reader.ValueAttached())
        return Error("--range takes its two values as --range FIRST LAST, not with \"=\"");
      const char* last = reader.TakeValue();
      if (!qalnet_tool::ParseInt(reader.Value(), options.first) ||
          !qalnet_tool::ParseInt(last, options.last))
        return Error("--range takes two whole numbers: FIRST LAST");
      const std::string problem = RangeProblem(options.first, options.last);
      if (!problem.empty()) return Error(problem);
      options.setRange = true;
      break;
    }
    case kPortFile:
      options.portFileName = reader.Value();
      if (options.portFileName.empty()) return Error("empty --port-file");
      if (qalnet_tool::EndsInProcessIdFileName(options.portFileName))
        return Error("--port-file " + qalnet_tool::ShownName(options.portFileName) +
                     " names the process-ID file, which the host writes beside the port file");
      break;
    case kFolder:
      options.folder = reader.Value();
      if (options.folder.empty()) return Error("empty --folder");
      break;
    case kRequests: {
      int requests = 0;
      if (!qalnet_tool::ParseInt(reader.Value(), requests) || requests < 1)
        return Error("--requests takes a number of at least 1");
      options.requests = requests;
      break;
    }
    case kTrace:
      options.trace = true;
      break;
    case kTestEngine:
      options.testEngine = true;
      break;
  }
  return -1;
}

// -1 when the command line is complete and good, otherwise the exit status.
int ReadCommandLine(const std::vector<std::string>& args, Options& options) {
  std::vector<std::string> operands;
  const int status = qalnet_tool::ReadOptions(
      args, kOptions, kTool, qalnet_tool::kHostUsage,
      [&](int id, qalnet_tool::OptionReader& reader) { return TakeOption(id, reader, options); },
      operands);
  if (status >= 0) return status;
  if (options.testEngine) {
    if (operands.empty()) return Error("--test-engine needs the command that runs the engine");
    if (options.setRange || !options.portFileName.empty() || !options.folder.empty() ||
        options.requests >= 0)
      return Error("--test-engine takes no option but --trace");
    options.engine = operands;
    return -1;
  }
  if (!operands.empty()) return Error("unexpected argument " + operands.front());
  return -1;
}

// The control of the host's connection, through which a stop request ends
// its wait; null while there is none. A stop request may come in a signal
// handler, so no lock: the main thread, having taken the control away,
// waits until no request uses it any more before it releases it.
std::atomic<ZURIQALNETConnectionControl*> g_control{nullptr};
std::atomic<int> g_controlUsers{0};

void SetStopControl(ZURIQALNETConnectionControl* control) {
  g_control.store(control);
  while (g_controlUsers.load() != 0) std::this_thread::yield();
}

// Runs on the thread that takes stop requests, or in a signal handler: the
// main thread's wait ends, and it closes the connection (which removes the
// files while they still name this host) and ends the process as asked.
void OnStopRequest() {
  ++g_controlUsers;
  ZURIQALNETConnectionControl* control = g_control.load();
  if (control != nullptr) control->Interrupt();
  --g_controlUsers;
}

// Whether `failure` is one of starting to serve, after which no port is
// left open: no free port, or a file that could not be written.
bool IsStartFailure(const ZURQALNETFailure& failure) {
  return failure.step == ZURQALNETFailureStep::kNoFreePort ||
         failure.step == ZURQALNETFailureStep::kPortFile ||
         failure.step == ZURQALNETFailureStep::kProcessIdFile;
}

// Says which step of starting to serve failed.
std::string DescribeStartFailure(const ZURQALNETFailure& failure, const Options& options,
                                 const std::string& portFile, const std::string& processIdFile) {
  const std::string reason(failure.text);
  if (failure.step == ZURQALNETFailureStep::kNoFreePort) {
    const std::string detail = reason.empty() ? "" : " (" + reason + ")";
    if (options.setRange && options.first == 0) return "the system gave no free port" + detail;
    return "no free port from " + std::to_string(options.first) + " to " +
           std::to_string(options.last) + detail;
  }
  const std::string file = failure.step == ZURQALNETFailureStep::kPortFile
                               ? "port file " + qalnet_tool::ShownName(portFile)
                               : "process-ID file " + qalnet_tool::ShownName(processIdFile);
  return "could not write the " + file + (reason.empty() ? "" : ": " + reason);
}

// Waits for the next client. Failures with no client at all (no descriptor
// left, say) that repeat are retried after a growing pause; a refused client
// costs no pause.
class Listener {
 public:
  explicit Listener(ZURIQALNETConnection& connection) : _connection(connection) {}

  bool Listen() {
    qalnet_tool::TakeAdmissionRefusal();
    if (SUCCEEDED(_connection.Listen())) {
      _failures = 0;
      return true;
    }
    Failed();
    return false;
  }

  // After Connect or Listen failed with the listening port open.
  void Failed() {
    if (qalnet_tool::StopRequested()) return;
    if (qalnet_tool::TakeAdmissionRefusal()) {
      _failures = 0;
      return;
    }
    if (++_failures > 1) {
      const int pause = std::min(1000, 10 << std::min(_failures - 2, 7));
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  }

 private:
  ZURIQALNETConnection& _connection;
  int _failures = 0;
};

// Answers the client's requests, one at a time. The request and the reply
// keep their memory from one ordinary request (at most 64 KiB, as the
// module counts it, which keeps at most as much room again) to the next: in
// steady state serving allocates nothing. A long exchange's memory is kept
// for a next long request that begins within kKeepLongMs (new memory costs
// a page fault every 4 KiB), and goes back to the system when none does,
// not at the next request.
class Replier {
 public:
  Replier(ZURIQALNETConnection& connection, ZURIQALNETConnectionControl& control)
      : _connection(connection), _control(control) {}

  // Reads a request and writes its reply. S_OK after a reply; S_FALSE when
  // no request began while a long exchange's memory was kept, which is then
  // given back (the client stays); a failure when the client went away or
  // broke the conversation.
  HRESULT Next() {
    const bool keptLong = _keepingLong;
    if (keptLong) _control.SetWaitLimit(kKeepLongMs);
    HRESULT result = _connection.Read(_request);
    if (keptLong) _control.SetWaitLimit(0);
    ZURQALNETFailure failure{};
    if (keptLong && FAILED(result) && _control.GetLastFailure(&failure) == S_OK &&
        failure.step == ZURQALNETFailureStep::kWaitLimit) {
      result = S_FALSE;  // a request begun goes on at the next Read
    } else if (SUCCEEDED(result)) {
      _reply.Clear();
      _reply.Reserve(sizeof kHead - 1 + _request.GetUTF8().size() + sizeof kTail - 1);
      _reply += kHead;
      _reply += _request;
      _reply += kTail;
      result = _connection.Write(_reply);
    }
    _keepingLong =
        result == S_OK && (_request.Capacity() > kMostKept || _reply.Capacity() > kMostKept);
    if (!_keepingLong) {
      Release(_request);
      Release(_reply);
    }
    return result;
  }

 private:
  static constexpr std::size_t kMostKept = std::size_t{2} * 64 * 1024;
  static constexpr std::int32_t kKeepLongMs = 250;
  static constexpr char kHead[] = "<response>";
  static constexpr char kTail[] = "</response>";

  // Gives the memory of `text` back to the system when it has room for more
  // than kMostKept bytes; its text goes too.
  static void Release(OZMUnicodeString& text) {
    if (text.Capacity() <= kMostKept) return;
    // Moved out, the memory goes with `released`; an empty text assigned
    // over `text` itself would keep it.
    const OZMUnicodeString released(std::move(text));
    text = OZMUnicodeString();
  }

  ZURIQALNETConnection& _connection;
  ZURIQALNETConnectionControl& _control;
  OZMUnicodeString _request;
  OZMUnicodeString _reply;
  bool _keepingLong = false;
};

// How long Connect may wait for a client: it returns once the port and its
// files are there (with a client when one is there already), and the host
// says which port it listens on before it waits for one.
constexpr std::int32_t kStartWaitMs = 1;

int Serve(ZURIQALNETConnection& connection, ZURIQALNETConnectionControl& control,
          const Options& options, const std::string& portFile, const std::string& processIdFile) {
  qalnet_tool::HostAnnouncer announcer(portFile, processIdFile);
  Listener listener(connection);

  qalnet_tool::TakeAdmissionRefusal();
  control.SetWaitLimit(kStartWaitMs);
  bool haveClient =
      SUCCEEDED(connection.Connect(options.portFileName.c_str(), options.folder.c_str()));
  control.SetWaitLimit(0);
  ZURQALNETFailure failure{};
  if (!haveClient) {
    control.GetLastFailure(&failure);
    if (IsStartFailure(failure)) {
      std::fprintf(stderr, "%s: could not start serving: %s\n", kTool,
                   DescribeStartFailure(failure, options, portFile, processIdFile).c_str());
      return 1;
    }
  }
  std::string error;
  if (!qalnet_tool::StopRequested() &&
      !announcer.Announce(connection.GetConnectionIdentifier(), error)) {
    std::fprintf(stderr,
                 "%s: could not start serving: could not write the announcement to standard "
                 "output: %s\n",
                 kTool, error.c_str());
    return 1;
  }
  // A first accept that failed for another reason than its bound (the first
  // client was refused, say) counts as any failed accept.
  if (!haveClient && failure.step != ZURQALNETFailureStep::kWaitLimit) listener.Failed();

  Replier replier(connection, control);
  long replies = 0;
  while ((options.requests < 0 || replies < options.requests) && !qalnet_tool::StopRequested()) {
    if (!haveClient) {
      haveClient = listener.Listen();
      continue;
    }
    const HRESULT result = replier.Next();
    if (result == S_OK) {
      ++replies;
      qalnet_tool::FlushRefusals();
    }
    // The client went away or broke the conversation: wait for the next.
    if (FAILED(result)) haveClient = false;
  }
  qalnet_tool::FlushRefusals();
  announcer.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qalnet_tool::SetUpStandardStreams();
  Options options;
  const int status = ReadCommandLine(qalnet_tool::Arguments(argc, argv), options);
  if (status >= 0) return status;

  qalnet_tool::ReportUnknownTraceChannels(kTool);
  if (options.trace) ZURQALNETClientTrace::Configure("all", "STDERR");
  // Room for the most clients a connector lets wait (a quarter of the
  // limit), where the system's default soft limit would leave less.
  qalnet_tool::RaiseDescriptorLimit(4 * static_cast<long>(OZMSocketConnector::kMostWaiting) + 96);
  if (options.testEngine) return qalnet_tool::TestEngine(options.engine);

  const std::string portFile = qalnet_tool::PortFilePath(options.portFileName, options.folder);
  const std::string processIdFile = qalnet_tool::ProcessIdFilePath(options.folder);
  if (portFile.empty() || processIdFile.empty()) {
    std::fprintf(stderr, "%s: no folder for the port file: %s; give --folder DIR\n", kTool,
                 qalnet_tool::MissingFolderReason().c_str());
    return 1;
  }
  qalnet_tool::InterruptOnRequest(kTool, &OnStopRequest);
  qalnet_tool::ReportRefusedClients();

  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  ZURIQALNETConnection* connection = nullptr;
  if (factory == nullptr || FAILED(factory->CreateConnectionObject("SOCKET", connection))) {
    std::fprintf(stderr, "%s: the module could not make a socket connection\n", kTool);
    return 1;
  }
  ZURIQALNETConnectionControl* control = nullptr;
  if (connection->QueryInterface(IID_ZURIQALNETConnectionControl,
                                 reinterpret_cast<void**>(&control)) != S_OK) {
    std::fprintf(stderr, "%s: the module's socket connection has no control interface\n", kTool);
    connection->Release();
    return 1;
  }
  // A request made before the control was there is taken by the first wait.
  SetStopControl(control);
  if (qalnet_tool::StopRequested()) control->Interrupt();
  if (options.setRange) connection->Initialize(options.first, options.last);
  const int served = Serve(*connection, *control, options, portFile, processIdFile);
  const int port = connection->GetConnectionIdentifier();
  SetStopControl(nullptr);
  connection->Close();
  control->Release();
  connection->Release();
  // With the connection's descriptors given back.
  qalnet_tool::RemoveLeftFiles(portFile, port, processIdFile);
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  qalnet_tool::EndAsRequested();
  return served;
}
