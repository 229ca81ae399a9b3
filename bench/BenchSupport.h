// What the benchmark harness and its peer process share: the messages both
// ends exchange, a clock, the CPU time used, plain POSIX socket helpers (the
// reference the module is measured against), the loops that answer small
// round trips, and small statistics.
#ifndef QALNET_BENCH_SUPPORT_H
#define QALNET_BENCH_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OZMUnicodeString.h"
#include "ZURIQALNETConnection.h"

namespace qalnet_bench {

constexpr char kRequestEnd[] = "/>";
constexpr char kReplyEnd[] = "</response>";
constexpr std::size_t kSmallRequestSize = 100;
constexpr std::size_t kSmallReplySize = 200;
/// The name of the port file the servers of a benchmark publish.
constexpr char kPortName[] = "bench.port";

/// Nanoseconds of the monotonic clock, comparable between processes.
std::int64_t NowNs();
/// Seconds of CPU time, user and system, used so far by this process (all its
/// threads), as getrusage says: its times are sampled at the clock's ticks,
/// so a difference is only good to a few hundred microseconds.
double CpuSeconds();
/// Nanoseconds of CPU time the calling thread has run, as the scheduler
/// counts them (CLOCK_THREAD_CPUTIME_ID): exact, for short spans.
std::int64_t ThreadCpuNs();

/// A request of exactly `size` bytes (at least 8) ending in "/>".
std::string MakeRequest(std::size_t size);
/// A reply of exactly `size` bytes (at least 21): "<response>", ASCII text
/// without a '<', "</response>".
std::string MakeReply(std::size_t size);
/// The same reply built straight into a string, with no other copy held.
void BuildReply(std::size_t size, OZMUnicodeString& reply);

/// Whether `text` ends with `end`.
bool EndsWith(const std::string& text, const char* end);

// Plain POSIX sockets on 127.0.0.1. Failures give -1 or false.

/// A listening socket on 127.0.0.1 with a system-assigned port in `*port`.
int PlainListen(std::uint16_t* port);
/// Accepts one client and turns off Nagle's algorithm on it.
int PlainAccept(int listener);
/// Connects to 127.0.0.1:port with TCP_NODELAY.
int PlainConnect(std::uint16_t port);
/// The descriptor of this process's socket connected to 127.0.0.1:port, or -1.
int SocketConnectedTo(std::uint16_t port);
/// Sends every byte.
bool SendAll(int fd, const char* data, std::size_t size);
/// Receives into `out`, replacing its text, in pieces of at most `piece`
/// bytes (one recv each) until `end` has arrived. The terminator is looked for
/// only where it can complete: in the new piece and the few bytes before it.
/// With `spinNs` above 0 each piece is first polled for with
/// recv(MSG_DONTWAIT) for up to that long before the blocking recv.
bool ReceiveUntil(int fd, const char* end, std::size_t piece, std::string& out,
                  std::int64_t spinNs = 0);

/// Answers every request on the plain socket `fd` with `reply` until the
/// client goes (receiving as ReceiveUntil with `spinNs`); gives the number of
/// requests answered, or -1 after a request without its end or a failed send.
long AnswerPlain(int fd, const std::string& reply, std::int64_t spinNs);
/// The same through the module's server `connection`: -1 after a request
/// without its end or a failed Write.
long AnswerModule(ZURIQALNETConnection* connection, const OZMUnicodeString& reply);

/// Writes `text` into the file `path`, replacing it.
bool WriteFile(const std::string& path, const std::string& text);
/// The text of the file `path`, or an empty string.
std::string ReadFile(const std::string& path);
/// Waits until `path` exists, at most `timeoutMs`.
bool WaitForFile(const std::string& path, int timeoutMs);

/// Field `field` of the stat line of process `pid` (/proc/PID/stat, counted
/// from 1 as proc(5) counts them, 3 or above), or -1 when it cannot be read.
double ProcessStatField(long pid, int field);

/// The value at quantile `q` (0..1) of `values`, which it sorts.
double Quantile(std::vector<double>& values, double q);

}  // namespace qalnet_bench

#endif  // QALNET_BENCH_SUPPORT_H
