// Section 4: what tracing costs. The traced round trips run with section 1;
// here the cost of the trace statements while tracing is off.
#include "BenchSections.h"
#include "ZURQALNETClientTrace.h"

namespace qalnet_bench {

// What the trace statements of one round trip cost while tracing is off: the
// server's Read and Write open a step each and make about 18 insertions.
void RunTraceOff(const Plan& plan) {
  static char name[] = "QALNETBenchOff";
  static char destination[] = "STDOUT";
  static ZURQALNETClientTrace channel(name, name, destination, 1024, OZMTraMode_Default);
  ZURQALNETClientTrace::Configure(nullptr, nullptr);
  const long rounds = plan.smoke ? 1000 : 2000000;
  const std::int64_t start = NowNs();
  for (long i = 0; i < rounds; ++i) {
    for (int side = 0; side < 2; ++side) {
      ZURQALNETClientTraceStep step(&channel, "ZURQALNETSocket::Read");
      ZURQALNETClientTrace& trace = step.Trace();
      trace << " >>> Before : Socket Counter = " << static_cast<std::int32_t>(i) << "\n";
      trace << " >>> After : Socket Counter = " << static_cast<std::int32_t>(i) << "\n";
      trace << ZURQALNETClientTrace_returns << static_cast<long>(0) << ZURQALNETClientTrace_nl;
    }
  }
  Record("trace.off.ns", static_cast<double>(NowNs() - start) / static_cast<double>(rounds));
}

void TableTrace(const Plan&, Table& table) {
  table.Section("4. Trace: small round trips, module server tracing all channels into a file");
  table.Row("tracing off (the module row of 1)", "rt/s", Values("rt.module.rate"), 0);
  table.Row("tracing on", "rt/s", Values("rt.traced.rate"), 0);
  table.Row("  p50 latency", "us", Values("rt.traced.p50"), 1);
  table.Row("  p99 latency", "us", Values("rt.traced.p99"), 1);
  table.Row("on / off (round trips per second)", "x", Ratio("rt.traced.rate", "rt.module.rate"), 2);
  table.Row("cost of tracing on, per round trip", "us",
            Paired("rt.traced.rate", "rt.module.rate",
                   [](double on, double off) { return 1e6 / on - 1e6 / off; }),
            1);
  table.Row("trace lines per round trip", "lines", Values("rt.traced.lines"), 1);
  table.Row("trace bytes per round trip", "bytes", Values("rt.traced.bytes"), 0);
  table.Row("trace statements of one round trip, tracing off", "ns", Values("trace.off.ns"), 1);
  table.Row("  as a share of a module round trip", "%",
            Paired("trace.off.ns", "rt.module.rate",
                   [](double ns, double rate) { return ns * rate / 1e9 * 100; }),
            3);
}

}  // namespace qalnet_bench
