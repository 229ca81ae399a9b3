//===-- OZMOwnerLookupPosix.h - Asking the system who owns a peer -*- C++ -*-===//
///
/// \file
/// The POSIX backend's owner lookup: it asks the kernel over sock_diag for
/// the sockets of a connection (on Linux), and reads the /proc tables when
/// that does not settle it, feeding the rows to the portable OwnerSearch
/// (OZMPeerOwner.h). What the rows and messages look like, and how they are
/// parsed, is OZMTcpTablesPosix.h's. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_OWNER_LOOKUP_POSIX_H
#define OZM_OWNER_LOOKUP_POSIX_H

#include <cstddef>

#include "OZMPeerOwner.h"
#include "OZMTcpTablesPosix.h"

namespace ozm_posix {

/// Feeds every line of the table at `path` to `search` until it is done,
/// counting the lines it took in `*rows` (when given). 0 when it was read;
/// otherwise the error of its open or of a read. Changes errno.
int ScanTcpTable(const char* path, ozm_net::OwnerSearch& search, std::size_t* rows = nullptr);

/// Reads both tables for `search`. An IPv4 peer's socket is in the IPv4
/// table, or in the IPv6 one when it is an IPv6 socket that reached us at a
/// v4-mapped address. 0 when the search is done or a table was read and
/// none failed; otherwise a failing table's error (an open that found no
/// table, ENOENT or EACCES, only when neither table is there). Changes errno.
int ScanTcpTables(ozm_net::OwnerSearch& search, std::size_t* rows = nullptr);

#if defined(__linux__)

/// Asks the kernel for the TCP socket whose own end is `socketLocal` and
/// whose other end is `socketRemote`, over the netlink socket the process
/// opened as the library loaded (one query at a time). kFailed, with the
/// error in `*error` when given, when it could not be asked. Changes errno.
SockDiagAnswer QuerySockDiag(const ozm_net::Endpoint& socketLocal,
                             const ozm_net::Endpoint& socketRemote, TcpTableEntry* entry,
                             int* error = nullptr);

#endif  // __linux__

/// Which way the owner was found.
enum class PeerLookup {
  kSockDiag,  // the kernel named the peer's socket
  kTables,    // the socket tables were read
};

/// Feeds `search`, for the connection from `local` (our socket) to `peer`:
/// the kernel is asked for the peer's socket alone (for a server, its
/// listener too, and our own end when the server's is not there yet). When
/// that does not settle it (no sock_diag; no such socket, as when the peer
/// has reset it or bound it to a device, which the exact lookup then
/// misses; or a listener at the peer's address, which the kernel names in
/// its place), the tables are read: they show both ends. `how`, when given,
/// tells which way was taken. Gives what SocketCalls::findOwners gives:
/// kNoOwnerTables when there is neither sock_diag nor a table that lists
/// any socket, a table's error when one could not be read. Changes errno.
int FindOwners(const ozm_net::Endpoint& local, const ozm_net::Endpoint& peer,
               ozm_net::OwnerSearch* search, PeerLookup* how = nullptr);

}  // namespace ozm_posix

#endif  // OZM_OWNER_LOOKUP_POSIX_H
