//===-- OZMSocketErrorPosix.h - Shared helpers of the socket layer -*- C++ -*-===//
///
/// \file
/// Helpers the POSIX socket sources share: recording the last socket error,
/// closing a descriptor without losing errno, and reading a socket's peer.
/// Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_ERROR_POSIX_H
#define OZM_SOCKET_ERROR_POSIX_H

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "OZMSocketCalls.h"

namespace ozm_posix {

/// Records `error` as the calling thread's last socket error and gives it.
inline int StoreSocketError(int error) {
  WSASetLastError(error);
  return error;
}

/// Records errno as the last socket error and gives it.
inline int StoreErrno() {
  return StoreSocketError(errno);
}

/// Closes `fd` and leaves errno as it was, so that the error of the call that
/// failed before can still be reported.
inline void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);  // never repeated: the descriptor is released even on EINTR
  errno = saved;
}

/// Turns off Nagle's algorithm: requests and replies are small and must not
/// wait for an acknowledgement. A failure only costs latency, so it is ignored.
inline void SetNoDelay(int fd) {
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

/// The peer address of `fd` in `peer`; false (errno set) when there is none.
inline bool ReadPeer(int fd, sockaddr_storage& peer) {
  socklen_t length = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

}  // namespace ozm_posix

#endif  // OZM_SOCKET_ERROR_POSIX_H
