// The POSIX backend's owner lookup: the reading of the kernel's socket tables
// and of its sock_diag messages, checked on literal data, and both ways
// compared on live connections, one of them from a client of another user.
// POSIX only; the Windows backend reads the system's TCP tables instead.
#if !defined(_WIN32)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ChildClient.h"
#include "OZMBsdSockets.h"
#include "OZMOwnerLookupPosix.h"
#include "OZMTcpTablesPosix.h"
#include "RawSocket.h"

using ozm_posix::TcpTableEntry;
using Verdict = ozm_net::OwnerSearch::Verdict;
using qalnet_test::RawSocket;

namespace {

// Linux prints each 32-bit word of an address in /proc/net/tcp as one hex number in the machine's
// own byte order. The bytes 7F 00 00 01 thus read 0100007F here but 7F000001 on a big-endian
// machine, so the tests with literal table lines ask this first.
bool IsLittleEndian() {
  const std::uint16_t one = 1;
  std::uint8_t first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

std::string Text(const ozm_net::Endpoint& endpoint) {
  char address[INET6_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET6, endpoint.address, address, sizeof address);
  return std::string(address) + " " + std::to_string(endpoint.port);
}

// Hands the parser a begin and an end pointer. A `const char*` argument becomes a temporary string
// that lives until the call returns, which is long enough because the entry holds numbers and
// addresses, not pointers into the line.
bool Parse(const std::string& line, TcpTableEntry* entry) {
  return ozm_posix::ParseTcpTableLine(line.data(), line.data() + line.size(), entry);
}

//===-- Reading the tables -------------------------------------------------===//

// Lines as Linux prints them on a little-endian machine (the heading, an
// established and a TIME_WAIT IPv4 socket, IPv6 sockets).
TEST(TcpTableLineTest, EntriesGiveBothEndsTheUidAndTheInode) {
  // The parser turns the hex words back into bytes in host order, so on a big-endian machine these
  // lines would mean other addresses.
  if (!IsLittleEndian()) GTEST_SKIP() << "the sample lines are those of a little-endian machine";
  struct Case {
    const char* line;
    const char* local;
    const char* remote;
    std::uint32_t uid;
    std::uint64_t inode;
  };
  // Ports are plain hex numbers and are not swapped: AB09 is 10 * 4096 + 11 * 256 + 9 = 43785.
  // Addresses are swapped within each group of eight digits: 000080FE gives the bytes FE 80 00 00,
  // and C86A9F1E gives 1E 9F 6A C8, the end of fe80::5254:ff:1e9f:6ac8. The uid 4294967294 checks
  // that values above the signed 32-bit range are kept.
  const Case cases[] = {
      {"   1: 0100007F:AB09 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000  1000        "
       "0 81234 1 0000000036e9ba0a 20 4 30 10 -1\n",
       "::ffff:127.0.0.1 43785", "::ffff:127.0.0.1 50114", 1000, 81234},
      {"  12: 0200007F:0050 0A00A8C0:FFFF 06 00000000:00000000 03:0000174C 00000000     0        "
       "0 0 3 0000000036e9ba0a",
       "::ffff:127.0.0.2 80", "::ffff:192.168.0.10 65535", 0, 0},
      {"   0: 00000000000000000000000001000000:E8F3 00000000000000000000000001000000:A166 01 "
       "00000000:00000000 00:00000000 00000000 65534        0 4242 1 00000000ea9ea87a 20 4 30 10 "
       "-1",
       "::1 59635", "::1 41318", 65534, 4242},
      {"   1: 0000000000000000FFFF00000100007F:D403 0000000000000000FFFF00000100007F:8860 01 "
       "00000000:00000000 00:00000000 00000000 4294967294        0 7 1 0000000021d62403 20 4 30 "
       "10 -1",
       "::ffff:127.0.0.1 54275", "::ffff:127.0.0.1 34912", 4294967294u, 7},
      {"   2: 000080FE00000000FF005452C86A9F1E:0016 B80D0120000000000000000001000000:1F90 01 "
       "00000000:00000000 00:00000000 00000000   100        0 99 1 0000000021d62403 20 4 30 10 -1",
       "fe80::5254:ff:1e9f:6ac8 22", "2001:db8::1 8080", 100, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TcpTableEntry entry{};
    ASSERT_TRUE(Parse(c.line, &entry));
    EXPECT_EQ(c.local, Text(entry.local));
    EXPECT_EQ(c.remote, Text(entry.remote));
    EXPECT_EQ(c.uid, entry.uid);
    EXPECT_EQ(c.inode, entry.inode);
  }
}

TEST(TcpTableLineTest, HeadingAndMalformedLinesAreNoEntries) {
  // Apart from the heading and the empty line, each line departs from a good one in one place:
  // fields missing at the end, no colon after the slot number, a digit that is not hex, an address
  // of seven digits, a port of three, a dot for the colon, a negative uid, and the uid 4294967296,
  // one more than 32 bits can hold.
  const char* const lines[] = {
      ("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
       "timeout inode"),
      "",
      "   1: 0100007F:AB09 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000",  // no uid
      "   1: 0100007F:AB09 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000  1000  0",
      "   1 0100007F:AB09 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000 1000 0 5",
      "   1: 0100007G:AB09 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000 1000 0 5",
      "   1: 100007F:AB09 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000 1000 0 5",
      "   1: 0100007F:AB9 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000 1000 0 5",
      "   1: 0100007F.AB09 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000 1000 0 5",
      "   1: 0100007F:AB09 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000 -1 0 5",
      "   1: 0100007F:AB09 0100007F:C3C2 01 00000000:00000000 00:00000000 00000000 4294967296 0 5",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    TcpTableEntry entry{};
    EXPECT_FALSE(Parse(line, &entry));
  }
}

// Builds the endpoint through EndpointOf, the same conversion that the live tests apply to the
// addresses of real sockets, so the expected rows have the form that a real connection would give.
// `port` is in host order.
ozm_net::Endpoint Loopback4(std::uint16_t port) {
  sockaddr_storage storage{};
  auto& address = reinterpret_cast<sockaddr_in&>(storage);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ozm_net::Endpoint endpoint{};
  EXPECT_TRUE(ozm_net::EndpointOf(storage, &endpoint));
  return endpoint;
}

// The rows the lines give the owner search (OZMOwnerSearchTest.cpp has the
// verdict on rows): the uid of a socket that a process holds, nobody for
// one whose inode is gone (closed by its process), IPv4 ends of the IPv6
// table as IPv4 endpoints, and a listener's far end as a wildcard.
TEST(TcpTableOwnerTest, LinesGiveRowsOfTheOwnerSearch) {
  if (!IsLittleEndian()) GTEST_SKIP() << "the sample lines are those of a little-endian machine";
  // Begins with the state field " 01", so that rest.substr(3) drops exactly this field and a case
  // can put its own state (05 or 0A) in front of the remaining columns.
  const std::string rest = " 01 00000000:00000000 00:00000000 00000000 ";
  const ozm_net::Endpoint client = Loopback4(50000);  // C350
  const ozm_net::Endpoint server = Loopback4(4000);   // 0FA0
  ozm_net::Endpoint wildcard{};
  wildcard.address[10] = wildcard.address[11] = 0xFF;
  struct Case {
    const char* name;
    std::string line;
    ozm_net::OwnerRow expected;
  };
  const Case cases[] = {
      {"a socket the user's process holds",
       "   5: 0100007F:C350 0100007F:0FA0" + rest + "1000 0 701 1 0",
       {client, server, ozm_net::Owner::kNamed, 1000}},
      {"another user's socket",
       "   5: 0100007F:C350 0100007F:0FA0" + rest + "65534 0 701 1 0",
       {client, server, ozm_net::Owner::kNamed, 65534}},
      {"IPv6 table, v4-mapped ends",
       "   0: 0000000000000000FFFF00000100007F:C350 0000000000000000FFFF00000100007F:0FA0" + rest +
           "1000 0 702 1 0",
       {client, server, ozm_net::Owner::kNamed, 1000}},
      {"socket closed by its process",
       "   5: 0100007F:C350 0100007F:0FA0 05" + rest.substr(3) + "1000 0 0 3 0",
       {client, server, ozm_net::Owner::kNobody, 1000}},
      {"listener",
       "   0: 0100007F:0FA0 00000000:0000 0A" + rest.substr(3) + "1000 0 9 1",
       {server, wildcard, ozm_net::Owner::kNamed, 1000}},
  };
  // Each line goes through both steps of the table reading, the parser and then ToOwnerRow, so a
  // case fails if either of them loses or changes an end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpTableEntry entry{};
    ASSERT_TRUE(Parse(c.line, &entry));
    const ozm_net::OwnerRow row = ozm_posix::ToOwnerRow(entry);
    EXPECT_EQ(Text(c.expected.local), Text(row.local));
    EXPECT_EQ(Text(c.expected.remote), Text(row.remote));
    EXPECT_EQ(c.expected.owner, row.owner);
    // An ID has a meaning only when there is an owner. The closed socket's line still carries a
    // uid, but its inode is 0, so the row must say kNobody, and the 1000 in its expected row is
    // not compared.
    if (c.expected.owner == ozm_net::Owner::kNamed) {
      EXPECT_EQ(c.expected.id, row.id);
    }
  }
}

//===-- Asking the kernel for one socket -----------------------------------===//

#if defined(__linux__)

using ozm_posix::PeerLookup;
using ozm_posix::SockDiagAnswer;
using ozm_posix::SockDiagRequest;

// `address` must be written as IPv6, with IPv4 in the mapped form, because it is parsed with
// AF_INET6 straight into the 16 bytes of the endpoint. The port stays in host order.
ozm_net::Endpoint Endpoint(const char* address, std::uint16_t port) {
  ozm_net::Endpoint endpoint{};
  EXPECT_EQ(1, inet_pton(AF_INET6, address, endpoint.address)) << address;
  endpoint.port = port;
  return endpoint;
}

// Copies the memory of an object as it stands, so that fields in network order can be compared
// byte by byte whatever the byte order of the machine.
std::vector<std::uint8_t> Bytes(const void* data, std::size_t size) {
  const auto* begin = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(begin, begin + size);
}

// Checks every field of the encoded request, as the kernel picks the socket by these values alone.
// The family follows from both ends: only when both are IPv4 is the request an AF_INET one.
TEST(SockDiagMessageTest, RequestAsksForOneTcpSocketInAnyState) {
  struct Case {
    const char* name;
    ozm_net::Endpoint local;
    ozm_net::Endpoint remote;
    int family;
    std::vector<std::uint8_t> source;  // the address words as sent
    std::vector<std::uint8_t> destination;
  };
  // The address words the cases expect. An AF_INET request has the four IPv4 bytes first and zeros
  // after them, while an AF_INET6 request has the full 16 bytes, with an IPv4 end in mapped form:
  // ten zeros, FF FF, then 127 0 0 1.
  std::vector<std::uint8_t> loopback6(16, 0);
  loopback6[15] = 1;
  std::vector<std::uint8_t> mapped(16, 0);
  mapped[10] = mapped[11] = 0xFF;
  mapped[12] = 127;
  mapped[15] = 1;
  const Case cases[] = {
      {"IPv4",
       Endpoint("::ffff:127.0.0.1", 50000),
       Endpoint("::ffff:127.0.0.2", 4000),
       AF_INET,
       {127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {127, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"IPv6", Endpoint("::1", 50000), Endpoint("::1", 4000), AF_INET6, loopback6, loopback6},
      {"IPv4 end and IPv6 end", Endpoint("::ffff:127.0.0.1", 50000), Endpoint("::1", 4000),
       AF_INET6, mapped, loopback6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SockDiagRequest request;
    // Fills the request with a pattern that is not zero, so that a field the encoder forgets to
    // set shows up as A5 bytes instead of passing for a zero.
    std::memset(&request, 0xA5, sizeof request);
    ozm_posix::EncodeSockDiagRequest(c.local, c.remote, 77, &request);
    EXPECT_EQ(sizeof(nlmsghdr) + sizeof(inet_diag_req_v2), request.header.nlmsg_len);
    EXPECT_EQ(SOCK_DIAG_BY_FAMILY, request.header.nlmsg_type);
    EXPECT_EQ(NLM_F_REQUEST, request.header.nlmsg_flags);  // one socket, not a dump
    EXPECT_EQ(77u, request.header.nlmsg_seq);
    EXPECT_EQ(0u, request.header.nlmsg_pid);
    const inet_diag_req_v2& body = request.body;
    EXPECT_EQ(c.family, body.sdiag_family);
    EXPECT_EQ(IPPROTO_TCP, body.sdiag_protocol);
    EXPECT_EQ(0, body.idiag_ext);
    EXPECT_EQ(0, body.pad);
    // All state bits are set, so the request does not leave out sockets that are already closing.
    // The lookup needs those to recognise a peer whose process has closed its end.
    EXPECT_EQ(0xFFFFFFFFu, body.idiag_states);
    // Ports travel in network order, high byte first: 50000 is 0xC350 and goes out as C3 50, 4000
    // is 0x0FA0 and goes out as 0F A0.
    EXPECT_EQ((std::vector<std::uint8_t>{0xC3, 0x50}), Bytes(&body.id.idiag_sport, 2));
    EXPECT_EQ((std::vector<std::uint8_t>{0x0F, 0xA0}), Bytes(&body.id.idiag_dport, 2));
    EXPECT_EQ(c.source, Bytes(body.id.idiag_src, 16));
    EXPECT_EQ(c.destination, Bytes(body.id.idiag_dst, 16));
    EXPECT_EQ(0u, body.id.idiag_if);
    // A cookie would tie the request to one socket seen before. The lookup knows just the two
    // ends, so both halves must hold the value that tells the kernel not to compare cookies.
    EXPECT_EQ(INET_DIAG_NOCOOKIE, body.id.idiag_cookie[0]);
    EXPECT_EQ(INET_DIAG_NOCOOKIE, body.id.idiag_cookie[1]);
  }
}

// One netlink message: its header (with `length` when given, else the true
// one) and `payload`, padded to the netlink alignment.
std::vector<std::uint8_t> Message(std::uint16_t type, std::uint32_t sequence,
                                  const std::vector<std::uint8_t>& payload,
                                  std::uint32_t length = 0) {
  nlmsghdr header{};
  // The length in the header leaves out the padding, as netlink wants it. A payload of 5 bytes
  // after the 16-byte header gives a length of 21 in a buffer of 24 bytes, so a reader has to
  // round up to reach the next message. A `length` other than 0 replaces the true one to make a
  // malformed message.
  header.nlmsg_len =
      length != 0 ? length : static_cast<std::uint32_t>(sizeof header + payload.size());
  header.nlmsg_type = type;
  header.nlmsg_seq = sequence;
  // Sized once and filled in place: growing a copy of the header by the
  // payload makes g++ 12 at -O3 report a false out-of-bounds copy.
  std::vector<std::uint8_t> bytes((sizeof header + payload.size() + 3) / 4 * 4, 0);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::copy(payload.begin(), payload.end(), bytes.begin() + sizeof header);
  return bytes;
}

// The kernel reports a failure as a negative errno value, and 0 in the same message is an
// acknowledgement. The copy of the request's header inside the body stays zero.
std::vector<std::uint8_t> Error(std::uint32_t sequence, int error) {
  nlmsgerr body{};
  body.error = error;
  return Message(NLMSG_ERROR, sequence, Bytes(&body, sizeof body));
}

// What the kernel says of a socket from `source` to `destination` (addresses
// in the form of `family`), followed by an attribute as real replies have.
std::vector<std::uint8_t> Socket(std::uint32_t sequence, int family, const char* source,
                                 std::uint16_t sourcePort, const char* destination,
                                 std::uint16_t destinationPort, std::uint32_t uid,
                                 std::uint32_t inode, std::size_t cut = 0) {
  inet_diag_msg message{};
  message.idiag_family = static_cast<std::uint8_t>(family);
  message.idiag_state = 1;
  // For AF_INET, inet_pton writes just the first four bytes of the address field. The other twelve
  // stay zero from the initialisation above, the same layout as in an IPv4 request.
  const int addressFamily = family == AF_INET6 ? AF_INET6 : AF_INET;
  EXPECT_EQ(1, inet_pton(addressFamily, source, message.id.idiag_src));
  EXPECT_EQ(1, inet_pton(addressFamily, destination, message.id.idiag_dst));
  message.id.idiag_sport = htons(sourcePort);
  message.id.idiag_dport = htons(destinationPort);
  message.idiag_uid = uid;
  message.idiag_inode = inode;
  std::vector<std::uint8_t> payload = Bytes(&message, sizeof message);
  // `cut` takes bytes off the end before Message computes the length, so the header agrees with
  // the payload and the fault is only that the socket's description is incomplete. This differs
  // from a reply that was cut after it was built.
  payload.resize(payload.size() - cut);
  const std::uint8_t shutdownAttribute[8] = {5, 0, INET_DIAG_SHUTDOWN, 0, 0, 0, 0, 0};
  // Five bytes are added, the attribute's 4-byte header and its one-byte value. Message pads the
  // rest: 16 + 72 + 5 = 93 bytes become 96. A decoder must therefore accept a message that is
  // longer than the socket's description.
  if (cut == 0) payload.insert(payload.end(), shutdownAttribute, shutdownAttribute + 5);
  return Message(SOCK_DIAG_BY_FAMILY, sequence, payload);
}

// Puts two messages into one buffer, as one read from a netlink socket can return them. Message
// has padded the first, so the second starts on a 4-byte boundary of the buffer. `first` is taken
// by value, and the caller's copy stays as it was.
std::vector<std::uint8_t> Join(std::vector<std::uint8_t> first,
                               const std::vector<std::uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The replies answer request 7 about the socket from 127.0.0.1:50000 (or
// [::1]:50000) to port 4000.
TEST(SockDiagMessageTest, ReplyGivesTheSocketOrWhyNot) {
  const std::vector<std::uint8_t> ipv4 =
      Socket(7, AF_INET, "127.0.0.1", 50000, "127.0.0.1", 4000, 1000, 701);
  // The whole reply has 96 bytes and its header says 93. With the last 12 gone, 84 remain, so the
  // header promises more than was received, and the decoder has to measure against the received
  // size.
  std::vector<std::uint8_t> truncated = ipv4;
  truncated.resize(truncated.size() - 12);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reply;
    SockDiagAnswer answer;
    const char* local;  // when listed: the entry
    const char* remote;
    std::uint32_t uid;
    std::uint64_t inode;
  };
  // The three answers must stay apart. kListed comes with an entry, kNotListed is given for ENOENT
  // alone, and whatever else goes wrong is kUnavailable, including a reply with another sequence
  // number. The message of request 6 has a padded 5-byte payload, so the decoder reaches the right
  // reply behind it only if it steps by the aligned length.
  const Case cases[] = {
      {"IPv4 socket", ipv4, SockDiagAnswer::kListed, "::ffff:127.0.0.1 50000",
       "::ffff:127.0.0.1 4000", 1000, 701},
      {"IPv6 socket at v4-mapped ends",
       Socket(7, AF_INET6, "::ffff:127.0.0.1", 50000, "::ffff:127.0.0.1", 4000, 65534, 702),
       SockDiagAnswer::kListed, "::ffff:127.0.0.1 50000", "::ffff:127.0.0.1 4000", 65534, 702},
      {"IPv6 socket closed by its process", Socket(7, AF_INET6, "::1", 50000, "::1", 4000, 0, 0),
       SockDiagAnswer::kListed, "::1 50000", "::1 4000", 0, 0},
      {"after a message of another request", Join(Message(NLMSG_ERROR, 6, {1, 2, 3, 4, 5}), ipv4),
       SockDiagAnswer::kListed, "::ffff:127.0.0.1 50000", "::ffff:127.0.0.1 4000", 1000, 701},
      {"no such socket", Error(7, -ENOENT), SockDiagAnswer::kNotListed, nullptr, nullptr, 0, 0},
      {"not permitted", Error(7, -EPERM), SockDiagAnswer::kUnavailable, nullptr, nullptr, 0, 0},
      {"request not understood", Error(7, -EINVAL), SockDiagAnswer::kUnavailable, nullptr, nullptr,
       0, 0},
      {"acknowledgement", Error(7, 0), SockDiagAnswer::kUnavailable, nullptr, nullptr, 0, 0},
      {"reply to another request",
       Socket(8, AF_INET, "127.0.0.1", 50000, "127.0.0.1", 4000, 1000, 701),
       SockDiagAnswer::kUnavailable, nullptr, nullptr, 0, 0},
      {"end of a dump", Message(NLMSG_DONE, 7, {0, 0, 0, 0}), SockDiagAnswer::kUnavailable, nullptr,
       nullptr, 0, 0},
      {"cut short", truncated, SockDiagAnswer::kUnavailable, nullptr, nullptr, 0, 0},
      {"message without its socket",
       Socket(7, AF_INET, "127.0.0.1", 50000, "127.0.0.1", 4000, 1000, 701, 8),
       SockDiagAnswer::kUnavailable, nullptr, nullptr, 0, 0},
      {"length shorter than a header", Message(SOCK_DIAG_BY_FAMILY, 7, {}, 8),
       SockDiagAnswer::kUnavailable, nullptr, nullptr, 0, 0},
      {"error without its code", Message(NLMSG_ERROR, 7, {}), SockDiagAnswer::kUnavailable, nullptr,
       nullptr, 0, 0},
      {"nothing", {}, SockDiagAnswer::kUnavailable, nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At an odd address: the reply must be read without alignment.
    std::vector<std::uint8_t> buffer(1, 0);
    // For the empty reply the buffer holds just the leading byte. Then data() + 1 is its end, a
    // valid pointer as long as nothing is read through it, and the size passed is 0.
    buffer.insert(buffer.end(), c.reply.begin(), c.reply.end());
    TcpTableEntry entry{};
    ASSERT_EQ(c.answer,
              ozm_posix::DecodeSockDiagReply(buffer.data() + 1, c.reply.size(), 7, &entry));
    // The other cases have null pointers for `local` and `remote`, which must not be compared with
    // a string.
    if (c.answer != SockDiagAnswer::kListed) continue;
    EXPECT_EQ(c.local, Text(entry.local));
    EXPECT_EQ(c.remote, Text(entry.remote));
    EXPECT_EQ(c.uid, entry.uid);
    EXPECT_EQ(c.inode, entry.inode);
  }
}

#endif  // __linux__

//===-- Both ways on live connections --------------------------------------===//

#if defined(__linux__)

bool SockDiagAvailable() {
  // Asks for a socket that need not exist. A "not listed" shows as well as a "listed" that the
  // kernel answers such requests, so only kUnavailable counts as no.
  TcpTableEntry entry{};
  return ozm_posix::QuerySockDiag(Endpoint("::ffff:127.0.0.1", 1), Endpoint("::ffff:127.0.0.1", 1),
                                  &entry) != SockDiagAnswer::kUnavailable;
}

// The inode number that fstat gives for a socket is the one that the tables and sock_diag print
// for it. The tests use it to tell which of several sockets an entry describes, where the
// addresses alone would not do.
std::uint64_t InodeOf(int fd) {
  struct stat status {};
  EXPECT_EQ(0, fstat(fd, &status));
  return status.st_ino;
}

// The ends of the connected socket `fd`: its own and its peer's.
void Ends(int fd, ozm_net::Endpoint* local, ozm_net::Endpoint* peer) {
  // The assertions here end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE and do
  // not go on with empty endpoints.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  ASSERT_TRUE(ozm_net::EndpointOf(address, local));
  // getsockname has replaced `length` with the size it wrote, so it is set back to the size of the
  // whole buffer before the next call.
  length = sizeof address;
  ASSERT_EQ(0, getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length));
  ASSERT_TRUE(ozm_net::EndpointOf(address, peer));
}

// Fills `address` for bind or connect and returns the length that goes with the family. `text`
// must be in the form of that family, so an IPv4 address for an AF_INET6 socket is written as
// ::ffff:127.0.0.1. The storage is cleared first, since Connect uses the same one for both
// families in turn.
socklen_t Address(int family, const char* text, std::uint16_t port, sockaddr_storage* address) {
  *address = sockaddr_storage{};
  if (family == AF_INET6) {
    auto& address6 = reinterpret_cast<sockaddr_in6&>(*address);
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &address6.sin6_addr);
    return sizeof address6;
  }
  auto& address4 = reinterpret_cast<sockaddr_in&>(*address);
  address4.sin_family = AF_INET;
  address4.sin_port = htons(port);
  inet_pton(AF_INET, text, &address4.sin_addr);
  return sizeof address4;
}

// A connection within this process from a `clientFamily` socket (bound to
// `device` when given) to a listener at `listenAddress`; false when the
// system does not offer it.
bool Connect(int listenFamily, const char* listenAddress, int clientFamily,
             const char* connectAddress, RawSocket* client, RawSocket* accepted,
             const char* device = nullptr) {
  RawSocket listener(socket(listenFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address{};
  // Port 0 lets the system choose a free port, so tests running in parallel do not collide. The
  // getsockname call below reads the chosen port back into `address`, and it can do so only after
  // bind.
  socklen_t length = Address(listenFamily, listenAddress, 0, &address);
  if (!listener.IsOpen() ||
      bind(listener.Fd(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener.Fd(), 1) != 0 ||
      getsockname(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  const std::uint16_t port =
      ntohs(listenFamily == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
  *client = RawSocket(socket(clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
  length = Address(clientFamily, connectAddress, port, &address);
  // The device has to be set before connect, so that the connection is made by a socket already
  // bound to it. One thread can do both sides: the kernel completes the handshake for a listening
  // socket, and connect returns without waiting for the accept below.
  if (!client->IsOpen() ||
      (device != nullptr && setsockopt(client->Fd(), SOL_SOCKET, SO_BINDTODEVICE, device,
                                       static_cast<socklen_t>(std::strlen(device))) != 0) ||
      connect(client->Fd(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return false;
  }
  *accepted = RawSocket(accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
  return accepted->IsOpen();
}

// The test's own answer to whether an ID is this user, passed to OwnerSearch::Decide. On POSIX the
// ID of a row is a uid, and the effective one of this process counts.
bool IsEffectiveUser(std::uint64_t id) {
  return id == geteuid();
}

// The backend's lookup and the portable verdict on it.
Verdict LookUp(const ozm_net::Endpoint& local, const ozm_net::Endpoint& peer, PeerLookup* how) {
  // The search is made for one pair of ends, our own first. FindOwners fills it and reports in
  // `how` which source it went by, and only then can Decide judge the rows.
  ozm_net::OwnerSearch search(local, peer);
  ozm_posix::FindOwners(local, peer, &search, how);
  return search.Decide(IsEffectiveUser);
}

// What ExpectBothWaysAgree found, for the caller to compare with the real socket: the uid and the
// inode from the kernel's answer, and the verdict of the full lookup.
struct Sighting {
  std::uint32_t uid;
  std::uint64_t inode;
  Verdict verdict;
};

// Looks for the peer's socket of the connection from `local` to `peer` in
// the kernel's answer and in the tables, and checks that both name it with
// the same owner and inode and reach the same verdict, and that
// LookUpPeerUser went by the kernel's answer.
Sighting ExpectBothWaysAgree(const ozm_net::Endpoint& local, const ozm_net::Endpoint& peer) {
  // The peer's socket has the peer's address as its local end, so the query takes the ends in the
  // order `peer`, `local`. OwnerSearch below takes them the other way round, from our side of the
  // connection.
  TcpTableEntry entry{};
  EXPECT_EQ(SockDiagAnswer::kListed, ozm_posix::QuerySockDiag(peer, local, &entry));
  EXPECT_EQ(Text(peer), Text(entry.local));
  EXPECT_EQ(Text(local), Text(entry.remote));
  ozm_net::OwnerSearch tables(local, peer);
  ozm_posix::ScanTcpTables(tables);
  EXPECT_TRUE(tables.Done()) << "the tables do not list the peer";
  // Brings the kernel's entry into the form of the search's rows with the same function that
  // serves the table lines, so that owner and ID can be compared directly.
  const ozm_net::OwnerRow expected = ozm_posix::ToOwnerRow(entry);
  EXPECT_EQ(expected.owner, tables.PeerRow().owner);
  EXPECT_EQ(expected.id, tables.PeerRow().id);
  // Starts with the value that is not expected, so the check below passes only if the lookup has
  // really set it to kSockDiag.
  PeerLookup how = PeerLookup::kTables;
  const Verdict verdict = LookUp(local, peer, &how);
  EXPECT_EQ(PeerLookup::kSockDiag, how);
  EXPECT_EQ(tables.Decide(IsEffectiveUser), verdict);
  return {entry.uid, entry.inode, verdict};
}

TEST(PeerLookupLiveTest, KernelNamesThePeerAsTheTablesDo) {
  if (!SockDiagAvailable()) GTEST_SKIP() << "no sock_diag here: the tables alone decide";
  struct Case {
    const char* name;
    int listenFamily;
    const char* listenAddress;
    int clientFamily;
    const char* connectAddress;
  };
  // The mixed pairs matter because a socket is listed under its own family: an IPv6 socket that
  // talks to an IPv4 one stands in the IPv6 table with mapped addresses. The lookup has to find
  // the peer although our end belongs to the other family.
  const Case cases[] = {
      {"IPv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
      {"IPv6 client to an IPv4 listener", AF_INET, "127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
      {"IPv4 client to an IPv6 listener", AF_INET6, "::ffff:127.0.0.1", AF_INET, "127.0.0.1"},
      {"IPv6", AF_INET6, "::1", AF_INET6, "::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket client;
    RawSocket accepted;
    if (!Connect(c.listenFamily, c.listenAddress, c.clientFamily, c.connectAddress, &client,
                 &accepted)) {
      // A case that uses IPv6 on either side may be impossible on this system and is passed over.
      // A plain IPv4 connection must work, so its failure fails the test.
      ASSERT_TRUE(c.listenFamily == AF_INET6 || c.clientFamily == AF_INET6) << "no IPv4 connection";
      continue;  // this system has no IPv6
    }
    ozm_net::Endpoint local{};
    ozm_net::Endpoint peer{};
    ASSERT_NO_FATAL_FAILURE(Ends(accepted.Fd(), &local, &peer));

    // Both ends belong to this process, so the uid is our own, and the inode proves that the
    // client's socket was named and not the accepted one.
    const Sighting open = ExpectBothWaysAgree(local, peer);
    EXPECT_EQ(geteuid(), open.uid);
    EXPECT_EQ(InodeOf(client.Fd()), open.inode);
    EXPECT_EQ(Verdict::kSameUser, open.verdict);
    TcpTableEntry own{};  // the other way round: our own socket
    // With the ends swapped the query has to name the accepted socket. An implementation that
    // ignored the order of the ends would return the client's inode here.
    ASSERT_EQ(SockDiagAnswer::kListed, ozm_posix::QuerySockDiag(local, peer, &own));
    EXPECT_EQ(InodeOf(accepted.Fd()), own.inode);

    client.Close();  // its socket lives on, without a process, until the end is done
    // The accepted end is still open, so the connection is not finished and the client's socket
    // stays listed, now with inode 0. ToOwnerRow makes kNobody of that, and the verdict is kGone
    // even though this user had opened the socket.
    const Sighting closed = ExpectBothWaysAgree(local, peer);
    EXPECT_EQ(0u, closed.inode);
    EXPECT_EQ(Verdict::kGone, closed.verdict);
  }
}

TEST(PeerLookupLiveTest, PeerTheKernelDoesNotKnowIsLeftToTheTables) {
  if (!SockDiagAvailable()) GTEST_SKIP() << "no sock_diag here: the tables alone decide";
  RawSocket client;
  RawSocket accepted;
  ASSERT_TRUE(Connect(AF_INET, "127.0.0.1", AF_INET, "127.0.0.1", &client, &accepted));
  ozm_net::Endpoint local{};
  ozm_net::Endpoint peer{};
  ASSERT_NO_FATAL_FAILURE(Ends(accepted.Fd(), &local, &peer));
  // Lingering switched on with a time of 0 makes close drop the connection with a reset. An
  // ordinary close would leave the socket listed without a process, which is the case of the test
  // above.
  const linger reset{1, 0};
  ASSERT_EQ(0, setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
  client.Close();  // a reset: the socket is gone at once

  TcpTableEntry entry{};
  EXPECT_EQ(SockDiagAnswer::kNotListed, ozm_posix::QuerySockDiag(peer, local, &entry));
  // Set to the other value first, so that kTables below proves that the lookup turned to the
  // tables after the kernel did not know the peer.
  PeerLookup how = PeerLookup::kSockDiag;
  // Our end, reset too, is listed or not by now: refused or left to loopback.
  EXPECT_NE(Verdict::kSameUser, LookUp(local, peer, &how));
  EXPECT_EQ(PeerLookup::kTables, how);

  // Where no connected socket matches, the kernel names a listener at the
  // peer's address instead: that is not the peer.
  RawSocket impostor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address{};
  // Binds to the very port the peer had, so that the listener's local end equals the peer's
  // address while its far end is a wildcard.
  const socklen_t length = Address(AF_INET, "127.0.0.1", peer.port, &address);
  if (bind(impostor.Fd(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    // The freed port went to another socket meanwhile (tests run in parallel).
    ASSERT_EQ(EADDRINUSE, errno);
    GTEST_SKIP() << "the peer's port was taken again before the listener could bind it";
  }
  ASSERT_EQ(0, listen(impostor.Fd(), 1));
  // Whether the kernel offers the listener is left open. If it does, the inode shows that the
  // entry is the listener's, so a kListed answer alone does not prove that the peer was found.
  if (ozm_posix::QuerySockDiag(peer, local, &entry) == SockDiagAnswer::kListed) {
    EXPECT_EQ(InodeOf(impostor.Fd()), entry.inode);
  }
  how = PeerLookup::kSockDiag;
  // The listener belongs to this same user, so a lookup that took it for the peer would answer
  // kSameUser. The entry's far end is not our address, and the lookup has to notice that and go on
  // to the tables.
  EXPECT_NE(Verdict::kSameUser, LookUp(local, peer, &how));
  EXPECT_EQ(PeerLookup::kTables, how);
}

// The kernel's exact lookup misses a socket bound to a device; the tables
// still find it, so such a client of the user's own gets in as before.
TEST(PeerLookupLiveTest, PeerBoundToADeviceIsFoundInTheTables) {
  if (!SockDiagAvailable()) GTEST_SKIP() << "no sock_diag here: the tables alone decide";
  RawSocket client;
  RawSocket accepted;
  // Binding the client to "lo" does not change the addresses of the connection, so the device is
  // the only difference from the plain IPv4 case, where the kernel's answer decides.
  if (!Connect(AF_INET, "127.0.0.1", AF_INET, "127.0.0.1", &client, &accepted, "lo")) {
    GTEST_SKIP() << "cannot bind a socket to the loopback device (needs CAP_NET_RAW)";
  }
  ozm_net::Endpoint local{};
  ozm_net::Endpoint peer{};
  ASSERT_NO_FATAL_FAILURE(Ends(accepted.Fd(), &local, &peer));
  PeerLookup how = PeerLookup::kSockDiag;
  // The verdict and the source are checked together: the client must be recognised as this user's,
  // and the tables must be what showed it.
  EXPECT_EQ(Verdict::kSameUser, LookUp(local, peer, &how));
  EXPECT_EQ(PeerLookup::kTables, how);
}

TEST(PeerLookupLiveTest, KernelNamesAnotherUsersPeerAsTheTablesDo) {
  // Changing to another user needs root. The process itself stays root, so the client's uid 65534
  // differs from the effective uid that IsEffectiveUser compares with.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as user nobody (65534)";
  if (!SockDiagAvailable()) GTEST_SKIP() << "no sock_diag here: the tables alone decide";
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6 to ::ffff:127.0.0.1");
    if (family == AF_INET6 && !qalnet_test::HasIPv6()) continue;
    qalnet_test::ChildClient child;
    std::string why;
    // A child that cannot be started as the other user is a limit of the environment and not a
    // failure of the lookup, so the test is skipped with the reason that Start gives.
    if (!child.Start(true, family, &why)) GTEST_SKIP() << why;
    qalnet_test::RawListener listener;
    ASSERT_GE(child.Connect(listener.Port()), 0);
    RawSocket accepted = listener.Accept();
    ASSERT_TRUE(accepted.IsOpen());
    ozm_net::Endpoint local{};
    ozm_net::Endpoint peer{};
    ASSERT_NO_FATAL_FAILURE(Ends(accepted.Fd(), &local, &peer));

    const Sighting seen = ExpectBothWaysAgree(local, peer);
    // This kNobody is the uid of the user nobody. It is not ozm_net::Owner::kNobody, which marks a
    // socket that no process holds.
    EXPECT_EQ(qalnet_test::kNobody, seen.uid);
    // The child still holds its socket, so the inode is not 0. That is what separates
    // kNotSameUser, a living client of another user, from kGone.
    EXPECT_NE(0u, seen.inode);
    EXPECT_EQ(Verdict::kNotSameUser, seen.verdict);
    // The accepted end is closed before Finish, because the result expected from the child is that
    // the server closed the connection.
    accepted.Close();
    EXPECT_EQ(qalnet_test::ChildClient::kServerClosed, child.Finish());
  }
}

#endif  // __linux__

}  // namespace
#endif  // !_WIN32
