//===-- OZMTcpTablesPosix.cpp - Parsing the socket tables and sock_diag -===//
//
// The parsing of /proc/net/tcp lines and the encoding and decoding of
// sock_diag messages: no system call is made here.
//
//===----------------------------------------------------------------------===//
#include "OZMTcpTablesPosix.h"

#include <netinet/in.h>

#if defined(__linux__)
#include <linux/sock_diag.h>
#endif

#include <cerrno>
#include <cstring>

namespace ozm_posix {
namespace {

// The -1 for any other character is how ParseHex notices a malformed field; both letter cases are
// taken.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The next field of [*cursor, end): skips blanks, gives the field's bounds
// and moves the cursor past it; false when the line has no further field.
bool NextField(const char** cursor, const char* end, const char** begin, const char** fieldEnd) {
  const char* p = *cursor;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  // A newline ends the line just as `end` does, so the caller may pass the line with or without
  // it. On false neither the cursor nor the bounds are changed.
  if (p == end || *p == '\n') return false;
  *begin = p;
  while (p < end && *p != ' ' && *p != '\t' && *p != '\n') ++p;
  *fieldEnd = p;
  *cursor = p;
  return true;
}

// Takes one to eight digits, which always fit 32 bits, so the shifts need no overflow check.
// `*value` is written only on success.
bool ParseHex(const char* begin, const char* end, std::uint32_t* value) {
  if (begin == end || end - begin > 8) return false;
  std::uint32_t result = 0;
  for (const char* p = begin; p < end; ++p) {
    const int digit = HexDigit(*p);
    if (digit < 0) return false;
    // "0BB8" goes 0, 0xB, 0xBB, 0xBB8, which is port 3000.
    result = (result << 4) | static_cast<std::uint32_t>(digit);
  }
  *value = result;
  return true;
}

// At most 19 digits: the largest such number, 9999999999999999999, is still below 2^64, so the sum
// cannot wrap. Longer fields are refused, whatever their value.
bool ParseDecimal(const char* begin, const char* end, std::uint64_t* value) {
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
bool ParseEndpoint(const char* begin, const char* end, ozm_net::Endpoint* endpoint) {
  const char* colon = static_cast<const char*>(std::memchr(begin, ':', end - begin));
  // The distance counts the colon itself, so exactly four port digits must follow. That keeps the
  // port within 0xFFFF, and the narrowing to 16 bits below loses nothing.
  if (colon == nullptr || end - colon != 5) return false;
  const std::ptrdiff_t digits = colon - begin;
  if (digits != 8 && digits != 32) return false;
  std::memset(endpoint, 0, sizeof *endpoint);
  std::uint8_t* target = endpoint->address;
  // An IPv4 address is kept in v4-mapped form: ten zero bytes from the memset, two of 0xFF, then
  // the four address bytes at index 12.
  if (digits == 8) {
    endpoint->address[10] = 0xFF;
    endpoint->address[11] = 0xFF;
    target += 12;
  }
  // One round for IPv4, four for IPv6. The check for 8 or 32 digits keeps `word + 8` from passing
  // the colon and `target` from passing the 16 address bytes.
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

#if defined(__linux__)

// The endpoint of an address and port (network order) of a sock_diag id:
// an IPv4 address is its first word, an IPv6 address all four.
bool DiagEndpoint(unsigned family, const void* words, std::uint16_t port,
                  ozm_net::Endpoint* endpoint) {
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
  // Unlike the text tables, which print ports as numbers, sock_diag carries them in network order.
  endpoint->port = ntohs(port);
  return true;
}

#endif  // __linux__

}  // namespace

ozm_net::OwnerRow ToOwnerRow(const TcpTableEntry& entry) {
  return {entry.local, entry.remote,
          entry.inode != 0 ? ozm_net::Owner::kNamed : ozm_net::Owner::kNobody, entry.uid};
}

bool ParseTcpTableLine(const char* begin, const char* end, TcpTableEntry* entry) {
  // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
  const char* cursor = begin;
  const char* field = nullptr;
  const char* fieldEnd = nullptr;
  // Entry lines start with a number such as "0:", while the heading starts with "sl" and is turned
  // away here. Looking at `fieldEnd[-1]` is valid because NextField never gives an empty field.
  if (!NextField(&cursor, end, &field, &fieldEnd) || fieldEnd[-1] != ':') return false;
  if (!NextField(&cursor, end, &field, &fieldEnd) ||
      !ParseEndpoint(field, fieldEnd, &entry->local)) {
    return false;
  }
  if (!NextField(&cursor, end, &field, &fieldEnd) ||
      !ParseEndpoint(field, fieldEnd, &entry->remote)) {
    return false;
  }
  // The pairs tx:rx and tr:when have no blank inside, so each counts as one field.
  for (int skipped = 0; skipped < 4; ++skipped) {  // st, tx:rx, tr:when, retrnsmt
    if (!NextField(&cursor, end, &field, &fieldEnd)) return false;
  }
  std::uint64_t uid = 0;
  if (!NextField(&cursor, end, &field, &fieldEnd) || !ParseDecimal(field, fieldEnd, &uid) ||
      uid > 0xFFFFFFFFu) {
    return false;
  }
  entry->uid = static_cast<std::uint32_t>(uid);
  if (!NextField(&cursor, end, &field, &fieldEnd)) return false;  // timeout
  // Whatever follows the inode is ignored. When this or an earlier step fails, `entry` may already
  // be partly filled, so it counts only after true.
  return NextField(&cursor, end, &field, &fieldEnd) && ParseDecimal(field, fieldEnd, &entry->inode);
}

#if defined(__linux__)

void EncodeSockDiagRequest(const ozm_net::Endpoint& socketLocal,
                           const ozm_net::Endpoint& socketRemote, std::uint32_t sequence,
                           SockDiagRequest* request) {
  std::memset(request, 0, sizeof *request);
  request->header.nlmsg_len = sizeof *request;
  request->header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP the kernel looks up this one socket instead of listing them all.
  request->header.nlmsg_flags = NLM_F_REQUEST;
  request->header.nlmsg_seq = sequence;
  const bool ipv4 = ozm_net::IsIPv4(socketLocal) && ozm_net::IsIPv4(socketRemote);
  inet_diag_req_v2& body = request->body;
  body.sdiag_family = ipv4 ? AF_INET : AF_INET6;
  body.sdiag_protocol = IPPROTO_TCP;
  body.idiag_states = ~0u;
  body.id.idiag_sport = htons(socketLocal.port);
  body.id.idiag_dport = htons(socketRemote.port);
  // For IPv4 only bytes 12 to 15 are copied, into the first address word, and the other three
  // words stay zero; for IPv6 all 16 bytes go.
  const std::size_t skipped = ipv4 ? 12 : 0;
  std::memcpy(body.id.idiag_src, socketLocal.address + skipped, 16 - skipped);
  std::memcpy(body.id.idiag_dst, socketRemote.address + skipped, 16 - skipped);
  // This value tells the kernel not to compare cookies; the zeros left by the memset would be
  // taken for a real cookie to match.
  body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
}

// Walks the netlink messages in the buffer, passing over those with another sequence number; the
// first one that matches decides the answer. Every break ends in kUnavailable, and `entry` may
// then be partly written.
SockDiagAnswer DecodeSockDiagReply(const void* data, std::size_t size, std::uint32_t sequence,
                                   TcpTableEntry* entry) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t offset = 0;
  while (size - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, bytes + offset, sizeof header);
    const std::size_t length = header.nlmsg_len;
    // A length shorter than the header could keep the loop from advancing, and one beyond the
    // remaining bytes would read past the buffer.
    if (length < sizeof header || length > size - offset) break;
    if (header.nlmsg_seq == sequence) {
      const unsigned char* payload = bytes + offset + sizeof header;
      const std::size_t payloadSize = length - sizeof header;
      if (header.nlmsg_type == NLMSG_ERROR) {
        int error = 0;  // nlmsgerr starts with the negated errno; 0 is an acknowledgement
        if (payloadSize < sizeof error) break;
        std::memcpy(&error, payload, sizeof error);
        // An acknowledgement (0) describes no socket, so it too counts as kUnavailable.
        return error == -ENOENT ? SockDiagAnswer::kNotListed : SockDiagAnswer::kUnavailable;
      }
      // A longer payload is accepted, since attributes may follow the fixed part.
      if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || payloadSize < sizeof(inet_diag_msg)) break;
      inet_diag_msg message;
      std::memcpy(&message, payload, sizeof message);
      if (!DiagEndpoint(message.idiag_family, message.id.idiag_src, message.id.idiag_sport,
                        &entry->local) ||
          !DiagEndpoint(message.idiag_family, message.id.idiag_dst, message.id.idiag_dport,
                        &entry->remote)) {
        break;
      }
      entry->uid = message.idiag_uid;
      entry->inode = message.idiag_inode;
      return SockDiagAnswer::kListed;
    }
    // Messages start at multiples of four bytes: a length of 70 advances by 72. If the padding
    // would pass the end, no further message can follow, and stopping there keeps `size - offset`
    // from wrapping.
    const std::size_t aligned = (length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1};
    if (aligned > size - offset) break;
    offset += aligned;
  }
  return SockDiagAnswer::kUnavailable;
}

#endif  // __linux__

}  // namespace ozm_posix
