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
/// Producing those tables makes the kernel walk its whole connection table,
/// which takes milliseconds. On Linux the peer's socket is therefore first
/// asked for alone over netlink (sock_diag), which takes microseconds; the
/// tables remain the fallback. The answer becomes one table entry, so both
/// ways share the decision, and the encoding and decoding are free of system
/// calls so that tests can check them, like the parsing, on literal data.
/// Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_PEER_CREDENTIALS_POSIX_H
#define OZM_PEER_CREDENTIALS_POSIX_H

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#endif

#include <cerrno>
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
    if (ParseTcpTableLine(begin, end, &entry)) Note(entry);
  }

  /// Takes one entry into account, however it was learnt.
  void Note(const TcpTableEntry& entry) {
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

  /// The owner and inode of the peer's socket, once Done().
  std::uint32_t PeerUid() const { return _peerUid; }
  std::uint64_t PeerInode() const { return _peerInode; }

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
};

namespace detail {

inline bool IsV4Mapped(const TcpEndpoint& endpoint) {
  static const std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(endpoint.address, kPrefix, sizeof kPrefix) == 0;
}

// The endpoint of an address and port (network order) of a sock_diag id:
// an IPv4 address is its first word, an IPv6 address all four.
inline bool DiagEndpoint(unsigned family, const void* words, std::uint16_t port,
                         TcpEndpoint* endpoint) {
  std::memset(endpoint, 0, sizeof *endpoint);
  if (family == AF_INET) {
    endpoint->address[10] = 0xFF;
    endpoint->address[11] = 0xFF;
    std::memcpy(&endpoint->address[12], words, 4);
  } else if (family == AF_INET6) {
    std::memcpy(endpoint->address, words, 16);
  } else {
    return false;
  }
  endpoint->port = ntohs(port);
  return true;
}

}  // namespace detail

/// Fills `request` with the query, numbered `sequence`, for the TCP socket
/// whose own end is `socketLocal` and whose other end is `socketRemote`, in
/// any state. Two IPv4 ends (v4-mapped, as TcpEndpoint holds them) are asked
/// in the IPv4 family: the kernel finds IPv6 sockets with v4-mapped ends that
/// way as well, as it does for their packets.
inline void EncodeSockDiagRequest(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote,
                                  std::uint32_t sequence, SockDiagRequest* request) {
  std::memset(request, 0, sizeof *request);
  request->header.nlmsg_len = sizeof *request;
  request->header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request->header.nlmsg_flags = NLM_F_REQUEST;
  request->header.nlmsg_seq = sequence;
  const bool ipv4 = detail::IsV4Mapped(socketLocal) && detail::IsV4Mapped(socketRemote);
  inet_diag_req_v2& body = request->body;
  body.sdiag_family = ipv4 ? AF_INET : AF_INET6;
  body.sdiag_protocol = IPPROTO_TCP;
  body.idiag_states = ~0u;
  body.id.idiag_sport = htons(socketLocal.port);
  body.id.idiag_dport = htons(socketRemote.port);
  const std::size_t skipped = ipv4 ? 12 : 0;
  std::memcpy(body.id.idiag_src, socketLocal.address + skipped, 16 - skipped);
  std::memcpy(body.id.idiag_dst, socketRemote.address + skipped, 16 - skipped);
  body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
}

/// Reads the reply to the request numbered `sequence` from the `size` bytes
/// at `data` (no alignment needed); fills `entry` with the socket's ends,
/// owner and inode when it is listed.
inline SockDiagAnswer DecodeSockDiagReply(const void* data, std::size_t size,
                                          std::uint32_t sequence, TcpTableEntry* entry) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t offset = 0;
  while (size - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, bytes + offset, sizeof header);
    const std::size_t length = header.nlmsg_len;
    if (length < sizeof header || length > size - offset) break;
    if (header.nlmsg_seq == sequence) {
      const unsigned char* payload = bytes + offset + sizeof header;
      const std::size_t payloadSize = length - sizeof header;
      if (header.nlmsg_type == NLMSG_ERROR) {
        int error = 0;  // nlmsgerr starts with the negated errno; 0 is an acknowledgement
        if (payloadSize < sizeof error) break;
        std::memcpy(&error, payload, sizeof error);
        return error == -ENOENT ? SockDiagAnswer::kNotListed : SockDiagAnswer::kUnavailable;
      }
      if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || payloadSize < sizeof(inet_diag_msg)) break;
      inet_diag_msg message;
      std::memcpy(&message, payload, sizeof message);
      if (!detail::DiagEndpoint(message.idiag_family, message.id.idiag_src, message.id.idiag_sport,
                                &entry->local) ||
          !detail::DiagEndpoint(message.idiag_family, message.id.idiag_dst, message.id.idiag_dport,
                                &entry->remote)) {
        break;
      }
      entry->uid = message.idiag_uid;
      entry->inode = message.idiag_inode;
      return SockDiagAnswer::kListed;
    }
    const std::size_t aligned = (length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1};
    if (aligned > size - offset) break;
    offset += aligned;
  }
  return SockDiagAnswer::kUnavailable;
}

