// The classifier of a stream's first bytes: which starts are another
// protocol's (an HTTP request line, a TLS handshake record, a STUN message
// alone or framed as ICE over TCP), checked on every prefix of each start.
// The accepted socket's use of it is tested with the module
// (ZURQALNETForeignProtocolTest.cpp).
#include <gtest/gtest.h>

#include <string>

#include "OZMForeignProtocol.h"

namespace {

// Every prefix of each start: undecided up to `lastUndecided` bytes, then
// `decided`. Requests of this protocol are never refused, and are held back
// only while they could still be another start and lack "/>".
TEST(ClassifyStreamStartTest, EachPrefixIsHeldUntilItDecides) {
  using Kind = ozm_net::StreamStartKind;
  struct Case {
    const char* name;
    std::string start;
    std::size_t lastUndecided;
    Kind decided;
  };
  const Case cases[] = {
      {"ICE-TCP Binding request",
       std::string("\x00\x64\x00\x01\x00\x50\x21\x12\xA4\x42txn-id-12345", 22), 9, Kind::kForeign},
      {"ICE-TCP frame, wrong cookie",
       std::string("\x00\x64\x00\x01\x00\x50\x21\x12\xA4\x43txn-id-12345", 22), 9, Kind::kOwn},
      {"ICE-TCP frame, not a STUN type",
       std::string("\x00\x64\x40\x01\x00\x50\x21\x12\xA4\x42txn-id-12345", 22), 4, Kind::kOwn},
      {"STUN Binding request", std::string("\x00\x01\x00\x00\x21\x12\xA4\x42txn-id-12345", 20), 7,
       Kind::kForeign},
      {"HTTP request line", "GET / HTTP/1.1\r\n", 3, Kind::kForeign},
      {"HTTP tunnel request", "CONNECT host:443 HTTP/1.1\r\n", 7, Kind::kForeign},
      {"method without its space", "GETTER/>", 3, Kind::kOwn},
      {"method in lower case", "get / HTTP/1.1\r\n", 2, Kind::kOwn},
      {"TLS ClientHello", std::string("\x16\x03\x01\x00\xC8\x01\x00\x00\xC4\x03\x03", 11), 2,
       Kind::kForeign},
      {"TLS record, highest minor version", std::string("\x16\x03\x04\x00\xC8\x01", 6), 2,
       Kind::kForeign},
      {"TLS-like record, minor version past the last",
       std::string("\x16\x03\x05\x00\xC8\x01\x00\x00\xC4\x03\x03", 11), 6, Kind::kOwn},
      {"request", "<request a='1'/>", 4, Kind::kOwn},
      {"short request", "<a/>", 3, Kind::kOwn},
      {"end mark alone", "/>", 1, Kind::kOwn},
      {"request of letters", "ab/>", 3, Kind::kOwn},
  };
  for (const Case& c : cases) {
    for (std::size_t count = 1; count <= c.start.size(); ++count) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " bytes");
      const Kind expected = count <= c.lastUndecided ? Kind::kUndecided : c.decided;
      EXPECT_EQ(expected, ozm_net::ClassifyStreamStart(c.start.data(), count));
    }
  }
}

}  // namespace
