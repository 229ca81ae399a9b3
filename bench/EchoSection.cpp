// Section 6: requests of 64 KiB to 16 MiB echoed back. The module's server is
// qalnet-host itself, the references are raw echo servers receiving in
// 500-byte and 64 KiB pieces; all three are separate processes answering the
// same plain client, so that the server is what differs.
#include "BenchSections.h"

namespace qalnet_bench {

namespace {

// `key` picks the server program in Echo and becomes part of the names under which figures are
// recorded and looked up; `label` is only printed.
struct Server {
  const char* key;
  const char* label;
};

// Any key but "host" must be five letters followed by a number: Echo passes on what comes after
// the fifth character, so "plain500" starts the peer with "500".
const Server kServers[] = {{"host", "module (qalnet-host)"},
                           {"plain500", "raw echo, 500-byte recv"},
                           {"plain65536", "raw echo, 64 KiB recv"}};

// Starts one server, has one client process time the echoes, and records the two numbers that
// client prints.
void Echo(const Plan& plan, const Server& server, const Plan::Transfers& echo) {
  const std::string key = server.key;
  const std::string what = "echo, " + key;
  TempDir folder;
  Watchdog watchdog(plan.watchdogSeconds);
  // The server runs on this process's processor, its client on the peers'.
  Child child =
      key == "host"
          ? SpawnProgram(HostPath(),
                         {"--range", "0", "0", "--folder", folder.Path(), "--port-file", kPortName,
                          "--requests", std::to_string(echo.count + echo.warmup)},
                         Placement::kHarness)
          : SpawnProgram(PeerPath(), {"echo-plain", key.substr(5)}, Placement::kHarness);
  // Reading the server's announcement first means the client starts only once there is a port to
  // give it.
  const long port = AnnouncedPort(ReadLine(child.output));
  if (port == 0) Fail(what + ": the server did not say where it listens");
  Child client =
      Spawn({"echo-client", std::to_string(port), std::to_string(child.pid),
             std::to_string(echo.size), std::to_string(echo.count), std::to_string(echo.warmup)});
  // The client is finished before the server; its two values are nanoseconds per round trip and
  // page faults per request.
  const std::vector<double> result = Parse(Finish(client, what.c_str()), 2, what.c_str());
  Finish(child, what.c_str());
  const std::string figure = "echo." + key + "." + SizeName(echo.size);
  // Bytes per nanosecond times 1e3 is MB/s, with an MB of 10^6 bytes: 1048576 bytes in 1000000 ns
  // give 1048.576.
  Record(figure + ".mbps", static_cast<double>(echo.size) * 1e3 / result[0]);
  Record(figure + ".faults", result[1]);
}

}  // namespace

void RunEchoes(const Plan& plan) {
  for (const Plan::Transfers& echo : plan.echoes)
    for (const Server& server : kServers) Echo(plan, server, echo);
}

// Finds its figures by name, so the keys built here must match those Echo records.
void TableEchoes(const Plan& plan, Table& table) {
  table.Section(
      "6. Echo: a request of each size answered with <response>request</response> by a server "
      "process; MB/s of request per round trip");
  for (const Plan::Transfers& echo : plan.echoes) {
    const std::string s = SizeName(echo.size);
    for (const Server& server : kServers)
      table.Figure("echo." + std::string(server.key) + "." + s + ".mbps", s + ": " + server.label,
                   "MB/s", 0);
    // Only the 1 MiB rows carry targets for these two ratios.
    const bool targeted = echo.size == MiB;
    table.Row(s + ": module / raw 500", "x",
              Ratio("echo.host." + s + ".mbps", "echo.plain500." + s + ".mbps"), 2,
              targeted ? ">= 1.20" : "");
    table.Row(s + ": module / raw 64 KiB", "x",
              Ratio("echo.host." + s + ".mbps", "echo.plain65536." + s + ".mbps"), 2,
              targeted ? ">= 0.90" : "");
  }
  // The rows below divide by figures of this size, so they need 1 MiB among the plan's echoes.
  const std::string base = SizeName(MiB);
  table.Note("time per byte relative to 1 MiB (1.00: cost grows linearly with the size)");
  for (const Plan::Transfers& echo : plan.echoes) {
    if (echo.size <= MiB) continue;
    const std::string s = SizeName(echo.size);
    for (const Server& server : kServers) {
      const std::string key = std::string("echo.") + server.key + ".";
      // Time per byte is the inverse of the rate, hence the 1 MiB rate on top: 1000 MB/s there and
      // 800 at 16 MiB give 1.25, which misses the target of 1.20.
      table.Row(s + ": " + server.label, "x", Ratio(key + base + ".mbps", key + s + ".mbps"), 2,
                echo.size == 16 * MiB && key == "echo.host." ? "<= 1.20" : "");
    }
  }
  table.Note("the server's minor page faults per request, after its warm-up requests");
  for (const Plan::Transfers& echo : plan.echoes) {
    const std::string s = SizeName(echo.size);
    for (const Server& server : kServers)
      table.Figure("echo." + std::string(server.key) + "." + s + ".faults", s + ": " + server.label,
                   "faults", 1,
                   echo.size == MiB && std::string(server.key) == "host" ? "<= 16" : "");
  }
}

}  // namespace qalnet_bench
