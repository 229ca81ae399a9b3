//===-- OZMSocketSystem.h - The system calls under the socket layer -*- C++ -*-===//
///
/// \file
/// The seam between the portable socket layer (the streams, the connector
/// and its protections, the owner check) and the operating system: one
/// table of calls, listed once in OZMSocketCalls.def. Each system's backend
/// (posix/OZMSocketSystemPosix.cpp, win/OZMSocketSystemWin.cpp, with what
/// both socket APIs share in OZMBsdSockets.cpp) makes those calls and
/// nothing else: every retry, every check and every decision is made above
/// it, once for all systems.
///
/// Every call of the list's first kind gives 0 or the system's error number
/// (errno, or a Windows Sockets code) and never stores it as the last socket
/// error; `KindOf` tells what the portable code must do with a number.
/// Handles and endpoints are those of OZMEndpoint.h. Private to the platform
/// library.
///
/// The table is reached through `Calls()`. A test program that links the
/// layer's sources itself may put a table of its own in front with
/// `ReplaceCalls` (to make calls fail on purpose); the shared library does
/// not export either.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_SYSTEM_H
#define OZM_SOCKET_SYSTEM_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "OZMConnectorTerms.h"
#include "OZMEndpoint.h"

namespace ozm_net {

/// What a system error number means to the portable code.
enum class ErrorKind {
  kOther,         // a failure: reported as it is
  kInterrupted,   // a signal broke the call: make it again (a connect goes on alone)
  kWouldBlock,    // nothing there yet, or the receive wait ran out
  kPeerGaveUp,    // accept: the client went before it was taken
  kOutOfHandles,  // no descriptor (or socket) left for the process or the system
};

class OwnerSearch;

/// The most sockets one waitAny watches: an accepted socket, the clients
/// that wait their turn, and the listening socket. (The Windows backend's
/// select sets are made this large.)
constexpr std::size_t kMostWaitHandles = OZMConnectorLimits::kMostWaiting + 2;

/// The calls each system provides (OZMSocketCalls.def says what each does),
/// and the system's numbers for "no memory" and "too many descriptors".
struct SocketCalls {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a type and a parameter list take none
#define OZM_SOCKET_CALL(result, member, Function, parameters, arguments) result(*member) parameters;
#define OZM_SOCKET_SERVICE OZM_SOCKET_CALL
#include "OZMSocketCalls.def"
  /// The steady clock's time in nanoseconds: SteadyNowNs in every system's
  /// table (a test backend may give a clock of its own).
  std::int64_t (*steadyNowNs)();
  int noMemory;
  int tooManyHandles;
};

/// A socket that is not an IPv4 or IPv6 one (never a system error number).
constexpr int kNotInternet = -1000;

/// The system's table (OZMSocketBackend.cpp).
const SocketCalls& SystemCalls();
/// The table in use: the system's, unless a test program replaced it.
const SocketCalls& Calls();
/// Puts `calls` in front (null: the system's again).
void ReplaceCalls(const SocketCalls* calls);

/// Nanoseconds in a millisecond, on the steady clock of the seam.
constexpr std::int64_t kNsPerMs = std::int64_t{1000} * 1000;

/// The steady clock's time in nanoseconds.
inline std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace ozm_net

#endif  // OZM_SOCKET_SYSTEM_H
