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
// measurement is bounded by a watchdog.
//
//   qalnet-bench [--reps N] [--smoke] [--sections 12345] [--no-pin]
//
// --smoke runs each benchmark once with tiny counts and checks only that
// everything works; exit status 1 on any failure. --sections picks the
// benchmarks (4 needs the round trips of 1 and runs them too); --no-pin lets
// the scheduler place the processes.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if QALNET_BENCH_HAVE_ZMQ
#include <zmq.h>
#endif

#include "BenchSupport.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETConnectionFactory.h"

using namespace qalnet_bench;

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * 1024;
const char kPortName[] = "bench.port";

struct Plan {
  int reps = 5;
  bool smoke = false;
  bool noPin = false;
  std::string sections = "12345";
  // Round trips per variant and repetition, in slices that take turns
  // (A B C A B C ...), each in a new connection after its warm-up.
  long roundTrips = 20000;
  int slices = 4;
  long warmup = 300;
  // Size, counted transfers, warm-up transfers before them (the connection's
  // receive window and the allocator settle during the first few).
  struct Transfers {
    std::size_t size;
    long count;
    long warmup;
  };
  std::vector<Transfers> transfers = {
      {KiB, 400, 50}, {64 * KiB, 200, 20}, {MiB, 40, 5}, {16 * MiB, 8, 4}};
  long setups = 200;
  std::vector<std::size_t> memorySizes = {KiB, MiB, 16 * MiB};
  unsigned watchdogSeconds = 120;

  bool Has(char section) const { return sections.find(section) != std::string::npos; }
};

[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error(message);
}

//===-- Child processes ----------------------------------------------------===//

std::string g_peerPath;
std::vector<pid_t> g_children;  // running peers, ended by the watchdog or a failure
int g_peerCpu = -1;             // the processor the peers run on; -1: any

// Keeps this process on one processor and its peers on another, so that the
// scheduler moving them about does not add to the noise. Not done with fewer
// than two processors.
void PinProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  if (cpus.size() < 2) return;
  // Processor 0 takes more of the machine's interrupts: leave it out if possible.
  const std::size_t first = cpus.size() >= 3 ? 1 : 0;
  cpu_set_t own;
  CPU_ZERO(&own);
  CPU_SET(cpus[first], &own);
  if (::sched_setaffinity(0, sizeof own, &own) != 0) return;
  g_peerCpu = cpus[first + 1];
}

void KillChildren() {
  for (pid_t pid : g_children) ::kill(pid, SIGKILL);
  for (pid_t pid : g_children) ::waitpid(pid, nullptr, 0);
  g_children.clear();
}

void OnAlarm(int) {
  const char message[] = "qalnet-bench: a measurement took too long; stopped\n";
  (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  for (pid_t pid : g_children) ::kill(pid, SIGKILL);
  _exit(1);
}

// Bounds one measurement in time.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
};

struct Child {
  pid_t pid = -1;
  int input = -1;   // its standard input, when asked for
  int output = -1;  // its standard output
};

Child Spawn(const std::vector<std::string>& args, bool withInput = false) {
  std::vector<std::string> all = {g_peerPath};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  int out[2];
  int in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || (withInput && ::pipe2(in, O_CLOEXEC) != 0))
    Fail("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    if (g_peerCpu >= 0) {
      cpu_set_t peer;
      CPU_ZERO(&peer);
      CPU_SET(g_peerCpu, &peer);
      ::sched_setaffinity(0, sizeof peer, &peer);
    }
    ::dup2(out[1], STDOUT_FILENO);
    if (withInput) {
      ::dup2(in[0], STDIN_FILENO);
    } else {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
    }
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  if (withInput) ::close(in[0]);
  g_children.push_back(pid);
  Child child;
  child.pid = pid;
  child.input = in[1];
  child.output = out[0];
  return child;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Waits for the child and gives its standard output.
