// qalnet-host --test-engine: each case serves in a fresh folder with the
// module's "SOCKET" connection (its files, its accepting, its reading of
// requests) and runs the engine against it. The replies are the host's own
// and go out cut and timed as the case says. A string of the platform holds
// valid UTF-8 only, so a reply cut inside a character cannot go through the
// connection's Write: the pieces are sent by the platform's OZMSockets
// BasicSend over a second handle on the connection the module accepted.
#include "EngineTest.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DiscoveryPaths.h"
#include "EngineProcess.h"
#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "StopRequests.h"
#include "ThisProcess.h"
#include "ZURIQALNETConnectionControl.h"
#include "ZURQALNETConnectionFactory.h"

namespace qalnet_tool {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

enum class Cut { kWhole, kInEndTag, kInCharacter, kByteByByte, kAfterPause };

struct Case {
  const char* name;
  Cut cut;
  // Cases where an engine may choose what it does are reported, never failed;
  // `choice` says what the host did.
  const char* choice;
  bool restart;   // the host stops after its first reply and serves again on a new port
  bool lateHost;  // a stale port file first; the host serves only later
};

const Case kCases[] = {
    {"whole", Cut::kWhole, nullptr, false, false},
    {"cut-in-end-tag", Cut::kInEndTag, nullptr, false, false},
    {"cut-in-character", Cut::kInCharacter, nullptr, false, false},
    {"byte-by-byte", Cut::kByteByByte, nullptr, false, false},
    {"pause", Cut::kAfterPause, nullptr, false, false},
    {"host-restart", Cut::kWhole,
     "the host stopped after its first reply and served again on a new port", true, false},
    {"late-host", Cut::kWhole,
     "the engine started while the port file named a port where nothing listened; the host "
     "served half a second later",
     false, true},
};

constexpr auto kCaseLimit = std::chrono::seconds(5);
constexpr auto kCutPause = milliseconds(200);
constexpr auto kBytePause = milliseconds(2);
constexpr auto kReplyPause = milliseconds(1000);
constexpr auto kLateHost = milliseconds(500);
constexpr std::size_t kMostOutput = 1 << 20;

const char kReplyEnd[] = "</response>";
// A character of four bytes and one of three, for the cut inside a character.
const char kFourBytes[] = "\xF0\x9D\x84\x9E";
const char kThreeBytes[] = "\xE4\xBD\xA0";

// The host's reply to request `number` of a case: multi-byte text and "/>",
// no line end, "</response>" at the end only.
std::string Reply(const Case& c, long number) {
  return std::string("<response case=\"") + c.name + "\" n=\"" + std::to_string(number) +
         "\"><ok/>Zo\xC3\xAB \xC2\xA1Hola! " + kThreeBytes + "\xE5\xA5\xBD \xE2\x82\xAC " +
         kFourBytes + kReplyEnd;
}

// The pieces a reply goes out in.
std::vector<std::string> Pieces(Cut cut, const std::string& reply) {
  std::vector<std::size_t> cuts;
  switch (cut) {
    case Cut::kWhole:
    case Cut::kAfterPause:
      break;
    case Cut::kInEndTag:
      cuts.push_back(reply.size() - (sizeof kReplyEnd - 1) + 5);  // "</res" + "ponse>"
      break;
    case Cut::kInCharacter:
      cuts.push_back(reply.find(kThreeBytes) + 1);
      cuts.push_back(reply.find(kFourBytes) + 2);
      break;
    case Cut::kByteByByte:
      for (std::size_t i = 1; i < reply.size(); ++i) cuts.push_back(i);
      break;
  }
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at : cuts) {
    pieces.push_back(reply.substr(from, at - from));
    from = at;
  }
  pieces.push_back(reply.substr(from));
  return pieces;
}

// Serves one case on a thread of its own until Stop.
class CaseHost {
 public:
  CaseHost(const Case& c, std::string folder) : _case(c), _folder(std::move(folder)) {}

