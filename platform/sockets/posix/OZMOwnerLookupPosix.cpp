//===-- OZMOwnerLookupPosix.cpp - Asking the system who owns a peer -------===//
//
// The owner lookup's system calls: the process's sock_diag socket, kept open
// with a forked child's own, the query over it, and the reads of the /proc
// tables; the rows they give are parsed in OZMTcpTablesPosix.cpp.
//
//===----------------------------------------------------------------------===//
#include "OZMOwnerLookupPosix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace ozm_posix {
namespace {

// Whether a table that cannot be opened with `error` is one this system
// does not have (or does not show), rather than one it could not read now.
bool TableAbsent(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM;
}

}  // namespace

#if defined(__linux__)
namespace {

// The process's sock_diag socket. It is opened as the library loads, before
// the process can run short of descriptors, and kept, so that descriptor
// pressure alone never keeps the owner of a peer from being looked up; one
// lookup uses it at a time. A forked child opens one of its own, since the
// kernel's replies would otherwise reach either process.
class DiagSocket {
 public:
  DiagSocket() {
    std::lock_guard<std::mutex> guard(_lock);
    Open();
  }
  ~DiagSocket() {
    std::lock_guard<std::mutex> guard(_lock);
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    _gone = true;
  }
  DiagSocket(const DiagSocket&) = delete;
  DiagSocket& operator=(const DiagSocket&) = delete;

  SockDiagAnswer Query(const ozm_net::Endpoint& socketLocal, const ozm_net::Endpoint& socketRemote,
                       TcpTableEntry* entry, int* error);

