// qalnet-bench-peer: the other process of each benchmark. The harness
// (qalnet-bench) starts it with a role and reads one result line from its
// standard output; any failure is said on standard error with exit status 1.
//
// Roles:
//   rt-module PORTFILE COUNT WARMUP   small round trips through the module's client
//   rt-plain SERVER COUNT WARMUP SPIN_US   the same over a plain socket to SERVER:
//                                     a port, or a port file to wait for; each
//                                     recv first polls for up to SPIN_US (0: none)
//   rt-zmq ENDPOINT COUNT WARMUP      the same over a ZeroMQ REQ socket
//     -> "ok TOTAL_NS LATENCY_NS...": the time of the COUNT timed round trips
//        and each one's latency
//   rt-serve-module FOLDER            a module server answering small round trips
//   rt-serve-plain PORTFILE SPIN_US   a plain one (writing PORTFILE), polling as above
//     -> "ok SERVED": the requests answered until the client went
//   idle-module FOLDER                a module server, one of whose requests comes late
//     -> "ok CPU_NS WAIT_NS": the thread's CPU time in the Read that waited
//        longest, and how long that Read took
//   big-module PORTFILE SIZE COUNT WARMUP   large replies through the module's client
//   big-plain PORT SIZE COUNT WARMUP PIECE  the same over a plain socket, PIECE bytes
//                                           per recv
//     -> "ok MEDIAN_NS MEDIAN_TOTAL_NS peak KIB": the median time from a
//        reply's first byte to its end, from the request to the reply's end,
//        and the process's peak resident size
//   setup-module FOLDER NAME REPS     for each byte on standard input: answer "r",
//   setup-plain FOLDER NAME REPS      wait for the port file NAME in FOLDER, read it,
//                                     connect, write the time connected in ns and
//                                     stay connected until the server closes
//   serve-module FOLDER SIZE          one reply of SIZE bytes from the module's server
//   serve-plain PORTFILE SIZE         the same from a plain server
//     -> "ok peak KIB"
//   echo-plain PIECE                  a raw echo server: says "listening on
//                                     127.0.0.1:PORT", then answers each request
//                                     (PIECE bytes per recv) with <response>request
//                                     </response> in one send, until the client goes
//   echo-client PORT PID SIZE COUNT WARMUP   requests of SIZE bytes to the echo
//                                     server PID at PORT
//     -> "ok MEDIAN_NS FAULTS": the median round trip and the server's minor
//        page faults per timed request
//   tool-rt-module PORTFILE COUNT     COUNT small requests to qalnet-host through
//                                     the module's client, as qalnet-client sends
//                                     its lines; timed from outside
//   send-file PORTFILE FILE           the plain program qalnet-client is measured
//                                     against: reads FILE, sends it (without its
//                                     final LF) and receives the whole reply
//     -> "ok"
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if QALNET_BENCH_HAVE_ZMQ
#include <zmq.h>
#endif

#include "BenchSupport.h"
#include "ZURQALNETClientSocket.h"
#include "ZURQALNETConnectionFactory.h"

using namespace qalnet_bench;

namespace {

constexpr int kFileWaitMs = 10000;
const char kPeerName[] = "qalnet-bench-peer";

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kPeerName, message.c_str());
  return 1;
}

long Number(const char* text) {
  return std::strtol(text, nullptr, 10);
}

// Runs `warmup` round trips, then `count` timed ones, and reports them as
// "ok TOTAL_NS LATENCY_NS...". `trip(failure)` makes one round trip and
// `check(failure)` checks its reply, outside the time; each gives false with
// `failure` set when that fails.
template <typename Trip, typename Check>
int TimeRoundTrips(long count, long warmup, Trip&& trip, Check&& check) {
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(count));
  std::int64_t begin = 0;
  std::string failure;
  for (long i = 0; i < warmup + count; ++i) {
    if (i == warmup) begin = NowNs();
    const std::int64_t start = NowNs();
    if (!trip(failure)) return Fail(failure);
    const std::int64_t end = NowNs();
    if (!check(failure)) return Fail(failure);
    if (i >= warmup) latencies.push_back(static_cast<double>(end - start));
  }
  const std::int64_t total = NowNs() - begin;
  std::string line = "ok " + std::to_string(total);
  for (double latency : latencies) line += " " + std::to_string(static_cast<long long>(latency));
  std::printf("%s\n", line.c_str());
  return 0;
}