  void Run() {
    if (_case.lateHost && !Pause(kLateHost)) return;
    ZURIQALNETConnection* connection = Open();
    bool haveClient = Start(connection);
    bool restarted = false;
    OZMUnicodeString request;
    while (connection != nullptr && !Stopping()) {
      if (!haveClient) {
        haveClient = SUCCEEDED(connection->Listen());
        if (!haveClient) Pause(milliseconds(10));
        continue;
      }
      if (FAILED(connection->Read(request))) {
        haveClient = false;
        continue;
      }
      const std::string reply = Reply(_case, ++_requests);
      if (!Send(connection->GetConnectionIdentifier(), reply)) continue;
      {
        std::lock_guard<std::mutex> lock(_mutex);
        _sent.push_back(reply);
      }
      if (_case.restart && !restarted) {
        restarted = true;
        Drop(connection);
        connection = Open();
        haveClient = Start(connection);
      }
    }
    Drop(connection);
  }

  // Ends Run: the stop is noted, and the wait of the connection, if any, ends.
  void Stop(std::thread& thread) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _stopping = true;
      if (_control != nullptr) _control->Interrupt();
    }
    _changed.notify_all();
    if (thread.joinable()) thread.join();
  }

  // After Stop.
  const std::vector<std::string>& Sent() const { return _sent; }
  long Requests() const { return _requests; }
  const std::string& Problem() const { return _problem; }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _stopping;
  }

  // Waits `pause` unless stopped first; false when stopped.
  bool Pause(milliseconds pause) {
    std::unique_lock<std::mutex> lock(_mutex);
    return !_changed.wait_for(lock, pause, [this] { return _stopping; });
  }

  void Fail(const std::string& problem) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_problem.empty()) _problem = problem;
    _stopping = true;
  }

  ZURIQALNETConnection* Open() {
    ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
    ZURIQALNETConnection* connection = nullptr;
    if (factory == nullptr || FAILED(factory->CreateConnectionObject("SOCKET", connection))) {
      Fail("the test host: the module could not make a socket connection");
      return nullptr;
    }
    ZURIQALNETConnectionControl* control = nullptr;
    if (connection->QueryInterface(IID_ZURIQALNETConnectionControl,
                                   reinterpret_cast<void**>(&control)) != S_OK) {
      connection->Release();
      Fail("the test host: the module's connection has no control interface");
      return nullptr;
    }
    {
      // A stop that came first ends the first wait.
      std::lock_guard<std::mutex> lock(_mutex);
      _control = control;
      if (_stopping) _control->Interrupt();
    }
    connection->Initialize(0, 0);  // a port the system picks
    return connection;
  }

  // Closes and releases what Open gave.
  void Drop(ZURIQALNETConnection* connection) {
    if (connection == nullptr) return;
    connection->Close();
    ZURIQALNETConnectionControl* control = nullptr;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      std::swap(control, _control);
    }
    control->Release();
    connection->Release();
  }

  // Serves in the folder and waits for the first client; true once one is
  // held.
  bool Start(ZURIQALNETConnection* connection) {
    if (connection == nullptr) return false;
    if (SUCCEEDED(connection->Connect("", _folder.c_str()))) return true;
    ZURQALNETFailure failure{};
    _control->GetLastFailure(&failure);
    if (failure.step == ZURQALNETFailureStep::kNoFreePort ||
        failure.step == ZURQALNETFailureStep::kPortFile ||
        failure.step == ZURQALNETFailureStep::kProcessIdFile)
      Fail("the test host could not start serving in " + _folder + ": " + failure.text);
    return false;
  }

  // Sends `reply` to the client of the server listening on `port`, in the
  // case's pieces; false when the client has gone.
  bool Send(int port, const std::string& reply) {
    std::int32_t handle = -1;
    int count = 0;
    if (!DuplicateConnection(port, handle, count)) {
      if (count > 1)
        Fail("the engine holds " + std::to_string(count) +
             " connections to the host at once; the test host serves one");
      return false;
    }
    OZMSockets socket(handle, nullptr);
    if (_case.cut == Cut::kAfterPause && _requests == 1 && !Pause(kReplyPause)) return false;
    const std::vector<std::string> pieces = Pieces(_case.cut, reply);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0 && !Pause(_case.cut == Cut::kByteByByte ? kBytePause : kCutPause)) return false;
      if (socket.BasicSend(pieces[i].data(), static_cast<std::uint32_t>(pieces[i].size())) != 0)
        return false;
    }
    return true;
  }

  const Case& _case;
  const std::string _folder;
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _stopping = false;
  // The control of the connection Open gave, until Drop.
  ZURIQALNETConnectionControl* _control = nullptr;
  long _requests = 0;
  std::vector<std::string> _sent;
  std::string _problem;
};

