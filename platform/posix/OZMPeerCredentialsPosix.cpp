//===-- OZMPeerCredentialsPosix.cpp - Who owns a loopback peer ------------===//
///
/// \file
/// Finds the owner of an accepted connection's other end: by a sock_diag
/// query on Linux, else from the kernel's TCP socket tables. Systems with
/// neither (other than Linux) get kCannotTell, and the admission check then
/// rests on the loopback address alone.
///
//===----------------------------------------------------------------------===//
#include "OZMPeerCredentialsPosix.h"

#include <unistd.h>

#include <cerrno>

#include "OZMSocketErrorPosix.h"

namespace ozm_posix {

PeerUser FindPeerUser(int fd) {
  const int savedErrno = errno;
  sockaddr_storage localAddress{};
  sockaddr_storage peerAddress{};
  socklen_t length = sizeof localAddress;
  TcpEndpoint local{};
  TcpEndpoint peer{};
  PeerUser verdict = PeerUser::kCannotTell;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&localAddress), &length) == 0 &&
      ReadPeer(fd, peerAddress) && EndpointOf(localAddress, &local) &&
      EndpointOf(peerAddress, &peer)) {
    verdict = LookUpPeerUser(local, peer, ::geteuid());
  }
  errno = savedErrno;
  return verdict;
}

}  // namespace ozm_posix