bool IsSmallReply(const std::string& reply) {
  return reply.size() == kSmallReplySize && EndsWith(reply, kReplyEnd);
}

// Waits until `fd` has a byte to read, at most 60 s.
bool WaitReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 60000);
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

int RoundTripsModule(const std::string& portFile, long count, long warmup) {
  if (!WaitForFile(portFile, kFileWaitMs)) return Fail("no port file " + portFile);
  ZURQALNETClientSocket client(portFile.c_str());
  if (FAILED(client.OpenConnection())) return Fail("module client could not connect");
  const OZMUnicodeString request(MakeRequest(kSmallRequestSize).c_str());
  OZMUnicodeString reply;
  const int status = TimeRoundTrips(
      count, warmup,
      [&](std::string& failure) {
        if (SUCCEEDED(client.Write(request)) && SUCCEEDED(client.Read(reply))) return true;
        failure = "module round trip failed";
        return false;
      },
      [&](std::string& failure) {
        if (!IsSmallReply(reply.GetUTF8())) failure = "wrong reply: " + reply.GetUTF8();
        reply = OZMUnicodeString();  // each round trip reads into a new string
        return failure.empty();
      });
  client.CloseConnection();
  return status;
}

// The port of `server`: the number itself, or the number in the port file
// it names, once that is there; 0 when there is none.
long ServerPort(const std::string& server) {
  if (server.find_first_not_of("0123456789") == std::string::npos) return Number(server.c_str());
  if (!WaitForFile(server, kFileWaitMs)) return 0;
  // The file may be there before its number: wait for that too.
  for (int tries = 0; tries < kFileWaitMs; ++tries) {
    const long port = Number(ReadFile(server).c_str());
    if (port > 0) return port;
    ::usleep(1000);
  }
  return 0;
}

int RoundTripsPlain(const std::string& server, long count, long warmup, long spinUs) {
  const long port = ServerPort(server);
  if (port <= 0) return Fail("no server port in " + server);
  const int fd = PlainConnect(static_cast<std::uint16_t>(port));
  if (fd < 0) return Fail("plain client could not connect");
  const std::string request = MakeRequest(kSmallRequestSize);
  const std::int64_t spinNs = std::int64_t{spinUs} * 1000;
  std::string reply;
  const int status = TimeRoundTrips(
      count, warmup,
      [&](std::string& failure) {
        if (SendAll(fd, request.data(), request.size()) &&
            ReceiveUntil(fd, kReplyEnd, 4096, reply, spinNs))
          return true;
        failure = "plain round trip failed";
        return false;
      },
      [&](std::string& failure) {
        if (!IsSmallReply(reply)) failure = "wrong reply: " + reply;
        return failure.empty();
      });
  ::close(fd);
  return status;
}

// A module server from the factory on a system-assigned port, publishing
// its port file in `folder`; released with Close and Release by the caller.
ZURIQALNETConnection* ConnectModuleServer(const std::string& folder) {
  ZURIQALNETConnection* connection = nullptr;
  if (FAILED(ZURQALNETConnectionFactory::GetConnectionFactory()->CreateConnectionObject(
          "SOCKET", connection)))
    return nullptr;
  connection->Initialize(0, 0);
  if (FAILED(connection->Connect(kPortName, folder.c_str()))) {
    connection->Release();
    return nullptr;
  }
  return connection;
}

void ReleaseModuleServer(ZURIQALNETConnection* connection) {
  connection->Close();
  connection->Release();
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
}

int ServeRoundTripsModule(const std::string& folder) {
  const OZMUnicodeString reply(MakeReply(kSmallReplySize).c_str());
  ZURIQALNETConnection* connection = ConnectModuleServer(folder);
  if (connection == nullptr) return Fail("no module server");
  const long served = AnswerModule(connection, reply);
  ReleaseModuleServer(connection);
  if (served < 0) return Fail("module server: a wrong request, or Write failed");
  std::printf("ok %ld\n", served);
  return 0;
}