std::string Finish(Child& child, const char* what) {
  const std::string output = child.output >= 0 ? ReadAll(child.output) : std::string();
  if (child.input >= 0) ::close(child.input);
  if (child.output >= 0) ::close(child.output);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  g_children.erase(std::remove(g_children.begin(), g_children.end(), child.pid), g_children.end());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail(std::string(what) + ": the peer failed (status " + std::to_string(status) + ")");
  return output;
}

// The numbers after "ok" in a peer's result line.
std::vector<double> Parse(const std::string& output, std::size_t count, const char* what) {
  std::vector<double> values;
  if (output.compare(0, 3, "ok ") == 0) {
    char* at = const_cast<char*>(output.c_str()) + 3;
    for (;;) {
      char* next = nullptr;
      const double value = std::strtod(at, &next);
      if (next == at) break;
      values.push_back(value);
      at = next;
    }
  }
  if (values.size() != count) Fail(std::string(what) + ": unexpected result '" + output + "'");
  return values;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/qalnet-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) Fail("mkdtemp failed");
    _path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return _path; }
  std::string File(const char* name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

// A "SOCKET" connection from the factory, released when done.
class ModuleServer {
 public:
  ModuleServer() {
    ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
    if (factory == nullptr || FAILED(factory->CreateConnectionObject("SOCKET", _connection)))
      Fail("the factory made no socket connection");
    _connection->Initialize(0, 0);  // a system-assigned port
  }
  ~ModuleServer() {
    _connection->Close();
    _connection->Release();
  }
  ModuleServer(const ModuleServer&) = delete;
  ModuleServer& operator=(const ModuleServer&) = delete;
  ZURIQALNETConnection* operator->() const { return _connection; }

  void Connect(const TempDir& folder) {
    if (FAILED(_connection->Connect(kPortName, folder.Path().c_str()))) Fail("Connect failed");
  }
  // Answers every request with `reply` until the client goes; gives the
  // number of requests answered.
  long Serve(const OZMUnicodeString& reply) {
    long served = 0;
    OZMUnicodeString request;
    while (SUCCEEDED(_connection->Read(request))) {
      if (!EndsWith(request.GetUTF8(), kRequestEnd)) Fail("wrong request");
      if (FAILED(_connection->Write(reply))) Fail("Write failed");
      ++served;
    }
    return served;
  }

 private:
  ZURIQALNETConnection* _connection = nullptr;
};

// A plain server's accepted client; answers like ModuleServer::Serve.
long ServePlain(int listener, const std::string& reply) {
  const int fd = PlainAccept(listener);
  if (fd < 0) Fail("accept failed");
  long served = 0;
  std::string request;
  while (ReceiveUntil(fd, kRequestEnd, 500, request)) {
    if (!EndsWith(request, kRequestEnd)) Fail("wrong request");
    if (!SendAll(fd, reply.data(), reply.size())) Fail("send failed");
    ++served;
  }
  ::close(fd);
  return served;
}

//===-- Measurements -------------------------------------------------------===//

// Every measured figure, one value per repetition, by key.
std::map<std::string, std::vector<double>> g_results;

void Record(const std::string& key, double value) {
  g_results[key].push_back(value);
}

// The round trips of one variant in one repetition, gathered over its slices.
struct RoundTrips {
  double totalNs = 0;
  std::vector<double> latencies;  // ns
  double served = 0;              // requests answered, warm-up included
  double traceLines = 0;
  double traceBytes = 0;
};

// Adds a peer's "ok TOTAL_NS LATENCY..." line for `count` timed round trips.
void AddSlice(RoundTrips& trips, const std::string& output, long count, const char* what) {
  const std::vector<double> values = Parse(output, static_cast<std::size_t>(count) + 1, what);
  trips.totalNs += values[0];
  trips.latencies.insert(trips.latencies.end(), values.begin() + 1, values.end());
}

void RecordRoundTrips(const std::string& key, RoundTrips& trips) {
  if (trips.latencies.empty()) return;
  Record(key + ".rate", static_cast<double>(trips.latencies.size()) * 1e9 / trips.totalNs);
  Record(key + ".p50", Quantile(trips.latencies, 0.50) / 1000);
  Record(key + ".p99", Quantile(trips.latencies, 0.99) / 1000);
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

// The replies of each size, built once.
const OZMUnicodeString& ModuleReply(std::size_t size) {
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

std::string SizeName(std::size_t size) {
  return size >= MiB ? std::to_string(size / MiB) + " MiB" : std::to_string(size / KiB) + " KiB";
}

void RecordTransfer(const std::string& key, std::size_t size, const std::vector<double>& result) {
  Record(key + ".mbps", static_cast<double>(size) * 1e3 / result[0]);
  Record(key + ".total", result[1] / 1e6);
}

void TransfersModule(const Plan& plan, std::size_t size, long count, long warmup) {
  TempDir folder;
  const OZMUnicodeString& reply = ModuleReply(size);
  Child child;
  {
    ModuleServer server;
    child = Spawn({"big-module", folder.File(kPortName), std::to_string(size),
                   std::to_string(count), std::to_string(warmup)});
    Watchdog watchdog(plan.watchdogSeconds);
    server.Connect(folder);
    if (server.Serve(reply) != count + warmup) Fail("large replies, module: requests lost");
  }
  RecordTransfer("big.module." + SizeName(size), size,
                 Parse(Finish(child, "large replies, module"), 2, "large replies, module"));
}

void TransfersPlain(const Plan& plan, std::size_t size, long count, long warmup,
                    std::size_t piece) {
  std::uint16_t port = 0;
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
  RecordTransfer("big.plain" + std::to_string(piece) + "." + SizeName(size), size,
                 Parse(Finish(child, "large replies, plain"), 2, "large replies, plain"));
}

// One setup: from the start of the server's setup until the client has read
// the port file and is connected (`*connected`), and until the server holds
// the accepted client (`*accepted`), in microseconds.
void SetupOnce(bool module, const TempDir& folder, Child& child, double* connected,
               double* accepted) {
  char ready = 0;
  if (::write(child.input, "g", 1) != 1 || ::read(child.output, &ready, 1) != 1)
    Fail("setup: the peer does not answer");
  std::int64_t start = 0;
  std::int64_t held = 0;
  std::string line;
  if (module) {
    ModuleServer server;
    start = NowNs();
    server.Connect(folder);
    held = NowNs();
    line = ReadLine(child.output);
  } else {
    start = NowNs();
    std::uint16_t port = 0;
    const int listener = PlainListen(&port);
    if (listener < 0 || !WriteFile(folder.File(kPortName), std::to_string(port)))
      Fail("plain setup failed");
    const int fd = PlainAccept(listener);
    held = NowNs();
    line = ReadLine(child.output);
    if (fd >= 0) ::close(fd);
    ::close(listener);
    ::unlink(folder.File(kPortName).c_str());
  }
  const double end = std::strtod(line.c_str(), nullptr);
  if (end <= 0) Fail("setup: no connection time");
  *connected = (end - static_cast<double>(start)) / 1e3;
  *accepted = static_cast<double>(held - start) / 1e3;
}

// Module and plain setups take turns one by one, `plan.setups` of each; the
// medians are recorded.
void Setups(const Plan& plan) {
  TempDir moduleFolder;
  TempDir plainFolder;
  const std::string count = std::to_string(plan.setups);
  Child module = Spawn({"setup-module", moduleFolder.Path(), kPortName, count}, true);
  Child plain = Spawn({"setup-plain", plainFolder.Path(), kPortName, count}, true);
  Watchdog watchdog(plan.watchdogSeconds);
  std::vector<double> times[4];
  for (long rep = 0; rep < plan.setups; ++rep) {
    double connected = 0;
    double accepted = 0;
    SetupOnce(true, moduleFolder, module, &connected, &accepted);
    times[0].push_back(connected);
    times[1].push_back(accepted);
    SetupOnce(false, plainFolder, plain, &connected, &accepted);
    times[2].push_back(connected);
    times[3].push_back(accepted);
  }
  Finish(module, "setup, module");
  Finish(plain, "setup, plain");
  Record("setup.module", Quantile(times[0], 0.5));
  Record("setup.module.accepted", Quantile(times[1], 0.5));
  Record("setup.plain", Quantile(times[2], 0.5));
  Record("setup.plain.accepted", Quantile(times[3], 0.5));
}

// The peak resident size in KiB that a peer's "peak KIB" line gives.
double PeakOf(const std::string& output) {
  const std::size_t at = output.find("peak ");
  if (at == std::string::npos) Fail("memory: the peer gave no peak");
  return std::strtod(output.c_str() + at + 5, nullptr);
}

// Peak resident sizes of a fresh server and a fresh client process for one
// reply of `size` bytes. Each peer reports its own high-water mark (VmHWM):
// after exec the kernel's ru_maxrss still holds the peak of the process
// before it, here the harness with its cached replies.
void Memory(const Plan& plan, bool module, std::size_t size) {
  TempDir folder;
  const std::string portFile = folder.File(kPortName);
  Watchdog watchdog(plan.watchdogSeconds);
  Child server = module ? Spawn({"serve-module", folder.Path(), std::to_string(size)})
                        : Spawn({"serve-plain", portFile, std::to_string(size)});
  Child client;
  if (module) {
    client = Spawn({"big-module", portFile, std::to_string(size), "1", "0"});
  } else {
    long port = 0;
    for (int tries = 0; tries < 20000 && port == 0; ++tries) {
      port = std::strtol(ReadFile(portFile).c_str(), nullptr, 10);
      if (port == 0) ::usleep(500);
    }
    if (port == 0) Fail("memory, plain: no port file");
    client = Spawn({"big-plain", std::to_string(port), std::to_string(size), "1", "0", "65536"});
  }
  const double clientKiB = PeakOf(Finish(client, "memory, client"));
  const double serverKiB = PeakOf(Finish(server, "memory, server"));
  const std::string key = std::string("mem.") + (module ? "module." : "plain.") + SizeName(size);
  Record(key + ".server", serverKiB / 1024);
  Record(key + ".client", clientKiB / 1024);
}

// What the trace statements of one round trip cost while tracing is off: the
// server's Read and Write open a step each and make about 18 insertions.
void TraceOff(const Plan& plan) {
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

//===-- The table ----------------------------------------------------------===//

struct Stats {
  double median = 0, min = 0, max = 0;
};

Stats Summarise(std::vector<double> values) {
  Stats stats;
  if (values.empty()) return stats;
  stats.median = Quantile(values, 0.5);
  if (values.size() % 2 == 0) {
    const std::size_t half = values.size() / 2;
    stats.median = (values[half - 1] + values[half]) / 2;
  }
  stats.min = values.front();
  stats.max = values.back();
  return stats;
}

std::string Format(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string digits = text;
  // Thousands separators for large figures.
  const std::size_t point = digits.find('.');
  std::size_t integerEnd = point == std::string::npos ? digits.size() : point;
  const std::size_t integerBegin = digits[0] == '-' ? 1 : 0;
  if (integerEnd - integerBegin > 4) {
    for (std::size_t at = integerEnd; at > integerBegin + 3; at -= 3) digits.insert(at - 3, ",");
  }
  return digits;
}

class Table {
 public:
  void Section(const std::string& title) { _lines.push_back("\n" + title); }

  // A row of measured values. `target` like ">= 0.90", empty for none.
  void Row(const std::string& label, const std::string& unit, const std::vector<double>& values,
           int decimals, const std::string& target = "") {
    if (values.empty()) return;
    const Stats stats = Summarise(values);
    std::string verdict;
    if (!target.empty()) {
      const double bound = std::strtod(target.c_str() + 3, nullptr);
      const bool met = target[0] == '>' ? stats.median >= bound : stats.median <= bound;
      verdict = met ? "met" : "MISSED";
      (met ? _met : _missed).push_back(label);
    }
    char line[512];
    std::snprintf(line, sizeof line, "  %-48s %-8s %12s %12s %12s  %-8s %s", label.c_str(),
                  unit.c_str(), Format(stats.median, decimals).c_str(),
                  Format(stats.min, decimals).c_str(), Format(stats.max, decimals).c_str(),
                  target.c_str(), verdict.c_str());
    _lines.push_back(line);
  }

  void Note(const std::string& text) { _lines.push_back("  " + text); }

  void Print(bool withTargets) const {
    std::printf("  %-48s %-8s %12s %12s %12s  %-8s %s\n", "", "unit", "median", "min", "max",
                withTargets ? "target" : "", "");
    for (const std::string& line : _lines) std::printf("%s\n", line.c_str());
    if (withTargets) {
      std::printf("\ntargets met: %zu, missed: %zu", _met.size(), _missed.size());
      for (const std::string& label : _missed) std::printf("\n  missed: %s", label.c_str());
      std::printf("\n");
    }
  }

 private:
  std::vector<std::string> _lines;
  std::vector<std::string> _met;
  std::vector<std::string> _missed;
};

const std::vector<double>& Values(const std::string& key) {
  static const std::vector<double> none;
  auto found = g_results.find(key);
  return found == g_results.end() ? none : found->second;
}

// Combines two figures of the same repetitions, repetition by repetition.
std::vector<double> Paired(const std::string& a, const std::string& b,
                           const std::function<double(double, double)>& combine) {
  const std::vector<double>& x = Values(a);
  const std::vector<double>& y = Values(b);
  std::vector<double> result;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) result.push_back(combine(x[i], y[i]));
  return result;
}

std::vector<double> Ratio(const std::string& a, const std::string& b) {
  return Paired(a, b, [](double x, double y) { return x / y; });
}

void PrintTable(const Plan& plan) {
  Table table;
  const bool targets = !plan.smoke;
  auto target = [targets](const char* text) { return targets ? std::string(text) : ""; };

  table.Section(
      "1. Small round trips: 100-byte request, 200-byte reply, client in another process");
  const char* names[][2] = {{"rt.module", "module (server socket from the factory, client)"},
                            {"rt.plain", "plain POSIX sockets, TCP_NODELAY"},
                            {"rt.zmq", "ZeroMQ REQ/REP over tcp://127.0.0.1"}};
  for (const auto& name : names) {
    const std::string key = name[0];
    table.Row(std::string(name[1]), "rt/s", Values(key + ".rate"), 0);
    table.Row("  p50 latency", "us", Values(key + ".p50"), 1);
    table.Row("  p99 latency", "us", Values(key + ".p99"), 1);
  }
  table.Row("module / plain (round trips per second)", "x",
            Ratio("rt.module.rate", "rt.plain.rate"), 2, target(">= 0.90"));
  table.Row("module / ZeroMQ (round trips per second)", "x", Ratio("rt.module.rate", "rt.zmq.rate"),
            2, target(">= 2.00"));
  if (plan.Has('1') && Values("rt.zmq.rate").empty())
    table.Note("ZeroMQ: not built (libzmq3-dev missing)");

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
    table.Row(s + ": module / plain 500", "x",
              Ratio("big.module." + s + ".mbps", "big.plain500." + s + ".mbps"), 2,
              size >= 64 * KiB ? target(">= 2.50") : "");
    table.Row(s + ": module / plain 64 KiB", "x",
              Ratio("big.module." + s + ".mbps", "big.plain65536." + s + ".mbps"), 2);
  }
  table.Note("time per byte relative to 64 KiB (1.00: cost grows linearly with the size)");
  const std::string base = SizeName(64 * KiB);
  for (const Plan::Transfers& t : plan.transfers) {
    const std::size_t size = t.size;
    if (size <= 64 * KiB) continue;
    const std::string s = SizeName(size);
    table.Row(s + ": module", "x",
              Ratio("big.module." + base + ".mbps", "big.module." + s + ".mbps"), 2,
              size == 16 * MiB ? target("<= 1.30") : "");
    table.Row(s + ": plain 500", "x",
              Ratio("big.plain500." + base + ".mbps", "big.plain500." + s + ".mbps"), 2);
    table.Row(s + ": plain 64 KiB", "x",
              Ratio("big.plain65536." + base + ".mbps", "big.plain65536." + s + ".mbps"), 2);
  }
  table.Row("16 MiB, module: request to complete reply", "ms", Values("big.module.16 MiB.total"),
            1);
  table.Row("16 MiB, plain 64 KiB: request to complete reply", "ms",
            Values("big.plain65536.16 MiB.total"), 1);

  table.Section(
      "3. Setup: start of Connect until the client has read the port file and is connected");
  table.Row("module (median of " + std::to_string(plan.setups) + ", taking turns with plain)", "us",
            Values("setup.module"), 1);
  table.Row("plain: bind, listen, write file, read it, connect", "us", Values("setup.plain"), 1);
  table.Row("module / plain", "x", Ratio("setup.module", "setup.plain"), 2, target("<= 1.50"));
  table.Row("module: until Connect returns (client accepted, admitted)", "us",
            Values("setup.module.accepted"), 1);
  table.Row("plain: until accept returns", "us", Values("setup.plain.accepted"), 1);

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

  table.Section("5. Peak resident memory (VmHWM) of a fresh server and client process, one reply");
  for (const char* kind : {"module", "plain"}) {
    for (std::size_t size : plan.memorySizes) {
      const std::string key = std::string("mem.") + kind + "." + SizeName(size);
      const std::string who = std::string(kind) == "module" ? "module" : "plain 64 KiB";
      table.Row(SizeName(size) + ": " + who + " server", "MiB", Values(key + ".server"), 1);
      table.Row(SizeName(size) + ": " + who + " client", "MiB", Values(key + ".client"), 1);
    }
  }
  const double big = 16.0;
  for (const char* side : {"server", "client"}) {
    const std::vector<double>& peak = Values(std::string("mem.module.16 MiB.") + side);
    std::vector<double> share;
    for (double value : peak) share.push_back(value / big);
    table.Row(std::string("16 MiB: module ") + side + " peak / message size", "x", share, 2,
              target("<= 3.00"));
    table.Row(
        std::string("16 MiB: module ") + side + " growth over 1 KiB / message size", "x",
        Paired(std::string("mem.module.16 MiB.") + side, std::string("mem.module.1 KiB.") + side,
               [big](double a, double b) { return (a - b) / big; }),
        2);
  }

  table.Print(targets);
}

std::string MachineLine() {
  std::string cpu;
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.compare(0, 10, "model name") == 0) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname name{};
  ::uname(&name);
  return std::to_string(std::thread::hardware_concurrency()) + " cores (" + cpu + "), Linux " +
         name.release;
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

  g_peerPath = QALNET_BENCH_PEER;
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction alarmAction {};
  alarmAction.sa_handler = OnAlarm;
  sigaction(SIGALRM, &alarmAction, nullptr);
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
      if (plan.Has('1') || plan.Has('4')) {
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
      if (plan.Has('2')) {
        for (const Plan::Transfers& t : plan.transfers) {
          TransfersModule(plan, t.size, t.count, t.warmup);
          TransfersPlain(plan, t.size, t.count, t.warmup, 500);
          TransfersPlain(plan, t.size, t.count, t.warmup, 64 * KiB);
        }
      }
      if (plan.Has('3')) Setups(plan);
      if (plan.Has('4')) TraceOff(plan);
      if (plan.Has('5')) {
        for (std::size_t size : plan.memorySizes) {
          Memory(plan, true, size);
          Memory(plan, false, size);
        }
      }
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
