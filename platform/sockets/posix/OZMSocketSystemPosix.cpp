//===-- OZMSocketSystemPosix.cpp - The socket layer's calls on POSIX ------===//
///
/// \file
/// The calls of OZMSocketCalls.def over BSD sockets: sockets are made
/// non-blocking and close-on-exec, sends use MSG_NOSIGNAL, every wait is one
/// poll (with a pipe as the wake-up handle), and the owner of a peer comes
/// from sock_diag or the /proc tables.
///
//===----------------------------------------------------------------------===//
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/sock_diag.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "OZMSocketBackend.h"
#include "OZMSystemBackend.h"
#include "OZMTcpTablesPosix.h"

namespace ozm_net {
namespace backend {
namespace {

using ozm_posix::EndpointOf;

thread_local int t_lastSocketError = 0;

// 0, or errno after a failed call.
int Result(int returned) {
  return returned < 0 ? errno : 0;
}

socklen_t ToAddress(const Endpoint& endpoint, sockaddr_storage* address) {
  *address = sockaddr_storage{};
  if (ozm_net::IsIPv4(endpoint)) {
    auto& address4 = reinterpret_cast<sockaddr_in&>(*address);
    address4.sin_family = AF_INET;
    address4.sin_port = htons(endpoint.port);
    std::memcpy(&address4.sin_addr.s_addr, &endpoint.address[12], 4);
    return sizeof address4;
  }
  auto& address6 = reinterpret_cast<sockaddr_in6&>(*address);
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(endpoint.port);
  std::memcpy(&address6.sin6_addr, endpoint.address, 16);
  return sizeof address6;
}

}  // namespace

int Open(Family family, Handle* handle) {
  const int fd = ::socket(family == Family::kIPv4 ? AF_INET : AF_INET6,
                          SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return errno;
  *handle = fd;
  return 0;
}

int SetNonBlocking(Handle handle) {
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_NONBLOCK) != 0) return 0;
  return Result(::fcntl(handle, F_SETFL, flags | O_NONBLOCK));
}

int SetListenAddressUse(Handle handle) {
  int one = 1;
  return Result(::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
}

int SetNoDelay(Handle handle) {
  int one = 1;
  return Result(::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one));
}

int Bind(Handle handle, const Endpoint& local) {
  sockaddr_storage address;
  const socklen_t length = ToAddress(local, &address);
  return Result(::bind(handle, reinterpret_cast<const sockaddr*>(&address), length));
}

int Listen(Handle handle, int backlog) {
  return Result(::listen(handle, backlog));
}

int Accept(Handle listener, Handle* accepted) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return errno;
  *accepted = fd;
  return 0;
}

int Connect(Handle handle, const Endpoint& remote) {
  sockaddr_storage address;
  const socklen_t length = ToAddress(remote, &address);
  return Result(::connect(handle, reinterpret_cast<const sockaddr*>(&address), length));
}

// The outcome of a connect that went on, once its socket is writable.
int FinishConnect(Handle handle) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int Send(Handle handle, const char* data, std::size_t size, std::size_t* sent) {
  const ssize_t n = ::send(handle, data, size, MSG_NOSIGNAL);
  if (n < 0) return errno;
  *sent = static_cast<std::size_t>(n);
  return 0;
}

int ReceiveNow(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
  const ssize_t n = ::recv(handle, buffer, size, MSG_DONTWAIT);
  if (n < 0) return errno;
  *got = static_cast<std::size_t>(n);
  return 0;
}

unsigned CpuCount() {
#if defined(__linux__)
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

int WaitAny(const Handle* handles, std::size_t count, WakeHandle wake, WaitFor direction,
            std::int32_t waitMs, std::size_t* ready, bool* each) {
  pollfd entries[ozm_net::kMostWaitHandles + 1];
  if (count == 0 || count > ozm_net::kMostWaitHandles) return EINVAL;
  const short events = direction == WaitFor::kRead ? POLLIN : POLLOUT;
  for (std::size_t i = 0; i < count; ++i) entries[i] = pollfd{handles[i], events, 0};
  std::size_t watched = count;
  if (wake != kNoWake) entries[watched++] = pollfd{static_cast<int>(wake), POLLIN, 0};
  const int result = ::poll(entries, static_cast<nfds_t>(watched), waitMs < 0 ? -1 : waitMs);
  if (result < 0) return errno;
  if (each != nullptr) {
    for (std::size_t i = 0; i < count; ++i) each[i] = entries[i].revents != 0;
  }
  // The sockets before the wake-up handle: what is there is handed out, and
  // a request stays for the next wait.
  for (std::size_t i = 0; i < watched && result > 0; ++i) {
    if (entries[i].revents != 0) {
      *ready = i;
      return 0;
    }
  }
  return EAGAIN;
}

std::size_t DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SIZE_MAX) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