// What a stop request cleans up: the engine running and its case's folder,
// both under the lock. A stop takes the lock and keeps it until the process
// ends, so no engine starts, and no folder is made, after its clean-up; an
// engine being started when it comes is started whole, then killed.
std::mutex g_stopLock;
EngineProcess* g_engine = nullptr;
char g_caseFolder[4096];

void OnStop() {
  g_stopLock.lock();  // held until the process ends
  if (g_engine != nullptr) g_engine->Kill();
  std::error_code ignored;
  if (g_caseFolder[0] != '\0') fs::remove_all(fs::u8path(g_caseFolder), ignored);
}

// A new empty folder for a case; "" when none could be made.
std::string MakeFolder(int number) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = base / ("qalnet-engine-test-" + std::to_string(ProcessId()) + "-" +
                                    std::to_string(number) + "-" + std::to_string(attempt));
    if (fs::create_directory(folder, error)) return folder.u8string();
  }
  return "";
}

// A new empty folder for case `number`, named for a stop to remove (made
// under the stop's lock, so a stop removes it or comes before it).
std::string MakeCaseFolder(int number) {
  std::lock_guard<std::mutex> lock(g_stopLock);
  const std::string folder = MakeFolder(number);
  const std::size_t length = folder.size() < sizeof g_caseFolder ? folder.size() : 0;
  folder.copy(g_caseFolder, length);
  g_caseFolder[length] = '\0';
  return folder;
}

// The case's folder is gone: a stop has nothing to remove.
void ForgetCaseFolder() {
  std::lock_guard<std::mutex> lock(g_stopLock);
  g_caseFolder[0] = '\0';
}

// A port file naming a port where nothing listens (one the system gave
// out and that was closed again), as a host that was killed leaves it.
bool WriteStalePortFile(const std::string& folder) {
  std::uint16_t port = 0;
  {
    OZMSocketConnector connector(0, 1, 2);
    if (connector.Declare("127.0.0.1") != 0) return false;
    port = connector.GetPort();
  }
  std::ofstream file(fs::u8path(PortFilePath("", folder)), std::ios::binary);
  file << port;
  return static_cast<bool>(file.flush());
}

