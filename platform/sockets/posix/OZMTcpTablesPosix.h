//===-- OZMTcpTablesPosix.h - Who owns a loopback peer, on Linux -*- C++ -*-===//
///
/// \file
/// How the POSIX backend learns the owner of the other end of a connection.
/// Linux lists every TCP socket of the network namespace in /proc/net/tcp
/// (IPv4) and /proc/net/tcp6 (IPv6, with IPv4 peers of IPv6 sockets as
/// v4-mapped addresses), one line each with the owner's uid. The peer's
/// socket is the line whose local end is our peer and whose remote end is our
/// local end.
///
/// The tables print each 32-bit word of an address as the hexadecimal value
/// it has in memory, so on a little-endian machine 127.0.0.1 reads 0100007F;
/// ports are printed as numbers. Parsing a word and storing it back in memory
/// gives the address bytes in network order on any machine.
///
/// Producing those tables makes the kernel walk its whole connection table,
/// which takes milliseconds. On Linux the peer's socket is therefore first
/// asked for alone over netlink (sock_diag), which takes microseconds; the
/// tables remain the fallback. Both ways give rows of one kind, which the
/// portable OwnerSearch decides on. The parsing, encoding and decoding here
/// make no system call (OZMTcpTablesPosix.cpp), so that tests can check them
/// on literal data; the queries are the owner lookup's
/// (OZMOwnerLookupPosix.h).
/// Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_TCP_TABLES_POSIX_H
#define OZM_TCP_TABLES_POSIX_H

#include <sys/socket.h>
#include <sys/types.h>

#if defined(__linux__)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif

#include <cstddef>
#include <cstdint>

#include "OZMPeerOwner.h"

namespace ozm_posix {

/// What one line of a socket table says about one socket.
struct TcpTableEntry {
  ozm_net::Endpoint local;
  ozm_net::Endpoint remote;
  std::uint32_t uid;
  std::uint64_t inode;  // 0: no process holds the socket any more
};

/// The entry as the owner search takes it: a socket with inode 0 (one that
/// waits out its end is listed with uid 0, whoever owned it) has nobody.
ozm_net::OwnerRow ToOwnerRow(const TcpTableEntry& entry);

/// Parses one line of /proc/net/tcp or /proc/net/tcp6 ([begin, end), with or
/// without its newline). False for the heading and for malformed lines.
bool ParseTcpTableLine(const char* begin, const char* end, TcpTableEntry* entry);

#if defined(__linux__)

/// A sock_diag request for one TCP socket, as it is sent to the kernel.
struct SockDiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

/// What the kernel answered to a sock_diag request.
enum class SockDiagAnswer {
  kListed,       // the socket exists; its entry has been filled in
  kNotListed,    // the kernel has no such socket (ENOENT)
  kUnavailable,  // no usable answer: no sock_diag, a refusal, a malformed reply
  kFailed,       // not asked: no descriptor, memory or buffer for it
};

/// Fills `request` with the query, numbered `sequence`, for the TCP socket
/// whose own end is `socketLocal` and whose other end is `socketRemote`, in
/// any state. Two IPv4 ends are asked in the IPv4 family: the kernel finds
/// IPv6 sockets with v4-mapped ends that way as well, as it does for their
/// packets.
void EncodeSockDiagRequest(const ozm_net::Endpoint& socketLocal,
                           const ozm_net::Endpoint& socketRemote, std::uint32_t sequence,
                           SockDiagRequest* request);

/// Reads the reply to the request numbered `sequence` from the `size` bytes
/// at `data` (no alignment needed); fills `entry` with the socket's ends,
/// owner and inode when it is listed.
SockDiagAnswer DecodeSockDiagReply(const void* data, std::size_t size, std::uint32_t sequence,
                                   TcpTableEntry* entry);

#endif  // __linux__

}  // namespace ozm_posix

#endif  // OZM_TCP_TABLES_POSIX_H
