//===-- OZMSocketsPosix.cpp - A connected TCP socket on POSIX -------------===//
///
/// \file
/// OZMSockets over BSD sockets. Sockets are made close-on-exec, sends use
/// MSG_NOSIGNAL, and SmartReceive's receive waits with SO_RCVTIMEO; its
/// read-ahead into a 64 KiB buffer is portable (src/OZMSockets.cpp).
///
//===----------------------------------------------------------------------===//
#include "OZMSockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "OZMSocketAddress.h"
#include "OZMSocketBackend.h"
#include "OZMSocketCalls.h"
#include "OZMSocketErrorPosix.h"

using ozm_posix::ReadPeer;
using ozm_posix::StoreErrno;
using ozm_posix::StoreSocketError;

namespace {

// A connect that a signal interrupted goes on in the background; wait for it
// to finish and give its outcome (0 or the error).
int FinishInterruptedConnect(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// One connection attempt to `address`: the connected descriptor, or -1 with
// `*error` set.
int ConnectOne(const addrinfo& address, int* error) {
  const int fd =
      ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  int result = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    result = errno == EINTR ? FinishInterruptedConnect(fd) : errno;
  }
  if (result == 0) {
    // Connecting to a port in the ephemeral range where nothing listens can
    // end in a simultaneous open with the socket itself.
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        !ReadPeer(fd, peer)) {
      result = errno;
    } else if (ozm_socket::SameEndpoint(local, peer)) {
      result = OZMSOCK_E_SELF_CONNECTED;
    }
  }
  if (result != 0) {
    ::close(fd);
    *error = result;
    return -1;
  }
  ozm_posix::SetNoDelay(fd);
  return fd;
}

// One connection attempt to 127.0.0.1:port, as ConnectOne.
int ConnectLoopback(std::uint16_t port, int* error) {
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_port = htons(port);
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addrinfo entry{};
  entry.ai_family = AF_INET;
  entry.ai_socktype = SOCK_STREAM;
  entry.ai_protocol = IPPROTO_TCP;
  entry.ai_addrlen = sizeof loopback;
  entry.ai_addr = reinterpret_cast<sockaddr*>(&loopback);
  return ConnectOne(entry, error);
}

}  // namespace

OZMSockets::~OZMSockets() {
  (void)_connector;  // only recorded: nothing here needs the accepting connector
  if (_handle >= 0) ::close(_handle);
}

int OZMSockets::Connect(std::uint16_t port, const char* hostName) {
  if (hostName == nullptr) return StoreSocketError(OZMSOCK_E_INVALID);
  if (_handle >= 0) Close();

  int error = OZMSOCK_E_NO_ADDRESS;
  int fd = -1;
  // "localhost" names the loopback interface, and 127.0.0.1 is where the
  // servers of this layer listen: it is tried before asking the resolver,
  // which reads several files on every call and costs about as much as the
  // connection itself. The resolver's addresses follow only when that fails.
  if (::strcasecmp(hostName, "localhost") == 0) fd = ConnectLoopback(port, &error);
  if (fd < 0) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(hostName, service, &hints, &addresses) != 0 || addresses == nullptr) {
      return StoreSocketError(OZMSOCK_E_NO_ADDRESS);
    }

    // IPv4 first: where a name also gives ::1, a refused attempt there can
    // cost as much as a second, and the peers of this layer listen on IPv4.
    for (int pass = 0; pass < 2 && fd < 0; ++pass) {
      for (const addrinfo* entry = addresses; entry != nullptr && fd < 0; entry = entry->ai_next) {
        if ((entry->ai_family == AF_INET) != (pass == 0)) continue;
        fd = ConnectOne(*entry, &error);
      }
    }
    ::freeaddrinfo(addresses);
  }

  if (fd < 0) return StoreSocketError(error);
  _handle = fd;
  _waitSeconds = -1;
  _streamStart = StreamStart::kOwnProtocol;  // a client end: the server is not checked
  return 0;
}

std::uint16_t OZMSockets::GetPort() const {
  if (_handle < 0) return 0;
  sockaddr_storage peer{};
  if (!ReadPeer(_handle, peer)) {
    StoreErrno();
    return 0;
  }
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
  if (peer.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
  return 0;
}

bool OZMSockets::GetPeerAddress(OZMSockAddrIn& address) const {
  std::memset(&address, 0, sizeof address);
  if (_handle < 0) return false;
  sockaddr_storage peer{};
  if (!ReadPeer(_handle, peer)) {
    StoreErrno();
    return false;
  }
  if (peer.ss_family == AF_INET) {
    const auto& peer4 = reinterpret_cast<const sockaddr_in&>(peer);
    address.sin_family = AF_INET;
    address.sin_port = peer4.sin_port;
    address.sin_addr.s_addr = peer4.sin_addr.s_addr;
    return true;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& peer6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (!IN6_IS_ADDR_V4MAPPED(&peer6.sin6_addr)) return false;
    address.sin_family = AF_INET;
    address.sin_port = peer6.sin6_port;
    std::memcpy(&address.sin_addr.s_addr, &peer6.sin6_addr.s6_addr[12], 4);
    return true;
  }
  return false;
}

int OZMSockets::BasicSend(const char* data, std::uint32_t length) {
  if (_handle < 0) return StoreSocketError(OZMSOCK_E_NOT_OPEN);
  if (length == 0) return 0;
  if (data == nullptr) return StoreSocketError(OZMSOCK_E_INVALID);
  std::size_t sent = 0;
  while (sent < length) {
    const ssize_t n = ::send(_handle, data + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return StoreErrno();
    }
    sent += static_cast<std::size_t>(n);
  }
  return 0;
}

int ozm_platform::StoreSocketError(int error) {
  return ozm_posix::StoreSocketError(error);
}

const int ozm_platform::kSocketNoMemory = ENOMEM;

int ozm_platform::ReceiveSome(std::int32_t handle, char* into, std::size_t size,
                              std::int32_t waitSeconds, std::int32_t* waitSet, std::size_t* got) {
  *got = 0;
  // The wait is the socket's receive time-out; a zero timeval means none.
  const std::int32_t wait = waitSeconds > 0 ? waitSeconds : 0;
  if (wait != *waitSet) {
    timeval timeout{};
    timeout.tv_sec = wait;
    if (::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
      return StoreErrno();
    }
    *waitSet = wait;
  }
  const ssize_t n = ::recv(handle, into, size, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return OZMSOCK_RECEIVE_AGAIN;
    return StoreErrno();
  }
  *got = static_cast<std::size_t>(n);
  return 0;
}

int OZMSockets::Close() {
  if (_handle < 0) return StoreSocketError(OZMSOCK_E_NOT_OPEN);
  ::close(_handle);  // never repeated: the descriptor is released even on EINTR
  _handle = -1;
  _waitSeconds = -1;
  _readBegin = _readEnd = 0;
  return 0;
}