// A plain listening socket whose port is written into `portFile`, or -1.
int ListenPublished(const std::string& portFile) {
  std::uint16_t port = 0;
  const int listener = PlainListen(&port);
  if (listener >= 0 && !WriteFile(portFile, std::to_string(port))) {
    ::close(listener);
    return -1;
  }
  return listener;
}

int ServeRoundTripsPlain(const std::string& portFile, long spinUs) {
  const int listener = ListenPublished(portFile);
  if (listener < 0) return Fail("cannot listen");
  const int fd = PlainAccept(listener);
  if (fd < 0) return Fail("accept failed");
  const long served = AnswerPlain(fd, MakeReply(kSmallReplySize), std::int64_t{spinUs} * 1000);
  ::close(fd);
  ::close(listener);
  if (served < 0) return Fail("plain server: a wrong request, or send failed");
  std::printf("ok %ld\n", served);
  return 0;
}

// Answers requests like rt-serve-module and reports the Read that waited
// longest: the one for the late request.
int IdleModule(const std::string& folder) {
  const OZMUnicodeString reply(MakeReply(kSmallReplySize).c_str());
  ZURIQALNETConnection* connection = ConnectModuleServer(folder);
  if (connection == nullptr) return Fail("no module server");
  OZMUnicodeString request;
  std::int64_t longest = -1;
  std::int64_t cpuOfLongest = 0;
  bool answered = true;
  for (;;) {
    // The scheduler's exact count: getrusage's sampled times are too coarse
    // for a wait that costs microseconds.
    const std::int64_t cpuBefore = ThreadCpuNs();
    const std::int64_t start = NowNs();
    if (FAILED(connection->Read(request))) break;  // the client has gone
    const std::int64_t waited = NowNs() - start;
    const std::int64_t cpu = ThreadCpuNs() - cpuBefore;
    if (waited > longest) {
      longest = waited;
      cpuOfLongest = cpu;
    }
    if (FAILED(connection->Write(reply))) {
      answered = false;
      break;
    }
  }
  ReleaseModuleServer(connection);
  if (!answered || longest < 0) return Fail("idle module server: no request, or Write failed");
  std::printf("ok %lld %lld\n", static_cast<long long>(cpuOfLongest),
              static_cast<long long>(longest));
  return 0;
}

#if QALNET_BENCH_HAVE_ZMQ
int RoundTripsZmq(const std::string& endpoint, long count, long warmup) {
  void* context = zmq_ctx_new();
  void* socket = zmq_socket(context, ZMQ_REQ);
  const int timeoutMs = 30000;
  const int linger = 0;
  zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
  zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
  if (zmq_connect(socket, endpoint.c_str()) != 0) return Fail("zmq_connect failed");
  const std::string request = MakeRequest(kSmallRequestSize);
  char buffer[1024];
  int n = 0;
  const int status = TimeRoundTrips(
      count, warmup,
      [&](std::string& failure) {
        if (zmq_send(socket, request.data(), request.size(), 0) < 0) {
          failure = std::string("zmq_send: ") + zmq_strerror(zmq_errno());
          return false;
        }
        n = zmq_recv(socket, buffer, sizeof buffer, 0);
        if (n >= 0) return true;
        failure = std::string("zmq_recv: ") + zmq_strerror(zmq_errno());
        return false;
      },
      [&](std::string& failure) {
        if (!IsSmallReply(std::string(buffer, static_cast<std::size_t>(n))))
          failure = "wrong ZeroMQ reply";
        return failure.empty();
      });
  zmq_close(socket);
  zmq_ctx_term(context);
  return status;
}
#endif

// The peak resident size of this process in KiB (its high-water mark).
long PeakKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long peak = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return peak;
}

