// qalnet-host --test-engine against an engine that leaves a daemon behind in
// each case (tests/tools/escaping-engine.py): the daemons end with their
// case, and hold up neither the cases nor the end of the tool's standard
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ToolRuns.h"

#if defined(__linux__)
#include <stdlib.h>
#endif

using qalnet_test::Command;
using qalnet_test::kHost;
using qalnet_test::Process;

namespace {

#if defined(__linux__) && defined(QALNET_PYTHON)

// An escaping engine's run; what it left running is killed at the end.
struct EscapingEngine {
  EscapingEngine()
      : python(PythonPathForTheEngine()),
        marker("qalnet-escaped-" + std::to_string(qalnet_test::ProcessId())),
        host(Command(kHost, {"--test-engine", "--", QALNET_PYTHON, QALNET_ESCAPING_ENGINE, marker,
                             QALNET_EXAMPLE_ENGINE})) {}
  ~EscapingEngine() { KillLeftRunning(); }
  EscapingEngine(const EscapingEngine&) = delete;
  EscapingEngine& operator=(const EscapingEngine&) = delete;

  // Kills the daemons (and their children) still running; gives how many.
  int KillLeftRunning() { return qalnet_test::KillProcessesWithArgument(marker); }

  // The example engine imports the qalnet package installed beside the
  // tools; where the test runner has not said so already, from here.
  static bool PythonPathForTheEngine() {
    return ::setenv("PYTHONPATH", QALNET_PYTHON_PATH, 0) == 0;
  }

  const bool python;
  const std::string marker;
  Process host;
};

TEST(EngineToolTest, DaemonsEndWithTheirCaseAndHoldNothingUp) {
  const auto start = std::chrono::steady_clock::now();
  EscapingEngine engine;
  const int status = engine.host.Wait(120000);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Before the daemons are killed here: they hold it while they run.
  const bool errorEnded = engine.host.ReadErrorToEnd(5000);
  const int left = engine.KillLeftRunning();

  // The engine otherwise passes, and its report is as for any engine.
  EXPECT_EQ(0, status) << engine.host.Err();
  const std::string report = engine.host.Out();
  const std::string cases =
      "pass whole\npass cut-in-end-tag\npass cut-in-character\npass byte-by-byte\npass pause\n"
      "pass host-restart\npass late-host\npass port-file-line-end\npass port-file-crlf\n"
      "pass port-file-blanks\npass port-file-sign\npass port-file-text-after\n"
      "pass port-file-zeros\npass host-moves\n";
  EXPECT_EQ(cases, report.substr(0, cases.size()));
  // As root the last case runs; otherwise it is not run, and said so.
  const std::string last = report.substr(std::min(cases.size(), report.size()));
  const std::string notRun = "14 passed, 0 failed, 1 not run\n";
  EXPECT_TRUE(last == "pass another-users-port\n15 passed, 0 failed\n" ||
              (last.rfind("skip another-users-port: ", 0) == 0 && last.size() > notRun.size() &&
               last.compare(last.size() - notRun.size(), notRun.size(), notRun) == 0))
      << report;
  EXPECT_EQ(0, left) << "processes the engine left are still running";
  EXPECT_TRUE(errorEnded) << "the tool's standard error stays open after its end";
  // Fifteen cases with a limit of 5 s: when each waits its limit on the
  // pipe a daemon holds, the run takes 75 s or more.
  EXPECT_LT(took, 40.0) << "seconds";
}

TEST(EngineToolTest, StopEndsTheDaemonOfTheCaseItInterrupts) {
  EscapingEngine engine;
  ASSERT_EQ("left running", engine.host.ReadErrorLine(20000)) << engine.host.Err();
  engine.host.RequestStop();
  EXPECT_NE(-1, engine.host.Wait(10000)) << "no end after a stop request";
  EXPECT_TRUE(engine.host.ReadErrorToEnd(5000)) << "its standard error stays open after its end";
  EXPECT_EQ(0, engine.KillLeftRunning()) << "processes the engine left are still running";
}

#else

TEST(EngineToolTest, DaemonsEndWithTheirCaseAndHoldNothingUp) {
  GTEST_SKIP() << "needs Linux (other systems give no way to find a daemon that left the "
                  "engine's process group) and python3";
}

#endif

}  // namespace
