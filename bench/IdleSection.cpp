// Section 7: what a host's wait for a late request costs in CPU time, with
// the spin before a blocking receive and without it (QALNET_SPIN_US=0): after
// quick round trips, which teach the spin that answers come soon, the next
// request comes seconds later. Both module servers wait at the same time,
// each in a process of its own (the ceiling is read once per process); this
// process is their client.
#include <unistd.h>

#include "BenchSections.h"

namespace qalnet_bench {

namespace {

struct Idle {
  const char* key;
  const char* setting;  // the change to the server's environment
  const char* label;
};

const Idle kIdles[] = {
    {"idle.nospin", "QALNET_SPIN_US=0", "CPU of the wait, QALNET_SPIN_US=0 (no spin)"},
    {"idle.spin", "QALNET_SPIN_US", "CPU of the wait, QALNET_SPIN_US unset (default)"}};

// The round trips before the late request.
constexpr int kQuickRoundTrips = 50;

int IdleWaitMs(const Plan& plan) {
  return plan.smoke ? 200 : 10000;
}

// A plain client connected to the module server publishing in `folder`.
int ConnectTo(const TempDir& folder) {
  const std::string portFile = folder.File(kPortName);
  if (!WaitForFile(portFile, 10000)) Fail("idle wait: no port file");
  const int fd = PlainConnect(static_cast<std::uint16_t>(std::atoi(ReadFile(portFile).c_str())));
  if (fd < 0) Fail("idle wait: cannot connect");
  return fd;
}

}  // namespace

void RunIdle(const Plan& plan) {
  Watchdog watchdog(plan.watchdogSeconds);
  TempDir folders[2];
  Child servers[2];
  int clients[2];
  for (int i = 0; i < 2; ++i)
    servers[i] =
        SpawnPeer({"idle-module", folders[i].Path()}, Placement::kPeer, {kIdles[i].setting});
  for (int i = 0; i < 2; ++i) clients[i] = ConnectTo(folders[i]);
  const std::string request = MakeRequest(kSmallRequestSize);
  std::string reply;
  auto roundTrip = [&](int client) {
    if (!SendAll(client, request.data(), request.size()) ||
        !ReceiveUntil(client, kReplyEnd, 4096, reply))
      Fail("idle wait: round trip failed");
  };
  // One server after the other: each waits only for its own answers.
  for (int client : clients)
    for (int trip = 0; trip < kQuickRoundTrips; ++trip) roundTrip(client);
  ::usleep(static_cast<useconds_t>(IdleWaitMs(plan)) * 1000);
  for (int client : clients) {
    roundTrip(client);
    ::close(client);
  }
  for (int i = 0; i < 2; ++i) {
    const std::vector<double> values = Parse(Finish(servers[i], "idle wait"), 2, "idle wait");
    Record(std::string(kIdles[i].key) + ".cpu", values[0] / 1e6);
    Record(std::string(kIdles[i].key) + ".wait", values[1] / 1e9);
  }
}

void TableIdle(const Plan& plan, Table& table) {
  table.Section("7. Idle wait: a module server's Read for a request that comes " +
                std::to_string(IdleWaitMs(plan) / 1000.0).substr(0, 4) + " s after " +
                std::to_string(kQuickRoundTrips) + " quick round trips");
  table.Figure("idle.spin.wait", "the wait", "s", 2);
  for (const Idle& idle : kIdles) table.Figure(std::string(idle.key) + ".cpu", idle.label, "ms", 3);
  table.Row("CPU beyond no spin", "ms",
            Paired("idle.spin.cpu", "idle.nospin.cpu", [](double a, double b) { return a - b; }), 3,
            "<= 1.00");
}

}  // namespace qalnet_bench