// Runs `warmup` requests, then `count` timed ones, each answered by one large
// reply of `size` bytes on `fd`, and reports "ok MEDIAN_NS MEDIAN_TOTAL_NS
// peak KIB". `send()` sends a request; `receive(size)` receives its reply and
// gives its byte count and whether it ends with the reply's end, or -1 when
// receiving failed.
template <typename Send, typename Receive>
int TimeTransfers(int fd, std::size_t size, long count, long warmup, Send&& send,
                  Receive&& receive) {
  std::vector<double> receiving;
  std::vector<double> total;
  for (long i = 0; i < warmup + count; ++i) {
    const std::int64_t start = NowNs();
    if (!send()) return Fail("request failed");
    if (!WaitReadable(fd)) return Fail("no reply");
    const std::int64_t first = NowNs();
    bool complete = false;
    const long long received = receive(complete);
    const std::int64_t end = NowNs();
    if (received < 0) return Fail("reply failed");
    if (static_cast<std::size_t>(received) != size || !complete)
      return Fail("wrong reply of " + std::to_string(received) + " bytes");
    if (i < warmup) continue;
    receiving.push_back(static_cast<double>(end - first));
    total.push_back(static_cast<double>(end - start));
  }
  std::printf("ok %.0f %.0f peak %ld\n", Quantile(receiving, 0.5), Quantile(total, 0.5), PeakKiB());
  return 0;
}

int BigModule(const std::string& portFile, std::size_t size, long count, long warmup) {
  if (!WaitForFile(portFile, kFileWaitMs)) return Fail("no port file " + portFile);
  ZURQALNETClientSocket client(portFile.c_str());
  if (FAILED(client.OpenConnection())) return Fail("module client could not connect");
  // The module's socket is only watched, to see when a reply's first byte is
  // there; every byte goes through the module.
  const int fd = SocketConnectedTo(static_cast<std::uint16_t>(Number(ReadFile(portFile).c_str())));
  if (fd < 0) return Fail("cannot find the module's socket");
  const OZMUnicodeString request(MakeRequest(kSmallRequestSize).c_str());
  OZMUnicodeString reply;
  const int status = TimeTransfers(
      fd, size, count, warmup, [&] { return SUCCEEDED(client.Write(request)); },
      [&](bool& complete) -> long long {
        if (FAILED(client.Read(reply))) return -1;
        complete = EndsWith(reply.GetUTF8(), kReplyEnd);
        return reply.GetLengthInByte();
      });
  client.CloseConnection();
  return status;
}

int BigPlain(long port, std::size_t size, long count, long warmup, std::size_t piece) {
  const int fd = PlainConnect(static_cast<std::uint16_t>(port));
  if (fd < 0) return Fail("plain client could not connect");
  const std::string request = MakeRequest(kSmallRequestSize);
  std::string reply;
  const int status = TimeTransfers(
      fd, size, count, warmup, [&] { return SendAll(fd, request.data(), request.size()); },
      [&](bool& complete) -> long long {
        if (!ReceiveUntil(fd, kReplyEnd, piece, reply)) return -1;
        complete = EndsWith(reply, kReplyEnd);
        return static_cast<long long>(reply.size());
      });
  ::close(fd);
  return status;
}

// Waits for the port file `name` to be put in place.
bool WaitForPortFile(int notify, const char* name) {
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd entry{notify, POLLIN, 0};
    if (::poll(&entry, 1, kFileWaitMs) != 1) return false;
    const ssize_t n = ::read(notify, events, sizeof events);
    if (n <= 0) return false;
    bool seen = false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::strcmp(event->name, name) == 0) seen = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (seen) return true;
  }
}

// Writes the time now, the moment a setup's client is connected, as a line.
bool ReportConnected() {
  const std::string line = std::to_string(NowNs()) + "\n";
  return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// The client stays connected until the server closes: the server's admission
// check refuses a client that has already gone when it is accepted.
int Setup(bool module, const std::string& folder, const std::string& name, long reps) {
  // Each wakes only for the event that completes its file: the module renames
  // a finished file into place, the plain server writes the file itself.
  const int notify = ::inotify_init1(IN_CLOEXEC);
  if (notify < 0 ||
      ::inotify_add_watch(notify, folder.c_str(), module ? IN_MOVED_TO : IN_CLOSE_WRITE) < 0)
    return Fail("inotify failed");
  const std::string path = folder + "/" + name;
  for (long rep = 0; rep < reps; ++rep) {
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1) return Fail("no start signal");
    if (::write(STDOUT_FILENO, "r", 1) != 1) return Fail("cannot answer");
    if (!WaitForPortFile(notify, name.c_str())) return Fail("no port file " + path);
    if (module) {
      ZURQALNETClientSocket client(path.c_str());
      if (FAILED(client.OpenConnection())) return Fail("module client could not connect");
      if (!ReportConnected()) return Fail("cannot report");
      OZMUnicodeString none;
      client.Read(none);  // ends when the server closes, see below
    } else {
      const long port = Number(ReadFile(path).c_str());
      const int fd = PlainConnect(static_cast<std::uint16_t>(port));
      if (fd < 0) return Fail("plain client could not connect");
      if (!ReportConnected()) return Fail("cannot report");
      char byte;
      while (WaitReadable(fd) && ::recv(fd, &byte, 1, 0) > 0) {
      }
      ::close(fd);
    }
  }
  ::close(notify);
  return 0;
}

