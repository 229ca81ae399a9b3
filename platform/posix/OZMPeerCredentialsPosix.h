//===-- OZMPeerCredentialsPosix.h - Who owns a loopback peer -----*- C++ -*-===//
///
/// \file
/// Finds the user that owns the other end of an accepted loopback TCP
/// connection. Linux lists every TCP socket of the network namespace in
/// /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6, with IPv4 peers of IPv6
/// sockets as v4-mapped addresses), one line each with the owner's uid. The
/// peer's socket is the line whose local end is our peer and whose remote end
/// is our local end.
///
/// The tables print each 32-bit word of an address as the hexadecimal value
/// it has in memory, so on a little-endian machine 127.0.0.1 reads 0100007F;
/// ports are printed as numbers. Parsing a word and storing it back in memory
/// gives the address bytes in network order on any machine.
///
/// The parsing and the decision are here, free of system calls, so that tests
/// can check them on literal table lines. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_PEER_CREDENTIALS_POSIX_H
#define OZM_PEER_CREDENTIALS_POSIX_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ozm_posix {

/// One end of a TCP connection: the address in IPv6 form (an IPv4 address as
/// ::ffff:a.b.c.d) in network byte order, and the port.
struct TcpEndpoint {
  std::uint8_t address[16];
  std::uint16_t port;
};

inline bool operator==(const TcpEndpoint& a, const TcpEndpoint& b) {
  return a.port == b.port && std::memcmp(a.address, b.address, sizeof a.address) == 0;
}

/// The endpoint of an IPv4 or IPv6 socket address; false for other families.
inline bool EndpointOf(const sockaddr_storage& socketAddress, TcpEndpoint* endpoint) {
  std::memset(endpoint, 0, sizeof *endpoint);
  if (socketAddress.ss_family == AF_INET) {
    const auto& address4 = reinterpret_cast<const sockaddr_in&>(socketAddress);
    endpoint->address[10] = 0xFF;
    endpoint->address[11] = 0xFF;
    std::memcpy(&endpoint->address[12], &address4.sin_addr.s_addr, 4);
    endpoint->port = ntohs(address4.sin_port);
    return true;
  }
  if (socketAddress.ss_family == AF_INET6) {
    const auto& address6 = reinterpret_cast<const sockaddr_in6&>(socketAddress);
    std::memcpy(endpoint->address, &address6.sin6_addr, 16);
    endpoint->port = ntohs(address6.sin6_port);
    return true;
  }
  return false;
}

/// What one line of a socket table says about one socket.
struct TcpTableEntry {
  TcpEndpoint local;
  TcpEndpoint remote;
  std::uint32_t uid;
  std::uint64_t inode;  // 0: no process holds the socket any more
};

namespace detail {

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The next field of [*cursor, end): skips blanks, gives the field's bounds
// and moves the cursor past it; false when the line has no further field.
inline bool NextField(const char** cursor, const char* end, const char** begin,
                      const char** fieldEnd) {
  const char* p = *cursor;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p == end || *p == '\n') return false;
  *begin = p;
  while (p < end && *p != ' ' && *p != '\t' && *p != '\n') ++p;
  *fieldEnd = p;
  *cursor = p;
  return true;
}

inline bool ParseHex(const char* begin, const char* end, std::uint32_t* value) {
  if (begin == end || end - begin > 8) return false;
  std::uint32_t result = 0;
  for (const char* p = begin; p < end; ++p) {
    const int digit = HexDigit(*p);
    if (digit < 0) return false;
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  *value = result;
  return true;
}

inline bool ParseDecimal(const char* begin, const char* end, std::uint64_t* value) {
  if (begin == end || end - begin > 19) return false;
  std::uint64_t result = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  *value = result;
  return true;
}

// "0100007F:0BB8" (IPv4) or 32 hexadecimal digits and the port (IPv6).
inline bool ParseEndpoint(const char* begin, const char* end, TcpEndpoint* endpoint) {
  const char* colon = static_cast<const char*>(std::memchr(begin, ':', end - begin));
  if (colon == nullptr || end - colon != 5) return false;
  const std::ptrdiff_t digits = colon - begin;
  if (digits != 8 && digits != 32) return false;
  std::memset(endpoint, 0, sizeof *endpoint);
  std::uint8_t* target = endpoint->address;
  if (digits == 8) {
    endpoint->address[10] = 0xFF;
    endpoint->address[11] = 0xFF;
    target += 12;
  }
  for (const char* word = begin; word < colon; word += 8, target += 4) {
    std::uint32_t value = 0;
    if (!ParseHex(word, word + 8, &value)) return false;
    std::memcpy(target, &value, 4);  // back into memory: network order again
  }
  std::uint32_t port = 0;
  if (!ParseHex(colon + 1, end, &port)) return false;
  endpoint->port = static_cast<std::uint16_t>(port);
  return true;
}

}  // namespace detail

