// What OZMSockets tells of its peer, and the default admission policy, for
// peers other than an IPv4 client: none at all, a local socket, IPv6.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>

#include "LoopbackConnector.h"
#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "RawSocket.h"
#include "SystemSockets.h"
#include "TestSystem.h"

namespace {

using qalnet_test::kWaitMs;
using qalnet_test::LocalName;
using qalnet_test::WaitReadable;

TEST(OZMSocketsPeerTest, DefaultPolicyAndPeerAddressForOtherFamilies) {
  // Not open, and a local (AF_UNIX) peer: refused, no IPv4 address.
  EXPECT_FALSE(OZMSocketConnector::AdmitSameUserLoopbackClient(-1));
#if !defined(_WIN32)  // Windows has no socket pairs
  int pair[2];
  // The pair needs no listener or address. Its far end is closed at once because only the address
  // family of the remaining end matters here.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  close(pair[1]);
  OZMSockets local(pair[0], nullptr);
  EXPECT_FALSE(OZMSocketConnector::AdmitSameUserLoopbackClient(local.GetHandler()));
  OZMSockAddrIn address;
  // Filled with 0xFF so that the comparison below shows the whole structure is cleared even when
  // the call fails.
  std::memset(&address, 0xFF, sizeof address);
  EXPECT_FALSE(local.GetPeerAddress(address));
  const OZMSockAddrIn zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &address, sizeof address));
#endif
}

// An IPv6 listener bound to `bound`; -1 when the system does not offer it.
int IPv6Listener(const char* bound, std::uint16_t* port) {
  const int fd = qalnet_test::NewSocket(AF_INET6);
  if (fd < 0) return -1;
  int off = 0;
  // With IPV6_V6ONLY on, which is the default on some systems, an IPv4 client could not reach this
  // socket. The result is ignored because a system that cannot do it shows that in the bind.
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  // The port is still 0, so the system picks a free one. Any failing step closes the socket, so a
  // caller that gets -1 has nothing to release.
  if (inet_pton(AF_INET6, bound, &address.sin6_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    qalnet_test::CloseSocket(fd);
    return -1;
  }
  // Reads back the port that the system chose; callers get it in host order.
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin6_port);
  return fd;
}

TEST(OZMSocketsPeerTest, IPv4PeerOverIPv6IsGivenAsIPv4) {
  std::uint16_t port = 0;
  // An IPv4 client reaches this IPv6 socket, and the accepted socket then names its peer in the
  // v4-mapped form.
  const int listener = IPv6Listener("::ffff:127.0.0.1", &port);
  if (listener < 0) GTEST_SKIP() << "no IPv6 socket bound to a v4-mapped loopback address";
  qalnet_test::RawSocket closeListener(listener);

  OZMSockets client(-1, nullptr);
  ASSERT_EQ(0, client.Connect(port, "127.0.0.1"));
  // Bounds the wait for the client, so that one that never arrives fails the test here and not
  // inside the accept.
  ASSERT_TRUE(WaitReadable(listener, kWaitMs));
  OZMSockets accepted(qalnet_test::AcceptSocket(listener), nullptr);
  ASSERT_GE(accepted.GetHandler(), 0);

  OZMSockAddrIn address{};
  ASSERT_TRUE(accepted.GetPeerAddress(address));
  EXPECT_EQ(AF_INET, address.sin_family);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), address.sin_addr.s_addr);
  // Both ports are in network order here, while GetPort gives host order, hence the ntohs below.
  EXPECT_EQ(LocalName(client.GetHandler()).sin_port, address.sin_port);
  EXPECT_EQ(ntohs(address.sin_port), accepted.GetPort());
  EXPECT_TRUE(OZMSocketConnector::AdmitSameUserLoopbackClient(accepted.GetHandler()));
}

TEST(OZMSocketsPeerTest, IPv6LoopbackPeerIsAdmittedButHasNoIPv4Address) {
  std::uint16_t port = 0;
  const int listener = IPv6Listener("::1", &port);
  if (listener < 0) GTEST_SKIP() << "no IPv6 loopback";
  qalnet_test::RawSocket closeListener(listener);

  OZMSockets client(-1, nullptr);
  ASSERT_EQ(0, client.Connect(port, "::1"));  // an address only the second pass tries
  EXPECT_FALSE(qalnet_test::IsInheritable(client.GetHandler()));
  EXPECT_EQ(port, client.GetPort());
  ASSERT_TRUE(WaitReadable(listener, kWaitMs));
  OZMSockets accepted(qalnet_test::AcceptSocket(listener), nullptr);
  ASSERT_GE(accepted.GetHandler(), 0);

  OZMSockAddrIn address;
  std::memset(&address, 0xFF, sizeof address);
  EXPECT_FALSE(accepted.GetPeerAddress(address));
  const OZMSockAddrIn zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &address, sizeof address));
  // Admission does not depend on an IPv4 address: the same socket has just failed GetPeerAddress.
  EXPECT_TRUE(OZMSocketConnector::AdmitSameUserLoopbackClient(accepted.GetHandler()));
}
}  // namespace