int ServeModule(const std::string& folder, std::size_t size) {
  OZMUnicodeString reply;
  BuildReply(size, reply);
  ZURIQALNETConnection* connection = ConnectModuleServer(folder);
  if (connection == nullptr) return Fail("no module server");
  OZMUnicodeString request;
  const bool served = SUCCEEDED(connection->Read(request)) && SUCCEEDED(connection->Write(reply));
  if (served) connection->Read(request);  // until the client goes
  ReleaseModuleServer(connection);
  if (!served) return Fail("serving failed");
  std::printf("ok peak %ld\n", PeakKiB());
  return 0;
}

int ServePlain(const std::string& portFile, std::size_t size) {
  const std::string reply = MakeReply(size);
  const int listener = ListenPublished(portFile);
  if (listener < 0) return Fail("cannot listen");
  const int fd = PlainAccept(listener);
  std::string request;
  if (fd < 0 || !ReceiveUntil(fd, kRequestEnd, 500, request) ||
      !SendAll(fd, reply.data(), reply.size()))
    return Fail("serving failed");
  char byte;
  while (::recv(fd, &byte, 1, 0) > 0) {
  }
  ::close(fd);
  ::close(listener);
  std::printf("ok peak %ld\n", PeakKiB());
  return 0;
}

int EchoPlain(std::size_t piece) {
  std::uint16_t port = 0;
  const int listener = PlainListen(&port);
  if (listener < 0) return Fail("cannot listen");
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
  const int fd = PlainAccept(listener);
  if (fd < 0) return Fail("accept failed");
  std::string request;
  std::string reply;
  while (ReceiveUntil(fd, kRequestEnd, piece, request)) {
    reply.clear();
    reply += "<response>";
    reply += request;
    reply += kReplyEnd;
    if (!SendAll(fd, reply.data(), reply.size())) return Fail("send failed");
  }
  ::close(fd);
  ::close(listener);
  return 0;
}

// The minor page faults of process `pid` so far (field 10 of its stat
// line), or -1.
double MinorFaults(long pid) {
  return ProcessStatField(pid, 10);
}

int EchoClient(long port, long serverPid, std::size_t size, long count, long warmup) {
  const int fd = PlainConnect(static_cast<std::uint16_t>(port));
  if (fd < 0) return Fail("echo client could not connect");
  const std::string request = MakeRequest(size);
  const std::string expected = "<response>" + request + kReplyEnd;
  std::string reply;
  std::vector<double> trips;
  double faultsBefore = 0;
  for (long i = 0; i < warmup + count; ++i) {
    if (i == warmup) faultsBefore = MinorFaults(serverPid);
    const std::int64_t start = NowNs();
    if (!SendAll(fd, request.data(), request.size()) ||
        !ReceiveUntil(fd, kReplyEnd, 64 * 1024, reply))
      return Fail("echo round trip failed");
    const std::int64_t end = NowNs();
    if (reply != expected) return Fail("wrong echo of " + std::to_string(reply.size()) + " bytes");
    if (i >= warmup) trips.push_back(static_cast<double>(end - start));
  }
  const double faults = MinorFaults(serverPid) - faultsBefore;
  ::close(fd);
  if (faultsBefore < 0) return Fail("cannot read the server's page faults");
  std::printf("ok %.0f %.2f\n", Quantile(trips, 0.5), faults / static_cast<double>(count));
  return 0;
}

