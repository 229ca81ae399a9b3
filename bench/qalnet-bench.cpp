// qalnet-bench: measures the module against its references on the same work
// and prints one table.
//
// Each benchmark's server runs in this process and its client in a peer
// process (qalnet-bench-peer, started with fork and exec); the memory
// benchmark starts a fresh peer for both ends. The variants of a benchmark
// take turns within each repetition (A B C, A B C, ...), so that drift of the
// machine hits all of them alike; the table gives the median, minimum and
// maximum over the repetitions, and ratios are taken within a repetition.
// This process and its peers are kept on two processors of their own.
// Everything talks over 127.0.0.1 on system-assigned ports, and every
// measurement is bounded by a watchdog. The harness is BenchHarness.h, each
// section has a source of its own (BenchSections.h).
//
//   qalnet-bench [--reps N] [--smoke] [--sections 12345] [--no-pin]
//
// --smoke runs each benchmark once with tiny counts and checks only that
// everything works; exit status 1 on any failure. --sections picks the
// benchmarks (4 needs the round trips of 1 and runs them too); --no-pin lets
// the scheduler place the processes.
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

void PrintTable(const Plan& plan) {
  Table table(!plan.smoke);
  TableRoundTrips(plan, table);
  TableTransfers(plan, table);
  TableSetups(plan, table);
  TableTrace(plan, table);
  TableMemory(plan, table);
  table.Print();
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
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
    } else {
      std::fprintf(stderr,
                   "usage: qalnet-bench [--reps N (at least 3)] [--smoke] [--sections 12345]\n");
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
    plan.watchdogSeconds = 30;
  } else if (plan.reps < 3) {
    std::fprintf(stderr, "qalnet-bench: --reps must be at least 3\n");
    return 2;
  }

  SetPeerPath(QALNET_BENCH_PEER);
  ::signal(SIGPIPE, SIG_IGN);
  InstallWatchdogHandler();
  // The measured processes trace only where a benchmark asks for it.
  ::unsetenv("QALNET_TRACE");
  ::unsetenv("QALNET_TRACE_FILE");
  ZURQALNETClientTrace::Configure(nullptr, nullptr);
  if (!plan.noPin) PinProcessors();

  std::printf("qalnet benchmarks%s: %d repetition%s, variants interleaved within each; %s\n",
              plan.smoke ? " (smoke run: tiny counts, no targets)" : "", plan.reps,
              plan.reps == 1 ? "" : "s", MachineLine().c_str());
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
    }
  } catch (const std::exception& failure) {
    KillChildren();
    std::fprintf(stderr, "qalnet-bench: FAILED: %s\n", failure.what());
    return 1;
  }
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  PrintTable(plan);
  return 0;
}
