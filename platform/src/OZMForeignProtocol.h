//===-- OZMForeignProtocol.h - Telling other protocols by their start -*- C++ -*-===//
///
/// \file
/// Whether the first bytes of a connection are the start of another protocol
/// that reaches local ports: an HTTP request line, which any web page can
/// make a browser send, or a TLS handshake record. No peer of this layer
/// speaks either. Shared by the socket backends; private to the platform
/// library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_FOREIGN_PROTOCOL_H
#define OZM_FOREIGN_PROTOCOL_H

#include <cstddef>
#include <cstring>

namespace ozm_platform {

enum class StreamStartKind {
  kOwn,        // not another protocol: hand the bytes out
  kForeign,    // an HTTP request line or a TLS handshake record
  kUndecided,  // the start of one: more bytes are needed
};

/// Looks at the first `count` bytes of a connection.
inline StreamStartKind ClassifyStreamStart(const char* bytes, std::size_t count) {
  // A method token and its space; the TLS record type "handshake", then the
  // major version 3 (the minor version is checked below).
  static const char* const kPatterns[] = {"GET ",     "POST ",  "PUT ",     "DELETE ", "HEAD ",
                                          "OPTIONS ", "PATCH ", "CONNECT ", "TRACE ",  "\x16\x03"};
  bool undecided = false;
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
