// Section 2: large replies of 1 KiB to 16 MiB, the module's client against
// plain clients receiving in 500-byte and 64 KiB pieces.
#include <unistd.h>

#include <map>

#include "BenchSections.h"

namespace qalnet_bench {

namespace {

// The replies of each size, built once.
const OZMUnicodeString& ModuleReply(std::size_t size) {
  // An empty entry marks a size not built yet. std::map never moves its elements, so references
  // handed out earlier stay valid when another size is added.
  static std::map<std::size_t, OZMUnicodeString> replies;
  OZMUnicodeString& reply = replies[size];
  if (reply.IsEmpty()) BuildReply(size, reply);
  return reply;
}

const std::string& PlainReply(std::size_t size) {
  static std::map<std::size_t, std::string> replies;
  std::string& reply = replies[size];
  if (reply.empty()) reply = MakeReply(size);
  return reply;
}

// `result` holds the peer's two medians in nanoseconds: first byte to end, then request to end.
// Bytes per ns times 1e3 is MB/s, so 65536 bytes in 32768 ns give 2000; the total is stored in ms.
void RecordTransfer(const std::string& key, std::size_t size, const std::vector<double>& result) {
  Record(key + ".mbps", static_cast<double>(size) * 1e3 / result[0]);
  Record(key + ".total", result[1] / 1e6);
}

void TransfersModule(const Plan& plan, std::size_t size, long count, long warmup) {
  TempDir folder;
  // Built before the peer starts, so that making a large reply doesn't use up the peer's limited
  // wait for the port file.
  const OZMUnicodeString& reply = ModuleReply(size);
  Child child;
  {
    // This scope ends the server and the watchdog before the peer's result is collected; `folder`
    // outlives both, as the peer finds the port file in it.
    ModuleServer server;
    child = Spawn({"big-module", folder.File(kPortName), std::to_string(size),
                   std::to_string(count), std::to_string(warmup)});
    Watchdog watchdog(plan.watchdogSeconds);
    server.Connect(folder);
    // The peer sends its warmup requests over the same connection as the timed ones, so both must
    // be counted here.
    if (server.Serve(reply) != count + warmup) Fail("large replies, module: requests lost");
  }
  RecordTransfer("big.module." + SizeName(size), size,
                 Parse(Finish(child, "large replies, module"), 2, "large replies, module"));
}

void TransfersPlain(const Plan& plan, std::size_t size, long count, long warmup,
                    std::size_t piece) {
  std::uint16_t port = 0;
  // Listening comes before the spawn because the peer gets the port as an argument and connects
  // without waiting or retrying.
  const int listener = PlainListen(&port);
  if (listener < 0) Fail("listen failed");
  Child child = Spawn({"big-plain", std::to_string(port), std::to_string(size),
                       std::to_string(count), std::to_string(warmup), std::to_string(piece)});
  {
    Watchdog watchdog(plan.watchdogSeconds);
    if (ServePlain(listener, PlainReply(size)) != count + warmup)
      Fail("large replies, plain: requests lost");
  }
  ::close(listener);
  // The key carries the piece in bytes, so 64 * KiB becomes "big.plain65536."; TableTransfers
  // spells out the same prefixes.
  RecordTransfer("big.plain" + std::to_string(piece) + "." + SizeName(size), size,
                 Parse(Finish(child, "large replies, plain"), 2, "large replies, plain"));
}

}  // namespace

void RunTransfers(const Plan& plan) {
  for (const Plan::Transfers& t : plan.transfers) {
    TransfersModule(plan, t.size, t.count, t.warmup);
    // A changed piece size here needs the matching key changed in TableTransfers.
    TransfersPlain(plan, t.size, t.count, t.warmup, 500);
    TransfersPlain(plan, t.size, t.count, t.warmup, 64 * KiB);
  }
}

void TableTransfers(const Plan& plan, Table& table) {
  table.Section(
      "2. Large replies: receive time from the reply's first byte to its end, MB/s (10^6 B/s)");
  for (const Plan::Transfers& t : plan.transfers) {
    const std::size_t size = t.size;
    const std::string s = SizeName(size);
    table.Row(s + ": module (500-byte pieces, read-ahead)", "MB/s",
              Values("big.module." + s + ".mbps"), 0);
    table.Row(s + ": plain, 500-byte recv, linear search", "MB/s",
              Values("big.plain500." + s + ".mbps"), 0);
    table.Row(s + ": plain, 64 KiB recv (ceiling)", "MB/s", Values("big.plain65536." + s + ".mbps"),
              0);
    // The target applies from 64 KiB up; smaller sizes show their ratio without one.
    table.Row(s + ": module / plain 500", "x",
              Ratio("big.module." + s + ".mbps", "big.plain500." + s + ".mbps"), 2,
              size >= 64 * KiB ? ">= 2.50" : "");
    table.Row(s + ": module / plain 64 KiB", "x",
              Ratio("big.module." + s + ".mbps", "big.plain65536." + s + ".mbps"), 2);
  }
  table.Note("time per byte relative to 64 KiB (1.00: cost grows linearly with the size)");
  // Rates are divided base first, which turns them into time per byte: 2000 MB/s at 64 KiB and
  // 1600 at 16 MiB give 1.25, within the 1.30 limit. The rows need a 64 KiB transfer to have been
  // recorded.
  const std::string base = SizeName(64 * KiB);
  for (const Plan::Transfers& t : plan.transfers) {
    const std::size_t size = t.size;
    if (size <= 64 * KiB) continue;
    const std::string s = SizeName(size);
    table.Row(s + ": module", "x",
              Ratio("big.module." + base + ".mbps", "big.module." + s + ".mbps"), 2,
              size == 16 * MiB ? "<= 1.30" : "");
    table.Row(s + ": plain 500", "x",
              Ratio("big.plain500." + base + ".mbps", "big.plain500." + s + ".mbps"), 2);
    table.Row(s + ": plain 64 KiB", "x",
              Ratio("big.plain65536." + base + ".mbps", "big.plain65536." + s + ".mbps"), 2);
  }
  // These keys are fixed text, not built from the plan, so they depend on a 16 MiB transfer and on
  // SizeName's exact spelling.
  table.Row("16 MiB, module: request to complete reply", "ms", Values("big.module.16 MiB.total"),
            1);
  table.Row("16 MiB, plain 64 KiB: request to complete reply", "ms",
            Values("big.plain65536.16 MiB.total"), 1);
}

}  // namespace qalnet_bench
