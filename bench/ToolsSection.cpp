// Section 8: the built tools. qalnet-host's CPU time while it waits, for its
// first client and with a silent client connected (two hosts, waiting at the
// same time); qalnet-client's round trips with small requests on its standard
// input against the module's own client, both served by one qalnet-host; and
// one large request read from qalnet-client's standard input against a plain
// program that reads the same file, sends it and receives the whole reply.
// The clients are timed from their start to their end, with their output
// going to /dev/null, and take turns which goes first.
#include <unistd.h>

#include <fstream>
#include <utility>

#include "BenchSections.h"

namespace qalnet_bench {

namespace {

int IdleMs(const Plan& plan) {
  return plan.smoke ? 200 : 10000;
}

// The user and system time of process `pid` so far, in seconds, from
// /proc/PID/stat (fields 14 and 15, in clock ticks).
double ProcessCpuSeconds(pid_t pid) {
  const double utime = ProcessStatField(pid, 14);
  const double stime = ProcessStatField(pid, 15);
  if (utime < 0 || stime < 0) Fail("tools: cannot read /proc/" + std::to_string(pid) + "/stat");
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A qalnet-host publishing in `folder` that stops after `requests` replies.
Child StartHost(const TempDir& folder, long requests, long* port) {
  Child host = SpawnProgram(HostPath(),
                            {"--range", "0", "0", "--folder", folder.Path(), "--port-file",
                             kPortName, "--requests", std::to_string(requests)},
                            Placement::kHarness);
  *port = AnnouncedPort(ReadLine(host.output));
  if (*port == 0) Fail("tools: qalnet-host did not say where it listens");
  return host;
}

// One small round trip over the plain socket `fd`.
void RoundTrip(int fd, const char* what) {
  const std::string request = MakeRequest(kSmallRequestSize);
  std::string reply;
  if (!SendAll(fd, request.data(), request.size()) || !ReceiveUntil(fd, kReplyEnd, 4096, reply))
    Fail(std::string("tools: ") + what + ": round trip failed");
}

// Runs `child` to its end; the seconds from `startNs` on, its CPU time in
// `*cpuSeconds`.
double Seconds(Child child, std::int64_t startNs, const char* what, double* cpuSeconds) {
  Finish(child, what);
  *cpuSeconds = child.cpuSeconds;
  return static_cast<double>(NowNs() - startNs) / 1e9;
}

void Idle(const Plan& plan) {
  Watchdog watchdog(plan.watchdogSeconds);
  TempDir folders[2];
  long ports[2] = {0, 0};
  Child hosts[2] = {StartHost(folders[0], 1, &ports[0]), StartHost(folders[1], 1, &ports[1])};
  const int silent = PlainConnect(static_cast<std::uint16_t>(ports[1]));
  if (silent < 0) Fail("tools: cannot connect to the idle host");
  double before[2];
  for (int i = 0; i < 2; ++i) before[i] = ProcessCpuSeconds(hosts[i].pid);
  ::usleep(static_cast<useconds_t>(IdleMs(plan)) * 1000);
  const char* const keys[] = {"tools.idle.waiting.cpu", "tools.idle.silent.cpu"};
  for (int i = 0; i < 2; ++i)
    Record(keys[i], (ProcessCpuSeconds(hosts[i].pid) - before[i]) * 1e3 * 10000 / IdleMs(plan));
  // Each host ends after one reply.
  const int late = PlainConnect(static_cast<std::uint16_t>(ports[0]));
  if (late < 0) Fail("tools: cannot connect to the waiting host");
  for (int fd : {late, silent}) {
    RoundTrip(fd, "idle host");
    ::close(fd);
  }
  for (Child& host : hosts) Finish(host, "tools, idle host");
}

// Runs the two clients of a comparison against one host, in turns; gives
// their times, the module's (or the plain program's) first.
std::pair<double, double> Compare(const Plan& plan, const TempDir& folder, long requests,
                                  const std::vector<std::string>& reference,
                                  const std::string& input, const char* what, double cpu[2]) {
  static int turn = 0;
  Watchdog watchdog(plan.watchdogSeconds);
  long port = 0;
  Child host = StartHost(folder, requests, &port);
  const std::string portFile = folder.File(kPortName);
  double seconds[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const int which = (i + turn) % 2;
    const std::int64_t start = NowNs();
    Child client =
        which == 0 ? SpawnQuiet(PeerPath(), reference, Placement::kPeer)
                   : SpawnQuiet(ClientPath(), {"--port-file", portFile}, Placement::kPeer, input);
    seconds[which] = Seconds(client, start, what, &cpu[which]);
  }
  ++turn;
  Finish(host, what);
  return {seconds[0], seconds[1]};
}

void RoundTrips(const Plan& plan) {
  TempDir folder;
  const std::string input = folder.File("requests.txt");
  {
    std::ofstream lines(input, std::ios::binary);
    const std::string line = MakeRequest(kSmallRequestSize) + "\n";
    for (long i = 0; i < plan.toolRoundTrips; ++i) lines << line;
    if (!lines.flush()) Fail("tools: cannot write " + input);
  }
  const long count = plan.toolRoundTrips;
  double cpu[2];
  const auto [module, client] = Compare(
      plan, folder, 2 * count, {"tool-rt-module", folder.File(kPortName), std::to_string(count)},
      input, "tools, round trips", cpu);
  Record("tools.rt.module.rate", static_cast<double>(count) / module);
  Record("tools.rt.client.rate", static_cast<double>(count) / client);
  Record("tools.rt.module.cpu", cpu[0] / static_cast<double>(count) * 10000);
  Record("tools.rt.client.cpu", cpu[1] / static_cast<double>(count) * 10000);
}

void LargeRequest(const Plan& plan) {
  TempDir folder;
  const std::string input = folder.File("request.txt");
  if (!WriteFile(input, MakeRequest(plan.toolRequestSize) + "\n"))
    Fail("tools: cannot write " + input);
  double cpu[2];
  const auto [plain, client] =
      Compare(plan, folder, 2, {"send-file", folder.File(kPortName), input}, input,
              "tools, large request", cpu);
  Record("tools.big.plain.s", plain);
  Record("tools.big.client.s", client);
  Record("tools.big.plain.cpu", cpu[0]);
  Record("tools.big.client.cpu", cpu[1]);
}

}  // namespace

void RunTools(const Plan& plan) {
  Idle(plan);
  RoundTrips(plan);
  LargeRequest(plan);
}

void TableTools(const Plan& plan, Table& table) {
  table.Section(
      "8. The tools as built: qalnet-host idle; qalnet-client against the module's client and a "
      "plain program, each client process timed from its start to its end, output to /dev/null");
  table.Note(
      "qalnet-host's CPU time (utime+stime of /proc/PID/stat, in clock ticks) per 10 s, "
      "measured over " +
      std::to_string(IdleMs(plan) / 1000.0).substr(0, 4) + " s");
  table.Figure("tools.idle.waiting.cpu", "waiting for its first client", "ms", 1);
  table.Figure("tools.idle.silent.cpu", "with a silent client connected", "ms", 1);
  table.Note(std::to_string(plan.toolRoundTrips) +
             " small requests (100 bytes) to one qalnet-host, process start included");
  table.Figure("tools.rt.module.rate", "module's client (ZURQALNETClientSocket)", "rt/s", 0);
  table.Figure("tools.rt.module.cpu", "  its CPU per 10,000 round trips", "s", 3);
  table.Figure("tools.rt.client.rate", "qalnet-client, the requests on stdin", "rt/s", 0);
  table.Figure("tools.rt.client.cpu", "  its CPU per 10,000 round trips", "s", 3);
  table.Row("qalnet-client / module's client", "x",
            Ratio("tools.rt.client.rate", "tools.rt.module.rate"), 2, ">= 0.90");
  table.Note("one request of " + SizeName(plan.toolRequestSize) +
             " from a file, answered by qalnet-host");
  table.Figure("tools.big.plain.s", "plain program: read, send, receive", "s", 3);
  table.Figure("tools.big.plain.cpu", "  its CPU", "s", 3);
  table.Figure("tools.big.client.s", "qalnet-client, the file on stdin", "s", 3);
  table.Figure("tools.big.client.cpu", "  its CPU", "s", 3);
  table.Row("qalnet-client / plain program (time)", "x",
            Ratio("tools.big.client.s", "tools.big.plain.s"), 2, "<= 1.50");
}

}  // namespace qalnet_bench
