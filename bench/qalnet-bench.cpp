// qalnet-bench: measures the module against its references on the same work
// and prints one table.
//
// Each benchmark's server runs in this process and its client in a peer
// process (qalnet-bench-peer, started with fork and exec); the memory
// benchmark, the round trips on one processor and the idle wait start fresh
// peers for their servers too (a process finds its spin ceiling once, from
// its environment and its processors). The variants of a benchmark take
// turns within each repetition (A B C, A B C, ...), so that drift of the
// machine hits all of them alike; the table gives the median, minimum and
// maximum over the repetitions, and ratios are taken within a repetition.
// This process and its peers are kept on two processors each, apart, so that
// each may spin before it blocks; the round trips on one processor put both
// of their processes on the run's second processor (its first when it has one).
// Everything talks over 127.0.0.1 on system-assigned ports, and every
// measurement is bounded by a watchdog. The harness is BenchHarness.h, each
// section has a source of its own (BenchSections.h).
//
//   qalnet-bench [--reps N] [--smoke] [--sections 12345678] [--no-pin]
//                [--cores N] [--csv PATH]
//
// --smoke runs each benchmark once with tiny counts and checks only that
// everything works; exit status 1 on any failure. --sections picks the
// benchmarks (4 needs the round trips of 1 and runs them too); --no-pin lets
// the scheduler place the processes; --cores N runs everything on N
// processors shared by all processes, as a machine with N sees it; --csv
// writes the table to PATH as CSV too.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "BenchSections.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETConnectionFactory.h"

using namespace qalnet_bench;

namespace {

Table PrintTable(const Plan& plan) {
  Table table(!plan.smoke);
  TableRoundTrips(plan, table);
  TableTransfers(plan, table);
  TableSetups(plan, table);
  TableTrace(plan, table);
  TableMemory(plan, table);
  TableEchoes(plan, table);
  TableIdle(plan, table);
  TableTools(plan, table);
  table.Print();
  return table;
}

const char kUsage[] =
    "usage: qalnet-bench [--reps N (at least 3)] [--smoke] [--sections 12345678] [--no-pin]\n"
    "                    [--cores N] [--csv PATH]\n";

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  std::string csvPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      plan.smoke = true;
    } else if (arg == "--reps" && i + 1 < argc) {
      plan.reps = std::atoi(argv[++i]);
    } else if (arg == "--no-pin") {
      plan.noPin = true;
    } else if (arg == "--sections" && i + 1 < argc) {
      plan.sections = argv[++i];
    } else if (arg == "--cores" && i + 1 < argc) {
      plan.cores = std::atoi(argv[++i]);
      if (plan.cores < 1) {
        std::fprintf(stderr, "qalnet-bench: --cores takes a number of at least 1\n%s", kUsage);
        return 2;
      }
    } else if (arg == "--csv" && i + 1 < argc) {
      csvPath = argv[++i];
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (plan.smoke) {
    plan.reps = 1;
    plan.roundTrips = 200;
    plan.slices = 1;
    plan.warmup = 20;
    plan.transfers = {{KiB, 3, 1}, {64 * KiB, 3, 1}, {MiB, 2, 1}, {16 * MiB, 1, 1}};
    plan.setups = 5;
    plan.memorySizes = {KiB, 16 * MiB};
    plan.echoes = {{64 * KiB, 3, 1}, {MiB, 2, 1}, {16 * MiB, 1, 1}};
    plan.toolRoundTrips = 200;
    plan.toolRequestSize = MiB;
    plan.watchdogSeconds = 30;
  } else if (plan.reps < 3) {
    std::fprintf(stderr, "qalnet-bench: --reps must be at least 3\n");
    return 2;
  }

  SetPeerPath(QALNET_BENCH_PEER);
  SetToolPaths(QALNET_BENCH_HOST, QALNET_BENCH_CLIENT);
  ::signal(SIGPIPE, SIG_IGN);
  InstallWatchdogHandler();
  // The measured processes trace only where a benchmark asks for it.
  ::unsetenv("QALNET_TRACE");
  ::unsetenv("QALNET_TRACE_FILE");
  ZURQALNETClientTrace::Configure(nullptr, nullptr);
  std::string machine = MachineLine();
  if (plan.cores > 0) {
    const std::string cpus = LimitProcessors(plan.cores);
    if (cpus.empty()) {
      std::fprintf(stderr, "qalnet-bench: cannot limit the run to %d processors\n", plan.cores);
      return 2;
    }
    machine += "; limited to " + std::to_string(plan.cores) + " of them (" + cpus +
               "), shared by all processes";
  }
  NoteRunProcessors();
  if (plan.cores == 0 && !plan.noPin) {
    const std::string pinned = PinProcessors();
    if (!pinned.empty()) machine += "; " + pinned;
  }

  std::printf("qalnet benchmarks%s: %d repetition%s, variants interleaved within each; %s\n",
              plan.smoke ? " (smoke run: tiny counts, no targets)" : "", plan.reps,
              plan.reps == 1 ? "" : "s", machine.c_str());
  std::printf(
      "median, min and max over the repetitions; a ratio is taken within each repetition\n");
  std::fflush(stdout);

  try {
    for (int rep = 0; rep < plan.reps; ++rep) {
      std::fprintf(stderr, "repetition %d of %d\n", rep + 1, plan.reps);
      if (plan.Has('1') || plan.Has('4')) RunRoundTrips(plan);
      if (plan.Has('2')) RunTransfers(plan);
      if (plan.Has('3')) RunSetups(plan);
      if (plan.Has('4')) RunTraceOff(plan);
      if (plan.Has('5')) RunMemory(plan);
      if (plan.Has('6')) RunEchoes(plan);
      if (plan.Has('7')) RunIdle(plan);
      if (plan.Has('8')) RunTools(plan);
    }
  } catch (const std::exception& failure) {
    KillChildren();
    std::fprintf(stderr, "qalnet-bench: FAILED: %s\n", failure.what());
    return 1;
  }
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  const Table table = PrintTable(plan);
  if (!csvPath.empty() && !table.WriteCsv(csvPath, "qalnet benchmarks: " + machine)) {
    std::fprintf(stderr, "qalnet-bench: cannot write %s\n", csvPath.c_str());
    return 1;
  }
  return 0;
}