/// Asks the kernel for the TCP socket whose own end is `socketLocal` and
/// whose other end is `socketRemote`. Changes errno.
inline SockDiagAnswer QuerySockDiag(const TcpEndpoint& socketLocal, const TcpEndpoint& socketRemote,
                                    TcpTableEntry* entry) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return SockDiagAnswer::kUnavailable;
  constexpr std::uint32_t kSequence = 1;  // the socket carries this request only
  SockDiagRequest request;
  EncodeSockDiagRequest(socketLocal, socketRemote, kSequence, &request);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t n;
  do {
    n = ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel);
  } while (n < 0 && errno == EINTR);
  SockDiagAnswer answer = SockDiagAnswer::kUnavailable;
  if (n == static_cast<ssize_t>(sizeof request)) {
    // The kernel has queued its reply before sendto returns: one that is not
    // there yet would never come. The reply is a header, the message and a
    // few small attributes.
    unsigned char reply[2048];
    do {
      n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) answer = DecodeSockDiagReply(reply, static_cast<std::size_t>(n), kSequence, entry);
  }
  ::close(fd);
  return answer;
}

#endif  // __linux__

/// Feeds every line of the table at `path` to `search` until it is done. A
/// table that cannot be opened or read adds nothing. Changes errno.
inline void ScanTcpTable(const char* path, TcpTableSearch& search) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Lines are under 200 bytes; a longer one (none exists) would be passed
  // over whole.
  char buffer[8192];
  std::size_t held = 0;
  bool skipping = false;
  while (!search.Done()) {
    const ssize_t n = ::read(fd, buffer + held, sizeof buffer - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      if (held > 0 && !skipping) search.ScanLine(buffer, buffer + held);
      break;
    }
    const char* begin = buffer;
    const char* end = buffer + held + static_cast<std::size_t>(n);
    while (const char* newline = static_cast<const char*>(std::memchr(begin, '\n', end - begin))) {
      if (!skipping) search.ScanLine(begin, newline);
      skipping = false;
      begin = newline + 1;
    }
    held = static_cast<std::size_t>(end - begin);
    if (held == sizeof buffer) {
      skipping = true;
      held = 0;
    } else {
      std::memmove(buffer, begin, held);
    }
  }
  ::close(fd);
}

/// Reads both tables for `search`. An IPv4 peer's socket is in the IPv4
/// table, or in the IPv6 one when it is an IPv6 socket that reached us at a
/// v4-mapped address. Changes errno.
inline void ScanTcpTables(TcpTableSearch& search) {
  ScanTcpTable("/proc/net/tcp", search);
  if (!search.Done()) ScanTcpTable("/proc/net/tcp6", search);
}

/// Which way a verdict was reached.
enum class PeerLookup {
  kSockDiag,  // the kernel named the peer's socket
  kTables,    // the socket tables were read
};

/// The verdict, for a host running as `self`, on the connection from `local`
/// (our accepted socket) to `peer`. The kernel is asked for the peer's socket
/// alone. When its answer is not that socket (no sock_diag; no such socket,
/// as when the peer has reset it or bound it to a device, which the exact
/// lookup then misses; or a listener at the peer's address, which the kernel
/// names in its place), the tables decide: they show both ends. `how`, when
/// given, tells which way was taken. Changes errno.
inline PeerUser LookUpPeerUser(const TcpEndpoint& local, const TcpEndpoint& peer, uid_t self,
                               PeerLookup* how = nullptr) {
#if defined(__linux__)
  TcpTableEntry entry{};
  if (QuerySockDiag(peer, local, &entry) == SockDiagAnswer::kListed) {
    TcpTableSearch answer(local, peer);
    answer.Note(entry);  // counts only if the reply names exactly the peer's socket
    if (answer.Done()) {
      if (how != nullptr) *how = PeerLookup::kSockDiag;
      return answer.Verdict(self);
    }
  }
#endif
  TcpTableSearch search(local, peer);
  ScanTcpTables(search);
  if (how != nullptr) *how = PeerLookup::kTables;
  return search.Verdict(self);
}

/// The verdict for the connection `fd` (an accepted TCP socket) and the
/// effective user of the process, by LookUpPeerUser. kCannotTell when the
/// socket's ends cannot be read, or neither way shows the connection (other
/// systems, no /proc). Leaves errno as it was.
PeerUser FindPeerUser(int fd);

}  // namespace ozm_posix

#endif  // OZM_PEER_CREDENTIALS_POSIX_H