 private:
  // Opens the socket for this process; false, with the reason kept, when it
  // cannot be had.
  bool Open() {
    if (_fd >= 0 && _process == ::getpid()) return true;
    if (_fd >= 0) ::close(_fd);  // the parent's: this is a forked child
    _fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (_fd >= 0 && _fd <= STDERR_FILENO) {
      // A process started with standard streams closed: those numbers stay
      // free for what the program opens as its streams.
      const int moved = ::fcntl(_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      ::close(_fd);
      _fd = moved;
    }
    _openError = _fd < 0 ? errno : 0;
    _process = ::getpid();
    return _fd >= 0;
  }

  std::mutex _lock;
  int _fd = -1;
  pid_t _process = 0;
  int _openError = 0;
  bool _gone = false;  // the library is being unloaded
  std::uint32_t _sequence = 0;
};

DiagSocket g_diag;

// Errors that tell of a shortage (descriptors, memory, buffers), which a
// lookup must not take for a system without sock_diag.
bool Shortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

SockDiagAnswer DiagSocket::Query(const ozm_net::Endpoint& socketLocal,
                                 const ozm_net::Endpoint& socketRemote, TcpTableEntry* entry,
                                 int* error) {
  std::lock_guard<std::mutex> guard(_lock);
  if (_gone) return SockDiagAnswer::kUnavailable;
  if (!Open()) {
    if (!Shortage(_openError)) return SockDiagAnswer::kUnavailable;
    if (error != nullptr) *error = _openError;
    return SockDiagAnswer::kFailed;
  }
  // A reply left from an earlier lookup (one cut short) is read away first;
  // the sequence number tells this request's reply from any other.
  unsigned char reply[2048];
  while (::recv(_fd, reply, sizeof reply, MSG_DONTWAIT) > 0) {
  }
  if (++_sequence == 0) _sequence = 1;
  SockDiagRequest request;
  EncodeSockDiagRequest(socketLocal, socketRemote, _sequence, &request);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t n;
  do {
    n = ::sendto(_fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof request)) {
    // The kernel has queued its reply before sendto returns: one that is not
    // there yet would never come. The reply is a header, the message and a
    // few small attributes.
    do {
      n = ::recv(_fd, reply, sizeof reply, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return DecodeSockDiagReply(reply, static_cast<std::size_t>(n), _sequence, entry);
  }
  if (n < 0 && Shortage(errno)) {
    if (error != nullptr) *error = errno;
    return SockDiagAnswer::kFailed;
  }
  return SockDiagAnswer::kUnavailable;
}

}  // namespace

SockDiagAnswer QuerySockDiag(const ozm_net::Endpoint& socketLocal,
                             const ozm_net::Endpoint& socketRemote, TcpTableEntry* entry,
                             int* error) {
  return g_diag.Query(socketLocal, socketRemote, entry, error);
}

#endif  // __linux__

int ScanTcpTable(const char* path, ozm_net::OwnerSearch& search, std::size_t* rows) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Lines are under 200 bytes; a longer one (none exists) would be passed
  // over whole.
  char buffer[8192];
  std::size_t held = 0;
  bool skipping = false;
  int result = 0;
  auto scanLine = [&search, rows](const char* begin, const char* end) {
    TcpTableEntry entry{};
    if (!ParseTcpTableLine(begin, end, &entry)) return;
    search.Note(ToOwnerRow(entry));
    if (rows != nullptr) ++*rows;
  };
  while (!search.Done()) {
    const ssize_t n = ::read(fd, buffer + held, sizeof buffer - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = errno;
      break;
    }
    if (n == 0) {
      if (held > 0 && !skipping) scanLine(buffer, buffer + held);
      break;
    }
    const char* begin = buffer;
    const char* end = buffer + held + static_cast<std::size_t>(n);
    while (const char* newline = static_cast<const char*>(std::memchr(begin, '\n', end - begin))) {
      if (!skipping) scanLine(begin, newline);
      skipping = false;
      begin = newline + 1;
    }
    held = static_cast<std::size_t>(end - begin);
    if (held == sizeof buffer) {
      skipping = true;
      held = 0;
    } else {
      std::memmove(buffer, begin, held);
    }
  }
  ::close(fd);
  return result;
}

int ScanTcpTables(ozm_net::OwnerSearch& search, std::size_t* rows) {
  const int first = ScanTcpTable("/proc/net/tcp", search, rows);
  if (search.Done()) return 0;
  const int second = ScanTcpTable("/proc/net/tcp6", search, rows);
  if (search.Done()) return 0;
  if (first != 0 && !TableAbsent(first)) return first;
  if (second != 0 && !TableAbsent(second)) return second;
  return first == 0 || second == 0 ? 0 : first;
}

int FindOwners(const ozm_net::Endpoint& local, const ozm_net::Endpoint& peer,
               ozm_net::OwnerSearch* search, PeerLookup* how) {
  bool answered = false;  // the kernel answered for the peer's socket
  int shortage = 0;       // why the kernel could not be asked
#if defined(__linux__)
  // Rows other than the ones asked for (a listener that the kernel names in
  // place of a connection it does not know) count only as what they are.
  TcpTableEntry entry{};
  const SockDiagAnswer answer = QuerySockDiag(peer, local, &entry, &shortage);
  answered = answer == SockDiagAnswer::kListed || answer == SockDiagAnswer::kNotListed;
  if (answer == SockDiagAnswer::kListed) search->Note(ToOwnerRow(entry));
  if (answered && search->WantsListener()) {
    ozm_net::Endpoint any{};
    if (ozm_net::IsIPv4(peer)) any.address[10] = any.address[11] = 0xFF;
    if (QuerySockDiag(peer, any, &entry, &shortage) == SockDiagAnswer::kListed) {
      search->Note(ToOwnerRow(entry));
    }
  }
  // A server's end that is not there yet (its accept queue was full) is
  // judged by its listener once our own end is seen.
  if (answer == SockDiagAnswer::kNotListed && !search->Done() &&
      QuerySockDiag(local, peer, &entry, &shortage) == SockDiagAnswer::kListed) {
    search->Note(ToOwnerRow(entry));
  }
  if (search->Done()) {
    if (how != nullptr) *how = PeerLookup::kSockDiag;
    return 0;
  }
#endif
  std::size_t rows = 0;
  const int tables = ScanTcpTables(*search, &rows);
  if (how != nullptr) *how = PeerLookup::kTables;
  if (tables == 0) return rows == 0 && !answered ? ozm_net::kNoOwnerTables : 0;
  if (!TableAbsent(tables)) return tables;
  if (answered) return 0;
  return shortage != 0 ? shortage : ozm_net::kNoOwnerTables;
}

}  // namespace ozm_posix
