// The sections of qalnet-bench. Each measures one repetition with `Run...`
// (recording its figures, see BenchHarness.h) and adds its part of the table
// with `Table...` once all repetitions are done.
#ifndef QALNET_BENCH_SECTIONS_H
#define QALNET_BENCH_SECTIONS_H

#include "BenchHarness.h"

namespace qalnet_bench {

/// 1. Small round trips: module, plain sockets (blocking and spinning),
/// ZeroMQ, and the module and plain sockets on one processor; with section 4
/// also the module traced.
void RunRoundTrips(const Plan& plan);
void TableRoundTrips(const Plan& plan, Table& table);

/// 2. Large replies of each size in the plan.
void RunTransfers(const Plan& plan);
void TableTransfers(const Plan& plan, Table& table);

/// 3. Setup: Connect until the client is connected.
void RunSetups(const Plan& plan);
void TableSetups(const Plan& plan, Table& table);

/// 4. Tracing: its cost on and off (the traced round trips run in section 1).
void RunTraceOff(const Plan& plan);
void TableTrace(const Plan& plan, Table& table);

/// 5. Peak memory of a fresh server and client for one reply.
void RunMemory(const Plan& plan);
void TableMemory(const Plan& plan, Table& table);

/// 6. Requests of 64 KiB to 16 MiB echoed by qalnet-host and by raw echo
/// servers.
void RunEchoes(const Plan& plan);
void TableEchoes(const Plan& plan, Table& table);

/// 7. The CPU time of a module server's wait for a late request, with the
/// spin and without it.
void RunIdle(const Plan& plan);
void TableIdle(const Plan& plan, Table& table);

/// 8. The built tools: qalnet-host's CPU time while idle, qalnet-client's
/// round trips against the module's client, and a large request from its
/// standard input against a plain program.
void RunTools(const Plan& plan);
void TableTools(const Plan& plan, Table& table);

}  // namespace qalnet_bench

#endif  // QALNET_BENCH_SECTIONS_H
