//===-- OZMSocketSystem.h - The system calls under the socket layer -*- C++ -*-===//
///
/// \file
/// The seam between the portable socket layer (OZMSockets, OZMSocketConnector,
/// the admission check) and the operating system: one table of calls, listed
/// once in OZMSocketCalls.def. Each system's backend
/// (posix/OZMSocketSystemPosix.cpp, win/OZMSocketSystemWin.cpp) defines those
/// calls and does nothing else: every retry, every check and every decision
/// is made above it, once for all systems.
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
#include <mutex>
#include <string>

#include "OZMEndpoint.h"
#include "OZMSockets.h"

class OZMSocketConnector;

/// A connector's listening socket as the sockets it accepted see it: its
/// handle until the connector closes it (-1 then), and the clients it has
/// accepted that have sent nothing yet and wait their turn (the connector's
/// next Accept hands them out first). Shared by reference count, so an
/// accepted socket may outlive its connector.
struct OZMListenerShare {
  explicit OZMListenerShare(std::int32_t listening) : references(1), handle(listening) {}
  std::atomic<int> references;
  std::atomic<std::int32_t> handle;
  std::mutex lock;  // guards the waiting clients and `held`
  // The clients parked here, in the order they were parked.
  OZMWaitingClient waiting[OZMSockets::kMostWaiting] = {};
  std::size_t waitingCount = 0;
  // The waiting clients parked here and those its sockets' first-bytes waits
  // watch: at most OZMSockets::kMostWaiting, so parking always finds room.
  std::size_t held = 0;
};

namespace ozm_net {

/// Takes one more reference to `share` (which may be null) and gives it.
inline OZMListenerShare* Retain(OZMListenerShare* share) {
  if (share != nullptr) share->references.fetch_add(1, std::memory_order_relaxed);
  return share;
}
/// Drops a reference; the last one frees the share.
inline void Release(OZMListenerShare* share) {
  if (share != nullptr && share->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete share;
  }
}

/// What a system error number means to the portable code.
enum class ErrorKind {
  kOther,        // a failure: reported as it is
  kInterrupted,  // a signal broke the call: make it again (a connect goes on alone)
  kWouldBlock,   // nothing there yet, or the receive wait ran out
  kPeerGaveUp,   // accept: the client went before it was taken
};

class OwnerSearch;

/// The most sockets one waitAny watches: an accepted socket, the clients
/// that wait their turn, and the listening socket.
constexpr std::size_t kMostWaitHandles = OZMSockets::kMostWaiting + 2;

/// The calls each system provides (OZMSocketCalls.def says what each does),
/// and the system's numbers for "no memory" and "too many descriptors".
struct SocketCalls {
#define OZM_SOCKET_CALL(result, member, Function, parameters, arguments) result(*member) parameters;
#define OZM_SOCKET_SERVICE OZM_SOCKET_CALL
#include "OZMSocketCalls.def"
  int noMemory;
  int tooManyHandles;
};

/// A socket that is not an IPv4 or IPv6 one (never a system error number).
constexpr int kNotInternet = -1000;

/// The system's table.
const SocketCalls& SystemCalls();
/// The table in use: the system's, unless a test program replaced it.
const SocketCalls& Calls();
/// Puts `calls` in front (null: the system's again).
void ReplaceCalls(const SocketCalls* calls);

/// Removes the client at `index` from the first `*count` of `clients`,
/// keeping the others in their order, and gives it.
inline OZMWaitingClient RemoveWaitingAt(OZMWaitingClient* clients, std::size_t* count,
                                        std::size_t index) {
  const OZMWaitingClient removed = clients[index];
  for (std::size_t i = index + 1; i < *count; ++i) clients[i - 1] = clients[i];
  --*count;
  return removed;
}

/// The steady clock's time in nanoseconds.
inline std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// The waiting clients of a share (null: none) count against
/// OZMSockets::kMostWaiting from the moment they are accepted until they
/// are handed out, closed or passed over. ReserveWaitingRoom counts one
/// more when there is room (false when there is none, or the listener has
/// closed); ReleaseWaitingRoom counts one less.
bool ReserveWaitingRoom(OZMListenerShare* share);
/// Whether ReserveWaitingRoom would find room now.
bool HasWaitingRoom(OZMListenerShare* share);
void ReleaseWaitingRoom(OZMListenerShare* share);
/// Puts a waiting client, counted already, back among the share's; once
/// the listener has closed it is closed and leaves the count.
void ParkWaitingClient(OZMListenerShare* share, const OZMWaitingClient& client);
/// Takes the first parked client of the share into `*client`, still
/// counted; false when none is parked.
bool TakeWaitingClient(OZMListenerShare* share, OZMWaitingClient* client);

/// Takes the next client from the listening socket `listener` as
/// OZMSocketConnector::Accept does (retries, admission), recording
/// `connector` in the new socket.
int AcceptClient(Handle listener, OZMSocketConnector* connector, OZMSockets** client);

/// Tells the process's connection observer (OZMSocketConnector.h) about
/// `event`, one of OZMSocketConnector::ConnectionEvent, on the connection
/// `handle`.
void ReportConnection(int event, Handle handle);

}  // namespace ozm_net

#endif  // OZM_SOCKET_SYSTEM_H