/// Parses one line of /proc/net/tcp or /proc/net/tcp6 ([begin, end), with or
/// without its newline). False for the heading and for malformed lines.
inline bool ParseTcpTableLine(const char* begin, const char* end, TcpTableEntry* entry) {
  // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
  const char* cursor = begin;
  const char* field = nullptr;
  const char* fieldEnd = nullptr;
  if (!detail::NextField(&cursor, end, &field, &fieldEnd) || fieldEnd[-1] != ':') return false;
  if (!detail::NextField(&cursor, end, &field, &fieldEnd) ||
      !detail::ParseEndpoint(field, fieldEnd, &entry->local)) {
    return false;
  }
  if (!detail::NextField(&cursor, end, &field, &fieldEnd) ||
      !detail::ParseEndpoint(field, fieldEnd, &entry->remote)) {
    return false;
  }
  for (int skipped = 0; skipped < 4; ++skipped) {  // st, tx:rx, tr:when, retrnsmt
    if (!detail::NextField(&cursor, end, &field, &fieldEnd)) return false;
  }
  std::uint64_t uid = 0;
  if (!detail::NextField(&cursor, end, &field, &fieldEnd) ||
      !detail::ParseDecimal(field, fieldEnd, &uid) || uid > 0xFFFFFFFFu) {
    return false;
  }
  entry->uid = static_cast<std::uint32_t>(uid);
  if (!detail::NextField(&cursor, end, &field, &fieldEnd)) return false;  // timeout
  return detail::NextField(&cursor, end, &field, &fieldEnd) &&
         detail::ParseDecimal(field, fieldEnd, &entry->inode);
}

/// What the socket tables say about the other end of one accepted
/// connection.
enum class PeerUser {
  kSameUser,     // the peer's socket belongs to the user we run as
  kNotSameUser,  // another user's, or it has no owner any more (see below)
  kCannotTell,   // the tables do not show this connection at all
};

/// Collects, over the lines of both tables, what they show of the two ends
/// of the connection from `local` (our accepted socket) to `peer`.
class TcpTableSearch {
 public:
  TcpTableSearch(const TcpEndpoint& local, const TcpEndpoint& peer) : _local(local), _peer(peer) {}

  /// Looks at one table line; lines that are not entries are passed over.
  void ScanLine(const char* begin, const char* end) {
    TcpTableEntry entry{};
    if (!ParseTcpTableLine(begin, end, &entry)) return;
    if (entry.local == _local && entry.remote == _peer) _ownEndListed = true;
    if (entry.local == _peer && entry.remote == _local) {
      _peerListed = true;
      _peerUid = entry.uid;
      _peerInode = entry.inode;
    }
  }

  /// True once the peer's line has been seen: nothing further can change the
  /// verdict.
  bool Done() const { return _peerListed; }

  /// The verdict for a host running as `self`:
  ///  - the peer's line names its owner: same user or not;
  ///  - the peer's line has inode 0: its process has closed the socket (a
  ///    socket that waits out its end is listed with uid 0, whoever owned
  ///    it); nobody is there to read a reply, so it does not count as the
  ///    user's;
  ///  - only our end is listed: the peer has reset its end (its bytes may
  ///    still be waiting for us), so its owner is not the user's either;
  ///  - neither end is listed: the tables do not show this connection (no
  ///    tables, or tables of another kind, as in some sandboxes).
  PeerUser Verdict(uid_t self) const {
    if (_peerListed) {
      return _peerInode != 0 && _peerUid == static_cast<std::uint32_t>(self)
                 ? PeerUser::kSameUser
                 : PeerUser::kNotSameUser;
    }
    return _ownEndListed ? PeerUser::kNotSameUser : PeerUser::kCannotTell;
  }

 private:
  TcpEndpoint _local;
  TcpEndpoint _peer;
  bool _ownEndListed = false;
  bool _peerListed = false;
  std::uint32_t _peerUid = 0;
  std::uint64_t _peerInode = 0;
};

/// Reads /proc/net/tcp and /proc/net/tcp6 for the connection `fd` (an
/// accepted TCP socket) and gives the verdict for the effective user of the
/// process. kCannotTell when the tables cannot be read (other systems, or no
/// /proc) or do not show the connection.
PeerUser FindPeerUser(int fd);

}  // namespace ozm_posix

#endif  // OZM_PEER_CREDENTIALS_POSIX_H
