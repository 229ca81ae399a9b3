// A connect that meets its own socket. A stale port file can name a port of
// the ephemeral range where nothing listens; when the system picks that very
// port as the connecting socket's own, the SYN reaches the socket itself and
// the connect succeeds, connected to nothing but itself. The test makes that
// happen for certain in a network namespace of its own whose ephemeral range
// is that one port, so the machine's own settings are never touched.
//
// Linux only: network namespaces and the port-range setting are Linux's.
#if defined(__linux__)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "OZMSockets.h"
#include "TestSystem.h"

namespace {

constexpr int kCannotSetUp = 77;

ino_t NetworkNamespace() {
  struct stat info {};
  return stat("/proc/self/ns/net", &info) == 0 ? info.st_ino : 0;
}

// In a new network namespace: loopback up, a port the system assigns, and
// the ephemeral range narrowed to it. The port, or 0 when that cannot be done.
std::uint16_t IsolateWithOneEphemeralPort() {
  const ino_t before = NetworkNamespace();
  if (before == 0 || unshare(CLONE_NEWNET) != 0 || NetworkNamespace() == before) return 0;

  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (control < 0 || ioctl(control, SIOCGIFFLAGS, &request) != 0) return 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (ioctl(control, SIOCSIFFLAGS, &request) != 0) return 0;
  close(control);

  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  close(probe);
  const unsigned port = ntohs(address.sin_port);

  const int range = open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
  char text[32];
  const int size = std::snprintf(text, sizeof text, "%u %u\n", port, port);
  const bool narrowed = range >= 0 && write(range, text, static_cast<std::size_t>(size)) == size;
  if (range >= 0) close(range);
  return narrowed ? static_cast<std::uint16_t>(port) : 0;
}

TEST(OZMSocketsSelfConnectTest, ConnectThatMeetsItselfFailsAndLeavesNoSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of the test's own";
  // The namespace is the child's alone; it reports through its exit code.
  qalnet_test::Process child([](qalnet_test::Process&) {
    const std::uint16_t port = IsolateWithOneEphemeralPort();
    if (port == 0) return kCannotSetUp;
    OZMSockets socket(-1, nullptr);
    const int result = socket.Connect(port, "127.0.0.1");
    const bool failedAsSelf = result == OZMSOCK_E_SELF_CONNECTED &&
                              OZMGetLastSocketError() == OZMSOCK_E_SELF_CONNECTED &&
                              socket.GetHandler() == -1;
    if (failedAsSelf) return 0;
    return result == 0 ? 1 : 2;
  });
  const int status = child.Wait();
  if (status == kCannotSetUp) {
    GTEST_SKIP() << "no network namespace with its own port range here";
  }
  EXPECT_NE(1, status) << "Connect reported a connection to itself as a success";
  EXPECT_EQ(0, status) << "Connect failed, but not as connected to itself";
}

}  // namespace
#endif  // __linux__
