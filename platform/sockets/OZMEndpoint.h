//===-- OZMEndpoint.h - The socket layer's handles and addresses -*- C++ -*-===//
///
/// \file
/// The values that cross the seam between the portable socket layer and each
/// system's backend: a socket's handle, and one end of a TCP connection as an
/// address and a port, whatever its family. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_ENDPOINT_H
#define OZM_ENDPOINT_H

#include <cstdint>
#include <cstring>

namespace ozm_net {

/// The layer's signed 32-bit socket descriptor.
using Handle = std::int32_t;
constexpr Handle kNoHandle = -1;

enum class Family { kIPv4, kIPv6 };

/// What a wait waits for on its sockets: something to read (bytes, a close,
/// a connection on a listening socket) or room to write (a connect's
/// outcome too).
enum class WaitFor { kRead, kWrite };

/// A wait control's wake-up handle as the backend makes it: on POSIX
/// systems a pipe's descriptor, on Windows an event; kNoWake: none.
using WakeHandle = std::int64_t;
constexpr WakeHandle kNoWake = -1;

/// One end of a TCP connection: the address in IPv6 form in network byte
/// order (an IPv4 address as ::ffff:a.b.c.d), and the port in host order.
struct Endpoint {
  std::uint8_t address[16];
  std::uint16_t port;
};

inline bool operator==(const Endpoint& a, const Endpoint& b) {
  return a.port == b.port && std::memcmp(a.address, b.address, sizeof a.address) == 0;
}

/// Whether `endpoint` holds an IPv4 address (::ffff:a.b.c.d).
inline bool IsIPv4(const Endpoint& endpoint) {
  static const std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(endpoint.address, kPrefix, sizeof kPrefix) == 0;
}

/// The endpoint of the IPv4 address `a.b.c.d` (host order: a is the top byte).
inline Endpoint IPv4Endpoint(std::uint32_t address, std::uint16_t port) {
  Endpoint endpoint{};
  endpoint.address[10] = 0xFF;
  endpoint.address[11] = 0xFF;
  for (int i = 0; i < 4; ++i) {
    endpoint.address[12 + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
  }
  endpoint.port = port;
  return endpoint;
}

/// Whether `endpoint` is a wildcard address (0.0.0.0 or ::), as the tables
/// give the far end of a listening socket.
inline bool IsWildcard(const Endpoint& endpoint) {
  static const std::uint8_t kZero[16] = {};
  Endpoint mapped{};
  mapped.address[10] = mapped.address[11] = 0xFF;
  return std::memcmp(endpoint.address, kZero, sizeof kZero) == 0 ||
         std::memcmp(endpoint.address, mapped.address, sizeof mapped.address) == 0;
}

/// Whether `endpoint` is on the loopback interface: 127.0.0.0/8 or ::1.
inline bool IsLoopback(const Endpoint& endpoint) {
  if (IsIPv4(endpoint)) return endpoint.address[12] == 127;
  static const std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(endpoint.address, kLoopback6, sizeof kLoopback6) == 0;
}

}  // namespace ozm_net

#endif  // OZM_ENDPOINT_H
