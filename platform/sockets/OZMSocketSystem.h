//===-- OZMSocketSystem.h - The system calls under the socket layer -*- C++ -*-===//
///
/// \file
/// The seam between the portable socket layer (OZMSockets, OZMSocketConnector,
/// the admission check) and the operating system. Each system's backend
/// (posix/OZMSocketSystemPosix.cpp, win/OZMSocketSystemWin.cpp) fills one
/// table of these calls and does nothing else: every retry, every check and
/// every decision is made above it, once for all systems.
///
/// Every call gives 0 or the system's error number (errno, or a Windows
/// Sockets code) and never stores it as the last socket error; `KindOf` tells
/// what the portable code must do with a number. Handles are the layer's
/// signed 32-bit descriptors (-1: none). Private to the platform library.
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

#include "OZMSocketConnector.h"

namespace ozm_net {

using Handle = std::int32_t;
constexpr Handle kNoHandle = -1;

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

enum class Family { kIPv4, kIPv6 };

/// What a system error number means to the portable code.
enum class ErrorKind {
  kOther,        // a failure: reported as it is
  kInterrupted,  // a signal broke the call: make it again (a connect goes on alone)
  kWouldBlock,   // nothing there yet, or the receive wait ran out
  kPeerGaveUp,   // accept: the client went before it was taken
};

/// What one row of the system's connection tables says about the owner of
/// one TCP socket.
enum class Owner {
  kNamed,    // `id` names the owner (a user ID, or a process ID on Windows)
  kNobody,   // no process holds the socket any more (closed, closing)
  kUnnamed,  // the socket is held, but the system names no owner
};

struct OwnerRow {
  Endpoint local;
  Endpoint remote;
  Owner owner;
  std::uint64_t id;
};

/// Whether `endpoint` is a wildcard address (0.0.0.0 or ::), as the tables
/// give the far end of a listening socket.
inline bool IsWildcard(const Endpoint& endpoint) {
  static const std::uint8_t kZero[16] = {};
  Endpoint mapped{};
  mapped.address[10] = mapped.address[11] = 0xFF;
  return std::memcmp(endpoint.address, kZero, sizeof kZero) == 0 ||
         std::memcmp(endpoint.address, mapped.address, sizeof mapped.address) == 0;
}

/// Which end of the connection the peer is.
enum class PeerRole {
  kClient,  // we accepted the connection: the peer is a client
  kServer,  // we connected: the peer is a server, whose listening socket
            // owns the connection until the server has accepted it
};

/// What a lookup in the system's tables gives besides its rows: 0 when the
/// tables were read (the rows fed, however few), kNoOwnerTables where the
/// system cannot tell owners at all (no tables to read, or tables that name
/// no owners), or the system's error number when the lookup could not be
/// made (no descriptor, no memory, a failed read).
constexpr int kNoOwnerTables = -1001;

/// Collects what the tables show of the two ends of the connection from
/// `local` (our socket) to `peer`, row by row, and gives the verdict.
class OwnerSearch {
 public:
  enum class Verdict {
    kSameUser,      // the peer's socket is held by the user we run as
    kNotSameUser,   // another user's, or nobody's (closed or reset before the check)
    kCannotTell,    // the system names no owners: the loopback address decides
    kNotShown,      // the tables were read but show neither end of the connection
    kLookupFailed,  // the lookup could not be made
  };

  OwnerSearch(const Endpoint& local, const Endpoint& peer, PeerRole role = PeerRole::kClient)
      : _local(local), _peer(peer), _role(role) {}

  /// Takes one row into account, however it was learnt.
  void Note(const OwnerRow& row) {
    if (row.local == _local && row.remote == _peer) _ownEndListed = true;
    if (row.local == _peer && row.remote == _local && !_peerListed) {
      _peerListed = true;
      _peerRow = row;
    }
    if (_role == PeerRole::kServer && !_listenerListed && row.local == _peer &&
        IsWildcard(row.remote)) {
      _listenerListed = true;
      _listenerRow = row;
    }
  }

  /// Takes the outcome of the lookup: 0, kNoOwnerTables or an error number.
  void NoteLookup(int outcome) { _lookup = outcome; }

  /// Whether a server's listening socket is still wanted: its connection has
  /// been seen without an owner (not yet accepted), or not at all.
  bool WantsListener() const {
    return _role == PeerRole::kServer && !_listenerListed &&
           !(_peerListed && _peerRow.owner == Owner::kNamed);
  }