int ToolRoundTripsModule(const std::string& portFile, long count) {
  ZURQALNETClientSocket client(portFile.c_str());
  if (FAILED(client.OpenConnection())) return Fail("module client could not connect");
  const OZMUnicodeString request(MakeRequest(kSmallRequestSize).c_str());
  const std::size_t replySize =
      kSmallRequestSize + std::strlen("<response>") + std::strlen(kReplyEnd);
  OZMUnicodeString reply;
  for (long i = 0; i < count; ++i) {
    if (FAILED(client.Write(request)) || FAILED(client.Read(reply)))
      return Fail("module round trip failed");
    if (reply.GetUTF8().size() != replySize) return Fail("wrong reply: " + reply.GetUTF8());
  }
  client.CloseConnection();
  std::printf("ok\n");
  return 0;
}

int SendFile(const std::string& portFile, const std::string& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (file < 0 || ::fstat(file, &info) != 0) return Fail("cannot open " + path);
  std::string request(static_cast<std::size_t>(info.st_size), '\0');
  for (std::size_t done = 0; done < request.size();) {
    const ssize_t n = ::read(file, &request[done], request.size() - done);
    if (n <= 0) return Fail("cannot read " + path);
    done += static_cast<std::size_t>(n);
  }
  ::close(file);
  if (!request.empty() && request.back() == '\n') request.pop_back();
  const int fd = PlainConnect(static_cast<std::uint16_t>(std::atoi(ReadFile(portFile).c_str())));
  if (fd < 0) return Fail("could not connect");
  std::string reply;
  if (!SendAll(fd, request.data(), request.size()) ||
      !ReceiveUntil(fd, kReplyEnd, 64 * 1024, reply))
    return Fail("the round trip failed");
  ::close(fd);
  if (reply.size() != request.size() + std::strlen("<response>") + std::strlen(kReplyEnd))
    return Fail("wrong reply of " + std::to_string(reply.size()) + " bytes");
  std::printf("ok\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string role = argc > 1 ? argv[1] : "";
  auto args = [argc](int n) { return argc == n + 2; };
  if (role == "rt-module" && args(3))
    return RoundTripsModule(argv[2], Number(argv[3]), Number(argv[4]));
  if (role == "rt-plain" && args(4))
    return RoundTripsPlain(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]));
  if (role == "rt-serve-module" && args(1)) return ServeRoundTripsModule(argv[2]);
  if (role == "rt-serve-plain" && args(2)) return ServeRoundTripsPlain(argv[2], Number(argv[3]));
  if (role == "idle-module" && args(1)) return IdleModule(argv[2]);
#if QALNET_BENCH_HAVE_ZMQ
  if (role == "rt-zmq" && args(3)) return RoundTripsZmq(argv[2], Number(argv[3]), Number(argv[4]));
#endif
  if (role == "big-module" && args(4))
    return BigModule(argv[2], static_cast<std::size_t>(Number(argv[3])), Number(argv[4]),
                     Number(argv[5]));
  if (role == "big-plain" && args(5))
    return BigPlain(Number(argv[2]), static_cast<std::size_t>(Number(argv[3])), Number(argv[4]),
                    Number(argv[5]), static_cast<std::size_t>(Number(argv[6])));
  if ((role == "setup-module" || role == "setup-plain") && args(3))
    return Setup(role == "setup-module", argv[2], argv[3], Number(argv[4]));
  if (role == "serve-module" && args(2))
    return ServeModule(argv[2], static_cast<std::size_t>(Number(argv[3])));
  if (role == "serve-plain" && args(2))
    return ServePlain(argv[2], static_cast<std::size_t>(Number(argv[3])));
  if (role == "echo-plain" && args(1)) return EchoPlain(static_cast<std::size_t>(Number(argv[2])));
  if (role == "echo-client" && args(5))
    return EchoClient(Number(argv[2]), Number(argv[3]), static_cast<std::size_t>(Number(argv[4])),
                      Number(argv[5]), Number(argv[6]));
  if (role == "tool-rt-module" && args(2)) return ToolRoundTripsModule(argv[2], Number(argv[3]));
  if (role == "send-file" && args(2)) return SendFile(argv[2], argv[3]);
  return Fail("unknown role or wrong arguments; see the top of qalnet-bench-peer.cpp");
}
