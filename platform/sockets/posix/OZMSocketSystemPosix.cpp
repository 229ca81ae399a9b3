//===-- OZMSocketSystemPosix.cpp - The socket layer's calls on POSIX ------===//
///
/// \file
/// The calls of OZMSocketCalls.def over BSD sockets: sockets are made
/// non-blocking and close-on-exec, sends use MSG_NOSIGNAL, every wait is one
/// poll (with a pipe as the wake-up handle), and the owner of a peer comes
/// from the owner lookup (OZMOwnerLookupPosix.h). The address conversions
/// and the resolver's list are OZMBsdSockets.cpp's.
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
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "OZMBsdSockets.h"
#include "OZMOwnerLookupPosix.h"
#include "OZMSocketBackend.h"
#include "OZMSystemBackend.h"

namespace ozm_net {
namespace backend {
namespace {

thread_local int t_lastSocketError = 0;

// 0, or errno after a failed call.
int Result(int returned) {
  return returned < 0 ? errno : 0;
}

// `endpoint` as a socket address in `*address`, and its length.
socklen_t SocketAddress(const Endpoint& endpoint, sockaddr_storage* address) {
  return static_cast<socklen_t>(ToAddress(endpoint, address));
}

// One end of the socket `handle`, as `get` (getsockname or getpeername)
// gives it.
int EndName(decltype(&::getsockname) get, Handle handle, Endpoint* endpoint, Family* family) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (get(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return errno;
  return EndpointOf(address, endpoint, family) ? 0 : ozm_net::kNotInternet;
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
  const socklen_t length = SocketAddress(local, &address);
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
  const socklen_t length = SocketAddress(remote, &address);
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
  return EndName(::getsockname, handle, endpoint, family);
}

int PeerName(Handle handle, Endpoint* endpoint, Family* family) {
  return EndName(::getpeername, handle, endpoint, family);
}

int ResolveName(const char* hostName, const void** found) {
  const int result = AskResolver(hostName, found);
  if (result != 0) return result == EAI_SYSTEM ? errno : EHOSTUNREACH;
  return 0;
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