  /// True once nothing further can change the verdict: the peer's row is in
  /// (with the listener a server may need), or, for a server, our end and
  /// the listener are in while the server's end of the connection is not
  /// made yet (its accept queue was full when our connection came).
  bool Done() const {
    return (_peerListed && !WantsListener()) ||
           (_role == PeerRole::kServer && _ownEndListed && _listenerListed &&
            _listenerRow.owner == Owner::kNamed);
  }

  /// The verdict, with `isThisUser` telling whether an owner's id is the
  /// user we run as:
  ///  - the lookup could not be made: kLookupFailed; the system cannot tell
  ///    owners at all: kCannotTell;
  ///  - the peer's row names its owner: that owner is the user or not;
  ///  - the peer's row names no owner though the socket is held: the system
  ///    does not say whose it is, and the loopback address decides;
  ///  - the peer's row says nobody holds it, or a server's row is not there
  ///    yet: a server that has not accepted the connection is the owner of
  ///    the socket listening at the peer's address; otherwise the peer's
  ///    process has closed the socket, and nobody is there to read a reply;
  ///  - only our end is listed: the peer has reset its end (its bytes may
  ///    still be waiting for us), so its owner is not the user either;
  ///  - neither end is listed: kNotShown, since the tables were read while
  ///    they changed (worth another look) or do not show this connection.
  template <typename IsThisUser>
  Verdict Decide(IsThisUser isThisUser) const {
    if (_lookup == kNoOwnerTables) return Verdict::kCannotTell;
    if (_lookup != 0) return Verdict::kLookupFailed;
    const bool byListener = _listenerListed && (!_peerListed || _peerRow.owner == Owner::kNobody);
    if (!_peerListed && !byListener) {
      return _ownEndListed ? Verdict::kNotSameUser : Verdict::kNotShown;
    }
    const OwnerRow& owner = byListener ? _listenerRow : _peerRow;
    switch (owner.owner) {
      case Owner::kNamed:
        return isThisUser(owner.id) ? Verdict::kSameUser : Verdict::kNotSameUser;
      case Owner::kUnnamed:
        return Verdict::kCannotTell;
      case Owner::kNobody:
        break;
    }
    return Verdict::kNotSameUser;
  }

  /// The peer's row, once it has been seen.
  const OwnerRow& PeerRow() const { return _peerRow; }