int MakeWake(WakeHandle* wakeRead, WakeHandle* wakeWrite) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  *wakeRead = ends[0];
  *wakeWrite = ends[1];
  return 0;
}

void SignalWake(WakeHandle wakeWrite) {
  const int saved = errno;  // a signal handler's caller keeps its errno
  const char byte = 1;
  // A full pipe (EAGAIN) is signalled already.
  [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(wakeWrite), &byte, 1);
  errno = saved;
}

void ClearWake(WakeHandle wakeRead) {
  char bytes[64];
  while (::read(static_cast<int>(wakeRead), bytes, sizeof bytes) > 0) {
  }
}

void CloseWake(WakeHandle wakeRead, WakeHandle wakeWrite) {
  ::close(static_cast<int>(wakeRead));
  ::close(static_cast<int>(wakeWrite));
}

void Close(Handle handle) {
  ::close(handle);  // never repeated: the descriptor is released even on EINTR
}

int LocalName(Handle handle, Endpoint* endpoint, Family* family) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return errno;
  return EndpointOf(address, endpoint, family) ? 0 : ozm_net::kNotInternet;
}

int PeerName(Handle handle, Endpoint* endpoint, Family* family) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return errno;
  return EndpointOf(address, endpoint, family) ? 0 : ozm_net::kNotInternet;
}

int ResolveName(const char* hostName, const void** found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int result = ::getaddrinfo(hostName, nullptr, &hints, &list);
  if (result != 0) return result == EAI_SYSTEM ? errno : EHOSTUNREACH;
  *found = list;
  return 0;
}

const void* NextResolved(const void* entry) {
  return static_cast<const addrinfo*>(entry)->ai_next;
}

int ResolvedAddress(const void* entry, Endpoint* endpoint, Family* family) {
  const auto* info = static_cast<const addrinfo*>(entry);
  sockaddr_storage address{};
  if (info->ai_addrlen > sizeof address) return ozm_net::kNotInternet;
  std::memcpy(&address, info->ai_addr, info->ai_addrlen);
  return EndpointOf(address, endpoint, family) ? 0 : ozm_net::kNotInternet;
}

void FreeResolved(const void* found) {
  ::freeaddrinfo(static_cast<addrinfo*>(const_cast<void*>(found)));
}

int FindOwners(const Endpoint& local, const Endpoint& peer, OwnerSearch* search) {
  const int saved = errno;
  const int result = ozm_posix::FindOwners(local, peer, search);
  errno = saved;
  return result;
}

bool IsThisUser(std::uint64_t id) {
  return id == static_cast<std::uint64_t>(::geteuid());
}

ErrorKind KindOf(int error) {
  switch (error) {
    case EINTR:
      return ErrorKind::kInterrupted;
    case EAGAIN:
    case EINPROGRESS:  // a non-blocking connect goes on
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return ErrorKind::kWouldBlock;
    case ECONNABORTED:
    case ECONNRESET:
      return ErrorKind::kPeerGaveUp;
    case EMFILE:
    case ENFILE:
      return ErrorKind::kOutOfHandles;
    default:
      return ErrorKind::kOther;
  }
}

int LastError() {
  return t_lastSocketError;
}

void SetLastError(int error) {
  t_lastSocketError = error;
}

bool ErrorText(int error, std::string* text) {
  *text = ozm_platform::DescribeSystemError(error);
  return !text->empty();
}

const int kNoMemory = ENOMEM;
const int kTooManyHandles = EMFILE;

}  // namespace backend
}  // namespace ozm_net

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

  SockDiagAnswer Query(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote,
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

SockDiagAnswer DiagSocket::Query(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote,
                                 TcpTableEntry* entry, int* error) {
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

SockDiagAnswer QuerySockDiag(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote,
                             TcpTableEntry* entry, int* error) {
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

int FindOwners(const TcpEndpoint& local, const TcpEndpoint& peer, ozm_net::OwnerSearch* search,
               PeerLookup* how) {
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
    TcpEndpoint any{};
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
