//===-- OZMForeignProtocol.h - Telling other protocols by their start -*- C++ -*-===//
///
/// \file
/// Whether the first bytes of a connection are the start of another protocol
/// that reaches local ports: an HTTP request line, which any web page can
/// make a browser send, a TLS handshake record, or a STUN message (a
/// browser's relay attempt over TCP, or its ICE check over TCP, framed with
/// a 2-byte length). No peer of this layer speaks any. The gate of an
/// accepted stream's start (OZMClaim.cpp) judges by it; private to the
/// platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_FOREIGN_PROTOCOL_H
#define OZM_FOREIGN_PROTOCOL_H

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace ozm_net {

enum class StreamStartKind {
  kOwn,        // not another protocol: hand the bytes out
  kForeign,    // an HTTP request line, a TLS handshake record or a STUN message
  kUndecided,  // the start of one: more bytes are needed
};

// Whether "/>" has come: a whole request, which must not wait for bytes
// that never come.
inline bool HoldsEndMark(const char* bytes, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    if (bytes[i - 1] == '/' && bytes[i] == '>') return true;
  }
  return false;
}

// A STUN header at `offset`: the two top bits of its type are zero, and the
// four bytes from offset + 4 are the magic cookie 0x2112A442. A start that
// could still be one is undecided until the cookie has come, unless it
// holds "/>".
inline StreamStartKind ClassifyStunHeader(const char* bytes, std::size_t count,
                                          std::size_t offset) {
  static const unsigned char kCookie[4] = {0x21, 0x12, 0xA4, 0x42};
  const std::size_t cookieEnd = offset + 8;
  const std::size_t known = count < cookieEnd ? count : cookieEnd;
  if (known > offset && (static_cast<unsigned char>(bytes[offset]) & 0xC0) != 0) {
    return StreamStartKind::kOwn;
  }
  for (std::size_t i = offset + 4; i < known; ++i) {
    if (static_cast<unsigned char>(bytes[i]) != kCookie[i - offset - 4]) {
      return StreamStartKind::kOwn;
    }
  }
  if (count >= cookieEnd) return StreamStartKind::kForeign;
  return HoldsEndMark(bytes, count) ? StreamStartKind::kOwn : StreamStartKind::kUndecided;
}

/// Looks at the first `count` bytes of a connection.
inline StreamStartKind ClassifyStreamStart(const char* bytes, std::size_t count) {
  // A method token and its space; the TLS record type "handshake", then the
  // major version 3 (the minor version is checked below).
  static const char* const kPatterns[] = {"GET ",     "POST ",  "PUT ",     "DELETE ", "HEAD ",
                                          "OPTIONS ", "PATCH ", "CONNECT ", "TRACE ",  "\x16\x03"};
  bool undecided = false;
  // A STUN message as a relay's TCP stream carries it, at the start; and as
  // ICE over TCP frames it, after a 2-byte length.
  for (const std::size_t offset : {std::size_t{0}, std::size_t{2}}) {
    const StreamStartKind kind = ClassifyStunHeader(bytes, count, offset);
    if (kind == StreamStartKind::kForeign) return kind;
    if (kind == StreamStartKind::kUndecided) undecided = true;
  }
  for (const char* pattern : kPatterns) {
    const std::size_t length = std::strlen(pattern);
    const std::size_t compared = count < length ? count : length;
    if (std::memcmp(bytes, pattern, compared) != 0) continue;
    // A TLS record's start (0x16) is foreign once its minor version, the
    // byte after the pattern, has arrived and is one TLS uses.
    const bool tls = pattern[0] == '\x16';
    if (compared < length || (tls && count == length)) {
      undecided = true;
    } else if (!tls || static_cast<unsigned char>(bytes[length]) <= 0x04) {
      return StreamStartKind::kForeign;
    }
  }
  return undecided ? StreamStartKind::kUndecided : StreamStartKind::kOwn;
}

}  // namespace ozm_net

#endif  // OZM_FOREIGN_PROTOCOL_H
