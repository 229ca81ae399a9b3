//===-- OZMSocketAddress.h - Socket address helpers both backends share -*- C++ -*-===//
///
/// \file
/// Code over the socket address structures that POSIX systems and Windows
/// Sockets both define (sockaddr_in, sockaddr_in6, sockaddr_storage). It makes
/// no system call; the structures come through OZMSocketCalls.h.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_ADDRESS_H
#define OZM_SOCKET_ADDRESS_H

#include <cstddef>
#include <cstring>

#include "OZMSocketCalls.h"
#include "OZMSockets.h"

static_assert(sizeof(OZMSockAddrIn) == sizeof(sockaddr_in), "OZMSockAddrIn must match sockaddr_in");
static_assert(offsetof(OZMSockAddrIn, sin_family) == offsetof(sockaddr_in, sin_family),
              "sin_family must be where sockaddr_in has it");
static_assert(offsetof(OZMSockAddrIn, sin_port) == offsetof(sockaddr_in, sin_port),
              "sin_port must be where sockaddr_in has it");
static_assert(offsetof(OZMSockAddrIn, sin_addr) == offsetof(sockaddr_in, sin_addr),
              "sin_addr must be where sockaddr_in has it");
static_assert(offsetof(OZMSockAddrIn, sin_zero) == offsetof(sockaddr_in, sin_zero),
              "sin_zero must be where sockaddr_in has it");

namespace ozm_socket {

/// Whether two socket addresses name the same endpoint (family, port, address).
inline bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(a);
    const auto& b4 = reinterpret_cast<const sockaddr_in&>(b);
    return a4.sin_port == b4.sin_port &&
           std::memcmp(&a4.sin_addr, &b4.sin_addr, sizeof a4.sin_addr) == 0;
  }
  if (a.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& b6 = reinterpret_cast<const sockaddr_in6&>(b);
    return a6.sin6_port == b6.sin6_port &&
           std::memcmp(&a6.sin6_addr, &b6.sin6_addr, sizeof a6.sin6_addr) == 0;
  }
  return false;
}

}  // namespace ozm_socket

#endif  // OZM_SOCKET_ADDRESS_H
