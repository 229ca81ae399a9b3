// Section 1: small round trips through the module, plain sockets (blocking,
// and spinning before they block: the limit of a spin) and ZeroMQ; the module
// and plain sockets once more with both processes on one processor; and (for
// section 4) the module with every channel traced. Each variant's figures
// include the CPU time of both processes per 10,000 round trips.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#if QALNET_BENCH_HAVE_ZMQ
#include <zmq.h>
#endif

#include "BenchSections.h"
#include "ZURQALNETClientTrace.h"

namespace qalnet_bench {

namespace {

// How long a plain spinning end polls before it blocks, in microseconds:
// above a quick round trip, so that it is the limit of what a spin can give.
constexpr long kPlainSpinUs = 100;

// The round trips of one variant in one repetition, gathered over its slices.
struct RoundTrips {
  double totalNs = 0;
  std::vector<double> latencies;  // ns
  double served = 0;              // requests answered, warm-up included
  double cpuSeconds = 0;          // of both processes
  double traceLines = 0;
  double traceBytes = 0;
};

// The latency percentiles recorded, by the end of their figure's key.
const std::pair<const char*, double> kPercentiles[] = {
    {".p50", 0.50}, {".p90", 0.90}, {".p99", 0.99}, {".p999", 0.999}};

// The variants, by key, as the table names them.
const char* const kVariants[][2] = {
    {"rt.module", "module <-> module (server from the factory, client)"},
    {"rt.mixed", "module server <-> plain blocking client"},
    {"rt.plain", "plain blocking <-> plain blocking, TCP_NODELAY"},
    {"rt.spin", "plain spinning <-> plain spinning (the limit)"},
    {"rt.zmq", "ZeroMQ REQ/REP over tcp://127.0.0.1"},
    {"rt.one.module", "module <-> module"},
    {"rt.one.plain", "plain blocking <-> plain blocking"}};

// Adds a client's "ok TOTAL_NS LATENCY..." line for the timed round trips of
// a slice, the `served` requests of the slice and `cpuSeconds` of both ends;
// fails when requests were lost.
void AddSlice(const Plan& plan, RoundTrips& trips, const std::string& output, long served,
              double cpuSeconds, const char* what) {
  const long count = plan.roundTrips / plan.slices;
  if (served != count + plan.warmup) Fail(std::string(what) + ": requests lost");
  const std::vector<double> values = Parse(output, static_cast<std::size_t>(count) + 1, what);
  trips.totalNs += values[0];
  trips.latencies.insert(trips.latencies.end(), values.begin() + 1, values.end());
  trips.served += static_cast<double>(served);
  trips.cpuSeconds += cpuSeconds;
}

void RecordRoundTrips(const std::string& key, RoundTrips& trips) {
  if (trips.latencies.empty()) return;
  Record(key + ".rate", static_cast<double>(trips.latencies.size()) * 1e9 / trips.totalNs);
  for (const auto& [name, q] : kPercentiles)
    Record(key + name, Quantile(trips.latencies, q) / 1000);
  Record(key + ".cpu", trips.cpuSeconds / trips.served * 10000);
  if (trips.traceLines > 0) {
    Record(key + ".lines", trips.traceLines / trips.served);
    Record(key + ".bytes", trips.traceBytes / trips.served);
  }
}

std::vector<std::string> Counts(const Plan& plan) {
  return {std::to_string(plan.roundTrips / plan.slices), std::to_string(plan.warmup)};
}

// The module's server in this process; its client the module's (`plainClient`
// false) or a plain blocking one.
void RoundTripsModule(const Plan& plan, bool trace, bool plainClient, RoundTrips& trips) {
  TempDir folder;
  const std::string traceFile = folder.File("trace.txt");
  if (trace) ZURQALNETClientTrace::Configure("all", traceFile.c_str());
  const OZMUnicodeString reply(MakeReply(kSmallReplySize).c_str());
  std::vector<std::string> args = {plainClient ? "rt-plain" : "rt-module", folder.File(kPortName)};
  for (const std::string& number : Counts(plan)) args.push_back(number);
  if (plainClient) args.push_back("0");
  long served = 0;
  double serverCpu = 0;
  Child child;
  {
    ModuleServer server;
    child = Spawn(args);
    Watchdog watchdog(plan.watchdogSeconds);
    const double before = CpuSeconds();
    server.Connect(folder);
    served = server.Serve(reply);
    serverCpu = CpuSeconds() - before;
  }
  ZURQALNETClientTrace::Configure(nullptr, nullptr);
  const char* what = trace         ? "round trips, module traced"
                     : plainClient ? "round trips, module server, plain client"
                                   : "round trips, module";
  const std::string output = Finish(child, what);
  AddSlice(plan, trips, output, served, child.cpuSeconds + serverCpu, what);
  if (trace) {
    std::ifstream file(traceFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const double lines = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    if (lines == 0) Fail("tracing on wrote no trace");
    trips.traceLines += lines;
    trips.traceBytes += static_cast<double>(text.size());
  }
}

// Plain sockets at both ends, the server in this process; both ends spin for
// `spinUs` before each blocking recv (0: none).
void RoundTripsPlain(const Plan& plan, long spinUs, RoundTrips& trips) {
  std::uint16_t port = 0;
  const int listener = PlainListen(&port);
  if (listener < 0) Fail("listen failed");
  std::vector<std::string> args = {"rt-plain", std::to_string(port)};
  for (const std::string& number : Counts(plan)) args.push_back(number);
  args.push_back(std::to_string(spinUs));
  Child child = Spawn(args);
  long served = 0;
  double serverCpu = 0;
  {
    Watchdog watchdog(plan.watchdogSeconds);
    const double before = CpuSeconds();
    served = ServePlain(listener, MakeReply(kSmallReplySize), std::int64_t{spinUs} * 1000);
    serverCpu = CpuSeconds() - before;
  }
  ::close(listener);
  const char* what = spinUs > 0 ? "round trips, plain spinning" : "round trips, plain";
  const std::string output = Finish(child, what);
  AddSlice(plan, trips, output, served, child.cpuSeconds + serverCpu, what);
}

// Both ends in processes of their own that may run on one processor only,
// the same one: the module's or plain blocking ones.
void RoundTripsOneProcessor(const Plan& plan, bool module, RoundTrips& trips) {
  TempDir folder;
  const std::string portFile = folder.File(kPortName);
  std::vector<std::string> args = {module ? "rt-module" : "rt-plain", portFile};
  for (const std::string& number : Counts(plan)) args.push_back(number);
  if (!module) args.push_back("0");
  const char* what =
      module ? "round trips on one processor, module" : "round trips on one processor, plain";
  Watchdog watchdog(plan.watchdogSeconds);
  Child server = module ? SpawnPeer({"rt-serve-module", folder.Path()}, Placement::kOneProcessor)
                        : SpawnPeer({"rt-serve-plain", portFile, "0"}, Placement::kOneProcessor);
  Child client = SpawnPeer(args, Placement::kOneProcessor);
  const std::string output = Finish(client, what);
  const long served = static_cast<long>(Parse(Finish(server, what), 1, what)[0]);
  AddSlice(plan, trips, output, served, client.cpuSeconds + server.cpuSeconds, what);
}

#if QALNET_BENCH_HAVE_ZMQ
void RoundTripsZmq(const Plan& plan, RoundTrips& trips) {
  void* context = zmq_ctx_new();
  void* socket = zmq_socket(context, ZMQ_REP);
  const int timeoutMs = 30000;
  const int linger = 0;
  zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
  zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
  if (zmq_bind(socket, "tcp://127.0.0.1:*") != 0) Fail("zmq_bind failed");
  char endpoint[256];
  std::size_t length = sizeof endpoint;
  zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &length);
  const long count = plan.roundTrips / plan.slices;
  std::vector<std::string> args = {"rt-zmq", endpoint};
  for (const std::string& number : Counts(plan)) args.push_back(number);
  Child child = Spawn(args);
  const std::string reply = MakeReply(kSmallReplySize);
  char request[1024];
  double serverCpu = 0;
  {
    Watchdog watchdog(plan.watchdogSeconds);
    // The process's time: ZeroMQ's own thread does part of the work.
    const double before = CpuSeconds();
    for (long i = 0; i < count + plan.warmup; ++i) {
      const int n = zmq_recv(socket, request, sizeof request, 0);
      if (n < 0 || !EndsWith(std::string(request, static_cast<std::size_t>(n)), kRequestEnd))
        Fail("ZeroMQ: no request");
      if (zmq_send(socket, reply.data(), reply.size(), 0) < 0) Fail("ZeroMQ: send failed");
    }
    serverCpu = CpuSeconds() - before;
  }
  const std::string output = Finish(child, "round trips, ZeroMQ");
  AddSlice(plan, trips, output, count + plan.warmup, child.cpuSeconds + serverCpu,
           "round trips, ZeroMQ");
  zmq_close(socket);
  zmq_ctx_term(context);
}
#endif

void Figures(Table& table, const std::string& key, const std::string& label,
             const std::string& p50Target = "") {
  table.Figure(key + ".rate", label, "rt/s", 0);
  table.Figure(key + ".p50", "  p50 latency", "us", 1, p50Target);
  table.Figure(key + ".p90", "  p90 latency", "us", 1);
  table.Figure(key + ".p99", "  p99 latency", "us", 1);
  table.Figure(key + ".p999", "  p99.9 latency", "us", 1);
  table.Figure(key + ".cpu", "  CPU of both per 10,000 round trips", "s", 3);
}

}  // namespace

void RunRoundTrips(const Plan& plan) {
  std::map<std::string, RoundTrips> trips;
  for (int slice = 0; slice < plan.slices; ++slice) {
    RoundTripsModule(plan, false, false, trips["rt.module"]);
    RoundTripsModule(plan, false, true, trips["rt.mixed"]);
    RoundTripsPlain(plan, 0, trips["rt.plain"]);
    RoundTripsPlain(plan, kPlainSpinUs, trips["rt.spin"]);
#if QALNET_BENCH_HAVE_ZMQ
    RoundTripsZmq(plan, trips["rt.zmq"]);
#endif
    RoundTripsOneProcessor(plan, true, trips["rt.one.module"]);
    RoundTripsOneProcessor(plan, false, trips["rt.one.plain"]);
    if (plan.Has('4')) RoundTripsModule(plan, true, false, trips["rt.traced"]);
  }
  for (auto& [key, gathered] : trips) RecordRoundTrips(key, gathered);
}

void TableRoundTrips(const Plan& plan, Table& table) {
  table.Section(
      "1. Small round trips: 100-byte request, 200-byte reply, client in another process");
  for (const auto& variant : kVariants) {
    const std::string key = variant[0];
    if (key == "rt.one.module")
      table.Note("both processes on processor " + std::to_string(OneProcessor()) +
                 " only (the module does not spin there):");
    Figures(table, key, variant[1], key == "rt.module" ? "<= 15.0" : "");
  }
  table.Note("spinning: recv(MSG_DONTWAIT) for up to " + std::to_string(kPlainSpinUs) +
             " us before each blocking recv");
  table.Row("module / plain blocking (round trips per second)", "x",
            Ratio("rt.module.rate", "rt.plain.rate"), 2, ">= 3.00");
  table.Row("module / plain spinning", "x", Ratio("rt.module.rate", "rt.spin.rate"), 2, ">= 0.80");
  table.Row("module server, plain client / plain blocking", "x",
            Ratio("rt.mixed.rate", "rt.plain.rate"), 2, ">= 1.80");
  table.Row("module / ZeroMQ", "x", Ratio("rt.module.rate", "rt.zmq.rate"), 2, ">= 2.00");
  table.Row("one processor: module / plain blocking", "x",
            Ratio("rt.one.module.rate", "rt.one.plain.rate"), 2, ">= 0.95");
  if (plan.Has('1') && Values("rt.zmq.rate").empty())
    table.Note("ZeroMQ: not built (libzmq3-dev missing)");
}

}  // namespace qalnet_bench