// The lines of `output`, each without its line end ("\n" or "\r\n"); a last
// line without a line end counts too.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < output.size()) {
    std::size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// `text` in quotes for a message: control bytes as \xNN, at most 80 bytes.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  std::size_t shown = 0;
  for (; shown < text.size() && shown < 80; ++shown) {
    const unsigned char c = static_cast<unsigned char>(text[shown]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  // Not cut inside a character.
  while (shown < text.size() && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
    quoted += text[shown++];
  return quoted + (shown < text.size() ? "...\"" : "\"");
}

struct Run {
  bool started = false;
  std::string startError;
  bool ended = false;
  int status = -1;
  std::string output;
};

// "" when the engine did what the case asks, else what happened.
std::string Judge(const Run& run, const CaseHost& host) {
  if (!run.started) return run.startError;
  const std::vector<std::string> lines = Lines(run.output);
  const std::vector<std::string>& sent = host.Sent();
  const std::string printed =
      "printed " + std::to_string(lines.size()) + " line" + (lines.size() == 1 ? "" : "s") +
      " for " + std::to_string(sent.size()) + " repl" + (sent.size() == 1 ? "y" : "ies") + " sent";
  if (!host.Problem().empty()) return host.Problem();
  if (!run.ended)
    return "no end within " + std::to_string(kCaseLimit.count()) + " s (stopped); " + printed;
  if (run.status != 0) return "ended with status " + std::to_string(run.status) + "; " + printed;
  if (host.Requests() == 0) return "sent no request";
  for (std::size_t i = 0; i < lines.size() && i < sent.size(); ++i) {
    if (lines[i] == sent[i]) continue;
    // Shown from a little before the first byte that differs.
    std::size_t differs = 0;
    while (differs < lines[i].size() && differs < sent[i].size() &&
           lines[i][differs] == sent[i][differs])
      ++differs;
    std::size_t from = differs > 16 ? differs - 16 : 0;
    while (from > 0 && (static_cast<unsigned char>(sent[i][from]) & 0xC0) == 0x80) --from;
    return "reply " + std::to_string(i + 1) + " differs from byte " + std::to_string(differs + 1) +
           " on: printed " + Quote(lines[i].substr(std::min(from, lines[i].size()))) + ", sent " +
           Quote(sent[i].substr(from));
  }
  if (lines.size() != sent.size()) return printed;
  return "";
}

std::string RunCase(const Case& c, int number, const std::vector<std::string>& command) {
  const std::string folder = MakeCaseFolder(number);
  if (folder.empty()) return "the test host: no temporary folder for the case";
  const std::string portFile = PortFilePath("", folder);
  std::string problem;
  if (c.lateHost && !WriteStalePortFile(folder)) problem = "the test host: no stale port file";

  CaseHost host(c, folder);
  std::thread serving;
  std::string noThread;
  if (problem.empty() && !StartThread(
                             serving, [&host] { host.Run(); }, noThread))
    problem = "the test host: no thread to serve the case (" + noThread + ")";
  // The host is serving once its port file is there (the late host's only
  // later).
  const Clock::time_point serving_by = Clock::now() + std::chrono::seconds(3);
  std::error_code error;
  while (problem.empty() && !c.lateHost && !fs::exists(fs::u8path(portFile), error) &&
         Clock::now() < serving_by)
    std::this_thread::sleep_for(milliseconds(5));

  Run run;
  {
    EngineProcess engine;
    if (problem.empty()) {
      {
        std::lock_guard<std::mutex> lock(g_stopLock);
        g_engine = &engine;
        run.started =
            engine.Start(command, {{"USERPROFILE", folder}, {"HOME", folder}}, run.startError);
      }
      const Clock::time_point deadline = Clock::now() + kCaseLimit;
      if (run.started) {
        engine.ReadOutput(run.output, deadline, kMostOutput);
        run.ended = engine.Wait(run.status, deadline);
        if (!run.ended) {
          engine.Kill();
          int ignored = 0;
          engine.Wait(ignored, Clock::now() + std::chrono::seconds(2));
        }
      }
    }
    host.Stop(serving);
    std::lock_guard<std::mutex> lock(g_stopLock);
    g_engine = nullptr;
  }
  fs::remove_all(fs::u8path(folder), error);
  ForgetCaseFolder();
  return problem.empty() ? Judge(run, host) : problem;
}

}  // namespace

int TestEngine(const std::vector<std::string>& command) {
  StopOnRequest(&OnStop);
  int passed = 0;
  int failed = 0;
  int number = 0;
  for (const Case& c : kCases) {
    const std::string problem = RunCase(c, ++number, command);
    if (problem.empty()) {
      ++passed;
      std::printf("pass %s\n", c.name);
    } else if (c.choice != nullptr) {
      std::printf("note %s: %s: %s (an engine may choose this)\n", c.name, c.choice,
                  problem.c_str());
    } else {
      ++failed;
      std::printf("FAIL %s: %s\n", c.name, problem.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  return failed == 0 ? 0 : 1;
}

}  // namespace qalnet_tool
