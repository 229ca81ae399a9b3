// qalnet-host --test-engine: each case in a fresh folder, with a host of its
// own (EngineCaseHost.h) and the engine run against it as a child process
// (EngineProcess.h), judged and reported (EngineReport.h).
#include "EngineTest.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineCaseHost.h"
#include "EngineCases.h"
#include "EngineProcess.h"
#include "EngineReport.h"
#include "EngineStranger.h"
#include "OZMSocketConnector.h"
#include "OZMUnicodeString.h"
#include "StopRequests.h"
#include "ThisProcess.h"
#include "ZURQALNETDiscoveryFiles.h"

namespace qalnet_tool {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMostOutput = 1 << 20;
// How long the host of a case may take to serve before its engine starts.
constexpr std::chrono::seconds kServingWithin{3};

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
  std::string folder = MakeFolder(number);
  const std::size_t length = folder.size() < sizeof g_caseFolder ? folder.size() : 0;
  folder.copy(g_caseFolder, length);
  g_caseFolder[length] = '\0';
  return folder;
}

// Removes the case's folder: a stop has nothing left to remove.
void RemoveCaseFolder(const std::string& folder) {
  std::error_code error;
  fs::remove_all(fs::u8path(folder), error);
  std::lock_guard<std::mutex> lock(g_stopLock);
  g_caseFolder[0] = '\0';
}

// A port file naming `port`, or where that is 0 a port where nothing
// listens (one the system gave out and that was closed again), as a host
// that was killed leaves it.
bool WriteStalePortFile(const std::string& folder, std::uint16_t port) {
  if (port == 0) {
    OZMSocketConnector connector(0, 1, 2);
    if (connector.Declare("127.0.0.1") != 0) return false;
    port = connector.GetPort();
  }
  const OZMUnicodeString path =
      ZURQALNETDiscoveryFiles::PortFilePath(OZMUnicodeString(), OZMUnicodeString(folder.c_str()));
  // An empty path: no process-ID file.
  return !ZURQALNETDiscoveryFiles::Publish(path, port, OZMUnicodeString(), 0).Failed();
}

// Runs the engine in `folder`, with `input` on its standard input, until it
// ends or the case's limit passes.
EngineRun RunEngine(const std::vector<std::string>& command, const std::string& folder,
                    const std::string& input) {
  EngineRun run;
  EngineProcess engine;
  {
    std::lock_guard<std::mutex> lock(g_stopLock);
    g_engine = &engine;
    run.started =
        engine.Start(command, {{"USERPROFILE", folder}, {"HOME", folder}}, input, run.startError);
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
  std::lock_guard<std::mutex> lock(g_stopLock);
  g_engine = nullptr;
  return run;
}

// Runs case `c` (the case `number`); `choseIn` as Judge takes it.
Verdict RunCase(const Case& c, int number, const std::vector<std::string>& command,
                const char* choseIn) {
  const std::string folder = MakeCaseFolder(number);
  if (folder.empty()) return {Verdict::kFail, "the test host: no temporary folder for the case"};
  // Started before the host's thread: it is a process of its own.
  Stranger stranger;
  std::string problem;
  if (c.stale == Stale::kAnotherUser && !stranger.Start(problem)) {
    RemoveCaseFolder(folder);
    return {Verdict::kNotRun, problem};
  }
  if (c.stale != Stale::kNone && !WriteStalePortFile(folder, stranger.Port()))
    problem = "the test host: no stale port file";

  CaseHost host(c, folder);
  std::thread serving;
  std::string noThread;
  if (problem.empty() && !StartThread(
                             serving, [&host] { host.Run(); }, noThread))
    problem = "the test host: no thread to serve the case (" + noThread + ")";
  // A host after a stale port file serves only after the engine has started.
  if (problem.empty() && c.stale == Stale::kNone)
    host.WaitUntilServing(Clock::now() + kServingWithin);
  EngineRun run;
  if (problem.empty()) run = RunEngine(command, folder, InputRequests(c));
  host.Stop(serving);
  HostRecord record = host.Record();
  record.stranger.port = stranger.Port();
  record.stranger.received = stranger.Stop();
  RemoveCaseFolder(folder);
  if (!problem.empty()) return {Verdict::kFail, problem};
  return Judge(c, run, record, choseIn);
}

}  // namespace

int TestEngine(const std::vector<std::string>& command) {
  StopOnRequest(&OnStop);
  CaseHost::CountClientsTaken();
  EngineReport report;
  int number = 0;
  for (const Case& c : EngineCases())
    report.Add(c, RunCase(c, ++number, command, report.PassedChoice(ChoiceOf(c))));
  return report.Finish();
}

}  // namespace qalnet_tool
