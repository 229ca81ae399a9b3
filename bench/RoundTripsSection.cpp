// Section 1: small round trips through the module, plain sockets and ZeroMQ,
// and (for section 4) through the module with every channel traced.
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

// The round trips of one variant in one repetition, gathered over its slices.
struct RoundTrips {
  double totalNs = 0;
  std::vector<double> latencies;  // ns
  double served = 0;              // requests answered, warm-up included
  double traceLines = 0;
  double traceBytes = 0;
};

// The latency percentiles recorded, by the end of their figure's key.
const std::pair<const char*, double> kPercentiles[] = {
    {".p50", 0.50}, {".p90", 0.90}, {".p99", 0.99}, {".p999", 0.999}};

// Adds a peer's "ok TOTAL_NS LATENCY..." line for `count` timed round trips.
void AddSlice(RoundTrips& trips, const std::string& output, long count, const char* what) {
  const std::vector<double> values = Parse(output, static_cast<std::size_t>(count) + 1, what);
  trips.totalNs += values[0];
  trips.latencies.insert(trips.latencies.end(), values.begin() + 1, values.end());
}

void RecordRoundTrips(const std::string& key, RoundTrips& trips) {
  if (trips.latencies.empty()) return;
  Record(key + ".rate", static_cast<double>(trips.latencies.size()) * 1e9 / trips.totalNs);
  for (const auto& [name, q] : kPercentiles)
    Record(key + name, Quantile(trips.latencies, q) / 1000);
  if (trips.traceLines > 0) {
    Record(key + ".lines", trips.traceLines / trips.served);
    Record(key + ".bytes", trips.traceBytes / trips.served);
  }
}

void RoundTripsModule(const Plan& plan, bool trace, RoundTrips& trips) {
  TempDir folder;
  const std::string traceFile = folder.File("trace.txt");
  if (trace) ZURQALNETClientTrace::Configure("all", traceFile.c_str());
  const OZMUnicodeString reply(MakeReply(kSmallReplySize).c_str());
  const long count = plan.roundTrips / plan.slices;
  long served = 0;
  Child child;
  {
    ModuleServer server;
    child = Spawn(
        {"rt-module", folder.File(kPortName), std::to_string(count), std::to_string(plan.warmup)});
    Watchdog watchdog(plan.watchdogSeconds);
    server.Connect(folder);
    served = server.Serve(reply);
  }
  ZURQALNETClientTrace::Configure(nullptr, nullptr);
  const char* what = trace ? "round trips, module traced" : "round trips, module";
  AddSlice(trips, Finish(child, what), count, what);
  if (served != count + plan.warmup) Fail(std::string(what) + ": requests lost");
  trips.served += static_cast<double>(served);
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

void RoundTripsPlain(const Plan& plan, RoundTrips& trips) {
  std::uint16_t port = 0;
  const int listener = PlainListen(&port);
  if (listener < 0) Fail("listen failed");
  const long count = plan.roundTrips / plan.slices;
  Child child =
      Spawn({"rt-plain", std::to_string(port), std::to_string(count), std::to_string(plan.warmup)});
  long served = 0;
  {
    Watchdog watchdog(plan.watchdogSeconds);
    served = ServePlain(listener, MakeReply(kSmallReplySize));
  }
  ::close(listener);
  AddSlice(trips, Finish(child, "round trips, plain"), count, "round trips, plain");
  if (served != count + plan.warmup) Fail("round trips, plain: requests lost");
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
  Child child = Spawn({"rt-zmq", endpoint, std::to_string(count), std::to_string(plan.warmup)});
  const std::string reply = MakeReply(kSmallReplySize);
  char request[1024];
  {
    Watchdog watchdog(plan.watchdogSeconds);
    for (long i = 0; i < count + plan.warmup; ++i) {
      const int n = zmq_recv(socket, request, sizeof request, 0);
      if (n < 0 || !EndsWith(std::string(request, static_cast<std::size_t>(n)), kRequestEnd))
        Fail("ZeroMQ: no request");
      if (zmq_send(socket, reply.data(), reply.size(), 0) < 0) Fail("ZeroMQ: send failed");
    }
  }
  AddSlice(trips, Finish(child, "round trips, ZeroMQ"), count, "round trips, ZeroMQ");
  zmq_close(socket);
  zmq_ctx_term(context);
}
#endif

}  // namespace

void RunRoundTrips(const Plan& plan) {
  std::map<std::string, RoundTrips> trips;
  for (int slice = 0; slice < plan.slices; ++slice) {
    RoundTripsModule(plan, false, trips["rt.module"]);
    RoundTripsPlain(plan, trips["rt.plain"]);
#if QALNET_BENCH_HAVE_ZMQ
    RoundTripsZmq(plan, trips["rt.zmq"]);
#endif
    if (plan.Has('4')) RoundTripsModule(plan, true, trips["rt.traced"]);
  }
  for (auto& [key, gathered] : trips) RecordRoundTrips(key, gathered);
}

void TableRoundTrips(const Plan& plan, Table& table) {
  table.Section(
      "1. Small round trips: 100-byte request, 200-byte reply, client in another process");
  const char* names[][2] = {{"rt.module", "module (server socket from the factory, client)"},
                            {"rt.plain", "plain POSIX sockets, TCP_NODELAY"},
                            {"rt.zmq", "ZeroMQ REQ/REP over tcp://127.0.0.1"}};
  for (const auto& name : names) {
    const std::string key = name[0];
    table.Figure(key + ".rate", name[1], "rt/s", 0);
    table.Figure(key + ".p50", "  p50 latency", "us", 1);
    table.Figure(key + ".p90", "  p90 latency", "us", 1);
    table.Figure(key + ".p99", "  p99 latency", "us", 1);
    table.Figure(key + ".p999", "  p99.9 latency", "us", 1);
  }
  table.Row("module / plain (round trips per second)", "x",
            Ratio("rt.module.rate", "rt.plain.rate"), 2, ">= 0.95");
  table.Row("module / ZeroMQ (round trips per second)", "x", Ratio("rt.module.rate", "rt.zmq.rate"),
            2, ">= 2.00");
  if (plan.Has('1') && Values("rt.zmq.rate").empty())
    table.Note("ZeroMQ: not built (libzmq3-dev missing)");
}

}  // namespace qalnet_bench
