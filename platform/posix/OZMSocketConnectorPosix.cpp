//===-- OZMSocketConnectorPosix.cpp - A listening TCP socket on POSIX -----===//
///
/// \file
/// OZMSocketConnector over BSD sockets: listens on an IPv4 loopback address
/// only, and shows every accepted client to the process-wide admission policy,
/// by default the same-user check of OZMPeerCredentialsPosix.h.
///
//===----------------------------------------------------------------------===//
#include "OZMSocketConnector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "OZMPeerCredentialsPosix.h"
#include "OZMSocketCalls.h"
#include "OZMSocketErrorPosix.h"

using ozm_posix::CloseKeepingErrno;
using ozm_posix::StoreErrno;
using ozm_posix::StoreSocketError;

namespace {

// The only family a connector takes: IPv4, as the callers number it.
constexpr std::int32_t kFamilyIPv4 = 2;

// Constant-initialised, so it is valid before any static constructor runs.
std::atomic<OZMSocketConnector::AdmissionPolicy> g_admissionPolicy{
    &OZMSocketConnector::AdmitSameUserLoopbackClient};

}  // namespace

OZMSocketConnector::OZMSocketConnector(std::uint16_t port, std::int32_t backlog,
                                       std::int32_t family)
    : _port(port), _backlog(backlog), _family(family), _handle(-1) {}

OZMSocketConnector::~OZMSocketConnector() {
  if (_handle >= 0) ::close(_handle);
}

int OZMSocketConnector::Declare(const char* address) {
  if (_handle >= 0 || _family != kFamilyIPv4) return StoreSocketError(OZMSOCK_E_INVALID);

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(_port);
  if (address == nullptr) {
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (::inet_pton(AF_INET, address, &local.sin_addr) != 1 ||
             (ntohl(local.sin_addr.s_addr) >> 24) != 127) {
    // Only a full dotted quad in 127.0.0.0/8: never another interface.
    return StoreSocketError(OZMSOCK_E_INVALID);
  }

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return StoreErrno();
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(fd, _backlog < 1 ? 1 : _backlog) != 0) {
    CloseKeepingErrno(fd);
    return StoreErrno();
  }
  _handle = fd;
  return 0;
}

std::uint16_t OZMSocketConnector::GetPort() const {
  if (_handle < 0) return _port;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(_handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    StoreErrno();
    return _port;
  }
  return ntohs(local.sin_port);
}

int OZMSocketConnector::Accept(OZMSockets** client) {
  if (client == nullptr) return StoreSocketError(OZMSOCK_E_INVALID);
  *client = nullptr;
  if (_handle < 0) return StoreSocketError(OZMSOCK_E_NOT_OPEN);

  int fd;
  do {
    fd = ::accept4(_handle, nullptr, nullptr, SOCK_CLOEXEC);
    // A client that gave up while it waited in the queue is not an error of
    // the connector: take the next one.
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (fd < 0) return StoreErrno();
  ozm_posix::SetNoDelay(fd);

  OZMSockets* accepted = new (std::nothrow) OZMSockets(fd, this);
  if (accepted == nullptr) {
    ::close(fd);
    return StoreSocketError(ENOMEM);
  }
  *client = accepted;
  if (!g_admissionPolicy.load()(*accepted)) return StoreSocketError(OZMSOCK_E_REFUSED);
  return 0;
}

OZMSocketConnector::AdmissionPolicy OZMSocketConnector::SetAdmissionPolicy(AdmissionPolicy policy) {
  return g_admissionPolicy.exchange(policy != nullptr ? policy : &AdmitSameUserLoopbackClient);
}

bool OZMSocketConnector::AdmitSameUserLoopbackClient(const OZMSockets& client) {
  const int fd = client.GetHandler();
  if (fd < 0) return false;
  sockaddr_storage peer{};
  if (!ozm_posix::ReadPeer(fd, peer)) return false;
  bool loopback = false;
  if (peer.ss_family == AF_INET) {
    const auto& peer4 = reinterpret_cast<const sockaddr_in&>(peer);
    loopback = (ntohl(peer4.sin_addr.s_addr) >> 24) == 127;
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    loopback = IN6_IS_ADDR_LOOPBACK(&address) ||
               (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
  }
  if (!loopback) return false;
  // Any local process can reach a loopback port: only the user's own pass.
  return ozm_posix::FindPeerUser(fd) != ozm_posix::PeerUser::kNotSameUser;
}