 private:
  Endpoint _local;
  Endpoint _peer;
  PeerRole _role;
  int _lookup = 0;
  bool _ownEndListed = false;
  bool _peerListed = false;
  bool _listenerListed = false;
  OwnerRow _peerRow{};
  OwnerRow _listenerRow{};
};

/// The most sockets one waitAny watches: an accepted socket, the clients
/// that wait their turn, and the listening socket.
constexpr std::size_t kMostWaitHandles = OZMSocketConnector::kMostWaiting + 2;

/// The calls each system provides.
struct SocketCalls {
  /// A new TCP socket that no child process inherits.
  int (*open)(Family family, Handle* handle);
  /// Lets a listening socket bind a port whose earlier connections wait out
  /// their end, never one that another socket listens on (SO_REUSEADDR on
  /// POSIX systems, SO_EXCLUSIVEADDRUSE on Windows).
  int (*setListenAddressUse)(Handle handle);
  /// Turns off Nagle's algorithm (TCP_NODELAY).
  int (*setNoDelay)(Handle handle);
  int (*bind)(Handle handle, const Endpoint& local);
  int (*listen)(Handle handle, int backlog);
  /// Takes the next connection, as a socket no child process inherits.
  int (*accept)(Handle listener, Handle* accepted);
  /// Connects; an interrupted connect goes on, and `finishConnect` waits for
  /// its outcome.
  int (*connect)(Handle handle, const Endpoint& remote);
  int (*finishConnect)(Handle handle);
  /// Sends some of the bytes; `*sent` is how many. Never raises SIGPIPE.
  int (*send)(Handle handle, const char* data, std::size_t size, std::size_t* sent);
  /// Prepares the receive that follows to wait at most `waitSeconds` (no
  /// limit for 0 or less) for its first byte. `*waitState` is the backend's
  /// record for the socket (-1 at first), kept by the caller. kWouldBlock
  /// when the wait already ran out with no byte.
  int (*waitForBytes)(Handle handle, std::int32_t waitSeconds, std::int32_t* waitState);
  /// Receives some bytes into `buffer`; `*got` is how many (0: the peer has
  /// closed). kWouldBlock when the wait ran out first.
  int (*receive)(Handle handle, char* buffer, std::size_t size, std::size_t* got);
  /// Receives what has arrived without waiting: kWouldBlock when nothing
  /// has (MSG_DONTWAIT on POSIX systems, a zero-time select on Windows).
  int (*receiveNow)(Handle handle, char* buffer, std::size_t size, std::size_t* got);
  /// Waits at most `waitMs` milliseconds (no limit when negative) until one
  /// of the `count` (at most kMostWaitHandles) sockets has something to read
  /// (bytes, a close, or on a listening socket a connection); `*ready` is
  /// the lowest index of those that have. kWouldBlock when the wait ran out.
  int (*waitAny)(const Handle* handles, std::size_t count, std::int32_t waitMs, std::size_t* ready);
  /// Releases the socket, once, whatever the outcome.
  void (*close)(Handle handle);
  /// Our end and the peer's end of a socket. `*family` is the socket's
  /// family. A socket that is not an IPv4 or IPv6 one gives kNotInternet.
  int (*localName)(Handle handle, Endpoint* endpoint, Family* family);
  int (*peerName)(Handle handle, Endpoint* endpoint, Family* family);
  /// The first (at most `capacity`) addresses `hostName` resolves to for
  /// TCP, in the resolver's order, and their number in `*count`.
  int (*resolve)(const char* hostName, Endpoint* addresses, Family* families, std::size_t capacity,
                 std::size_t* count);
  /// Feeds the rows of the system's tables that may show the connection from
  /// `local` to `peer` into `search`, until it is done. 0 when the tables
  /// were read; kNoOwnerTables, adding nothing, where the system has no
  /// tables or names no owners; the error number when the lookup could not
  /// be made (the rows fed so far then count for nothing).
  int (*findOwners)(const Endpoint& local, const Endpoint& peer, OwnerSearch* search);
  /// Whether an owner id of the tables is the user we run as.
  bool (*isThisUser)(std::uint64_t id);
  ErrorKind (*kindOf)(int error);
  /// How many CPUs the process may run on.
  unsigned (*cpuCount)();
  /// The calling thread's last socket error, where the system keeps it.
  int (*lastError)();
  void (*setLastError)(int error);
  /// The system's text for `error`; false when the system has none.
  bool (*errorText)(int error, std::string* text);
  /// The steady clock's time in nanoseconds (SteadyNowNs below).
  std::int64_t (*steadyNowNs)();
  /// The system's numbers for "no memory" and "too many descriptors".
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

/// Records `error` as the calling thread's last socket error and gives it.
int StoreError(int error);

/// The steady clock's time in nanoseconds.
inline std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// Keeps the calling thread's last socket error as it was before an
/// operation that stores none: the system calls of a successful operation
/// may change it (on Windows it is the thread's last system error), and the
/// layer's rule is that only failures change it. One at the start of every
/// public socket operation.
class KeepLastErrorOnSuccess {
 public:
  KeepLastErrorOnSuccess();
  ~KeepLastErrorOnSuccess();
  KeepLastErrorOnSuccess(const KeepLastErrorOnSuccess&) = delete;
  KeepLastErrorOnSuccess& operator=(const KeepLastErrorOnSuccess&) = delete;

 private:
  int _saved;
  unsigned _stored;
};

/// Whether the peer of the connected socket `handle` may talk to us: 0 when
/// it is on the loopback interface and, where the system can tell, held by
/// the user we run as (for a server that has not yet accepted the
/// connection, its listening socket). OZMSOCK_E_REFUSED when it is not on
/// loopback, its address cannot be read, or it is another user's (or
/// nobody's); OZMSOCK_E_OWNER_UNKNOWN when its owner could not be looked up
/// (our end's address unknown, or the lookup failed, or the tables showed
/// neither end, each after a few short retries). Only where the system
/// cannot tell owners at all does the loopback address alone decide.
/// Stores no error.
int CheckOwnLoopbackPeer(Handle handle, PeerRole role);

/// Whether `endpoint` is on the loopback interface: 127.0.0.0/8 or ::1.
inline bool IsLoopback(const Endpoint& endpoint) {
  if (IsIPv4(endpoint)) return endpoint.address[12] == 127;
  static const std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(endpoint.address, kLoopback6, sizeof kLoopback6) == 0;
}

}  // namespace ozm_net

#endif  // OZM_SOCKET_SYSTEM_H
