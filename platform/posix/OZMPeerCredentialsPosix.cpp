//===-- OZMPeerCredentialsPosix.cpp - Who owns a loopback peer ------------===//
///
/// \file
/// Reads the kernel's TCP socket tables for the owner of an accepted
/// connection's other end. Systems without /proc/net/tcp* (other than Linux)
/// get kCannotTell, and the admission check then rests on the loopback
/// address alone.
///
//===----------------------------------------------------------------------===//
#include "OZMPeerCredentialsPosix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OZMSocketErrorPosix.h"

namespace ozm_posix {
namespace {

// Feeds every line of the table at `path` to `search` until it is done. A
// table that cannot be opened or read adds nothing.
void ScanTable(const char* path, TcpTableSearch& search) {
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

}  // namespace

PeerUser FindPeerUser(int fd) {
  const int savedErrno = errno;
  sockaddr_storage localAddress{};
  sockaddr_storage peerAddress{};
  socklen_t length = sizeof localAddress;
  TcpEndpoint local{};
  TcpEndpoint peer{};
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&localAddress), &length) != 0 ||
      !ReadPeer(fd, peerAddress) || !EndpointOf(localAddress, &local) ||
      !EndpointOf(peerAddress, &peer)) {
    errno = savedErrno;
    return PeerUser::kCannotTell;
  }
  // An IPv4 peer's socket is in the IPv4 table, or in the IPv6 one when it
  // is an IPv6 socket that reached us at a v4-mapped address.
  TcpTableSearch search(local, peer);
  ScanTable("/proc/net/tcp", search);
  if (!search.Done()) ScanTable("/proc/net/tcp6", search);
  errno = savedErrno;
  return search.Verdict(::geteuid());
}

}  // namespace ozm_posix
