//===-- OZMForeignProtocol.h - Telling other protocols by their start -*- C++ -*-===//
///
/// \file
/// Whether the first bytes of a connection are the start of another protocol
/// that reaches local ports: an HTTP request line, which any web page can
/// make a browser send, a TLS handshake record, or a STUN message (a
/// browser's relay attempt over TCP). No peer of this layer speaks any. Shared by the socket
/// backends; private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_FOREIGN_PROTOCOL_H
#define OZM_FOREIGN_PROTOCOL_H

#include <cstddef>
#include <cstring>

namespace ozm_platform {

enum class StreamStartKind {
  kOwn,        // not another protocol: hand the bytes out
  kForeign,    // an HTTP request line, a TLS handshake record or a STUN message
  kUndecided,  // the start of one: more bytes are needed
};

/// Looks at the first `count` bytes of a connection.
inline StreamStartKind ClassifyStreamStart(const char* bytes, std::size_t count) {
  // A method token and its space; the TLS record type "handshake", then the
  // major version 3 (the minor version is checked below).
  static const char* const kPatterns[] = {"GET ",     "POST ",  "PUT ",     "DELETE ", "HEAD ",
                                          "OPTIONS ", "PATCH ", "CONNECT ", "TRACE ",  "\x16\x03"};
  bool undecided = false;
  // A STUN message: the two top bits of its type are zero, and bytes 4 to 7
  // are the magic cookie 0x2112A442. Until 8 bytes have come, a start that
  // could be one is held back, unless it already holds "/>" (a whole
  // request, such as "/>" alone, must not wait for bytes that never come).
  static const unsigned char kCookie[4] = {0x21, 0x12, 0xA4, 0x42};
  if (count > 0 && (static_cast<unsigned char>(bytes[0]) & 0xC0) == 0) {
    if (count >= 8) {
      if (std::memcmp(bytes + 4, kCookie, 4) == 0) return StreamStartKind::kForeign;
    } else {
      bool cookieSoFar = true;
      for (std::size_t i = 4; i < count; ++i) {
        if (static_cast<unsigned char>(bytes[i]) != kCookie[i - 4]) cookieSoFar = false;
      }
      bool wholeRequest = false;
      for (std::size_t i = 1; i < count; ++i) {
        if (bytes[i - 1] == '/' && bytes[i] == '>') wholeRequest = true;
      }
      if (cookieSoFar && !wholeRequest) undecided = true;
    }
  }
  for (const char* pattern : kPatterns) {
    const std::size_t length = std::strlen(pattern);
    const std::size_t compared = count < length ? count : length;
    if (std::memcmp(bytes, pattern, compared) != 0) continue;
    if (compared < length) {
      undecided = true;
    } else if (pattern[0] != '\x16') {
      return StreamStartKind::kForeign;
    } else if (count == length) {
      undecided = true;  // the minor version has not arrived yet
    } else if (static_cast<unsigned char>(bytes[length]) <= 0x04) {
      return StreamStartKind::kForeign;
    }
  }
  return undecided ? StreamStartKind::kUndecided : StreamStartKind::kOwn;
}

}  // namespace ozm_platform

#endif  // OZM_FOREIGN_PROTOCOL_H
