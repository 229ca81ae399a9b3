/*
 * Supplies the clocks, message texts, loopback sockets, answer loops and small file helpers that
 * the measurements are built from. A message has no length field: MakeRequest, MakeReply and
 * BuildReply make texts of an exact size with a fixed ending, and ReceiveUntil reads until that
 * ending appears. AnswerPlain and AnswerModule run the same request and reply loop over a raw
 * socket and over the module's connection, so that their times can be compared. Most helpers
 * report failure by their return value and leave the reaction to the caller.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace qalnet_bench {

namespace {

// Holds no quote or angle bracket, so it fits in an attribute or an element without escaping.
const char kFiller[] = "the quick brown fox jumps over the lazy dog 0123456789 ";

// Appends `count` bytes of filler text.
void AppendFiller(std::string& out, std::size_t count) {
  // Leaves out the terminating zero, giving a period of 55 bytes.
  const std::size_t period = sizeof kFiller - 1;
  while (count > 0) {
    const std::size_t n = std::min(count, period);
    out.append(kFiller, n);
    count -= n;
  }
}

}  // namespace

// The monotonic clock is not set back or forward with the time of day. Only differences between
// two readings mean anything.
std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Covers all threads of the process, in user and system mode together.
double CpuSeconds() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts the calling thread alone, so both readings of an interval must come from the same thread.
std::int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string MakeRequest(std::size_t size) {
  const std::string head = "<get id=\"42\" text=\"";
  const std::string tail = "\"/>";
  std::string request = head;
  // Head and tail take 19 + 3 bytes, so a request of 1024 has 1002 bytes of filler. The size must
  // be at least 22, as the unsigned subtraction would wrap below that.
  AppendFiller(request, size - head.size() - tail.size());
  request += tail;
  return request;
}

std::string MakeReply(std::size_t size) {
  const std::string head = "<response>";
  std::string reply;
  reply.reserve(size);
  reply = head;
  AppendFiller(reply, size - head.size() - (sizeof kReplyEnd - 1));
  reply += kReplyEnd;
  return reply;
}

void BuildReply(std::size_t size, OZMUnicodeString& reply) {
  reply = OZMUnicodeString();
  reply.Reserve(size);
  reply += "<response>";
  // The 10 is the length of "<response>". The size must cover both tags, or the subtraction wraps.
  std::size_t left = size - 10 - (sizeof kReplyEnd - 1);
  std::string chunk;
  // 4096 is no multiple of the filler's period, so the text starts afresh at each chunk. The reply
  // has the length of MakeReply's but, beyond one chunk, not the same bytes.
  AppendFiller(chunk, 4096);
  while (left > 0) {
    const std::size_t n = std::min(left, chunk.size());
    if (n == chunk.size()) {
      reply += chunk.c_str();
    } else {
      reply += chunk.substr(0, n).c_str();
    }
    left -= n;
  }
  reply += kReplyEnd;
}

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The port is left at 0 in the bind, so the system picks a free one and getsockname reads it back.
// `*port` is written only on success, and the caller owns the descriptor.
int PlainListen(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 10) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(local.sin_port);
  return fd;
}

int PlainAccept(int listener) {
  int fd;
  do {
    fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Without this, Nagle's algorithm may hold back a small segment until earlier data is
  // acknowledged, and that wait would enter the round-trip times. PlainConnect does the same for
  // its side.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int PlainConnect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Finds a socket of this process by its peer's port, for one opened by other code. getpeername
// fails on unused descriptors and on files, so these are passed over. The descriptor still belongs
// to whoever opened it.
int SocketConnectedTo(std::uint16_t port) {
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
      return fd;
  }
  return -1;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveUntil(int fd, const char* end, std::size_t piece, std::string& out,
                  std::int64_t spinNs) {
  const std::size_t endLength = std::strlen(end);
  // One buffer per size, kept: the module keeps its read-ahead buffer too.
  thread_local std::unique_ptr<char[]> buffer;
  thread_local std::size_t bufferSize = 0;
  if (bufferSize < piece) {
    buffer.reset(new char[piece]);
    bufferSize = piece;
  }
  out.clear();
  for (;;) {
    ssize_t n = -1;
    if (spinNs > 0) {
      // The time to spin starts anew for each piece, not once per message.
      const std::int64_t until = NowNs() + spinNs;
      do {
        n = ::recv(fd, buffer.get(), piece, MSG_DONTWAIT);
      } while (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
               NowNs() < until);
    }
    // Reached when the spin ran out or was not asked for. A 0 from the spin means the peer closed,
    // and skips this.
    if (n < 0) n = ::recv(fd, buffer.get(), piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const std::size_t before = out.size();
    out.append(buffer.get(), static_cast<std::size_t>(n));
    // Starts early enough to find an ending split between two pieces: with 3 bytes to find and 500
    // already held, the search begins at 498. Earlier text is not searched again, which matters
    // for large messages.
    const std::size_t from = before >= endLength - 1 ? before - (endLength - 1) : 0;
    if (out.find(end, from, endLength) != std::string::npos) return true;
  }
}

long AnswerPlain(int fd, const std::string& reply, std::int64_t spinNs) {
  long answered = 0;
  std::string request;
  while (ReceiveUntil(fd, kRequestEnd, 500, request, spinNs)) {
    // ReceiveUntil also accepts an ending with more bytes behind it. Such a request fails here, so
    // a client must wait for its reply before sending the next one.
    if (!EndsWith(request, kRequestEnd) || !SendAll(fd, reply.data(), reply.size())) return -1;
    ++answered;
  }
  return answered;
}

long AnswerModule(ZURIQALNETConnection* connection, const OZMUnicodeString& reply) {
  long answered = 0;
  OZMUnicodeString request;
  // A failed Read is taken as the client having gone and ends the count normally; only a wrong
  // request or a failed Write gives -1.
  while (SUCCEEDED(connection->Read(request))) {
    if (!EndsWith(request.GetUTF8(), kRequestEnd) || FAILED(connection->Write(reply))) return -1;
    ++answered;
  }
  return answered;
}

bool WriteFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first so that it runs even after a failed or short write.
  return ::close(fd) == 0 && written;
}

std::string ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  // Takes at most 64 bytes in one read, for very short files only. A missing file and an empty one
  // give the same result.
  char text[64];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

bool WaitForFile(const std::string& path, int timeoutMs) {
  // Widened before the multiplication: 5000 ms is 5000000000 ns, more than an int holds.
  const std::int64_t deadline = NowNs() + std::int64_t{timeoutMs} * 1000000;
  struct stat info {};
  // Waits for the name to exist, not for its content to be complete. The file is looked for at
  // least once, even with a timeout of 0.
  while (::stat(path.c_str(), &info) != 0) {
    if (NowNs() > deadline) return false;
    ::usleep(200);
  }
  return true;
}

double ProcessStatField(long pid, int field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  // The command name in parentheses may hold spaces: count from its end.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || field < 3) return -1;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string skipped;
  // Fields count from 1, and the first after the name is 3; for field 14 the loop skips the 11
  // fields 3 to 13. A field that is no number, or a process that is gone, gives -1.
  for (int at = 3; at < field; ++at) fields >> skipped;
  double value = -1;
  fields >> value;
  return fields ? value : -1;
}

// Sorts the caller's vector, which Summarise relies on. `q` must lie from 0 to 1; the nearest
// index is taken without interpolation: for 5 values and 0.5 that is 0.5 * 4 + 0.5 = 2.5, cut to
// 2, the middle one.
double Quantile(std::vector<double>& values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace qalnet_bench
