//===-- OZMSocketConnectorWin.cpp - A listening TCP socket on Windows -----===//
///
/// \file
/// OZMSocketConnector over Windows Sockets 2: listens on an IPv4 loopback
/// address only, with SO_EXCLUSIVEADDRUSE, and shows every accepted client to
/// the process-wide admission policy.
///
//===----------------------------------------------------------------------===//
#include "OZMSocketConnector.h"

#include <atomic>
#include <new>

#include "OZMPeerCredentialsWin.h"
#include "OZMSocketCalls.h"
#include "OZMWinSupport.h"

using ozm_win::StoreSocketError;
using ozm_win::StoreWsaError;
using ozm_win::ToSocket;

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
  ozm_win::KeepLastErrorOnSuccess keep;
  if (_handle >= 0) ::closesocket(ToSocket(_handle));
}

int OZMSocketConnector::Declare(const char* address) {
  ozm_win::KeepLastErrorOnSuccess keep;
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

  const SOCKET handle = ozm_win::NewTcpSocket(AF_INET);
  if (handle == INVALID_SOCKET) return StoreWsaError();
  // Exclusive use: without it a second socket could bind a port that another
  // one listens on (with SO_REUSEADDR, Windows even lets it take the port
  // over), and a port scan would take a busy port for a free one.
  BOOL exclusive = TRUE;
  if (::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0 ||
      ::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(handle, _backlog < 1 ? 1 : _backlog) != 0) {
    ozm_win::CloseKeepingError(handle);
    return StoreWsaError();
  }
  _handle = static_cast<std::int32_t>(handle);
  return 0;
}

std::uint16_t OZMSocketConnector::GetPort() const {
  ozm_win::KeepLastErrorOnSuccess keep;
  if (_handle < 0) return _port;
  sockaddr_in local{};
  int length = sizeof local;
  if (::getsockname(ToSocket(_handle), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    StoreWsaError();
    return _port;
  }
  return ntohs(local.sin_port);
}

int OZMSocketConnector::Accept(OZMSockets** client) {
  ozm_win::KeepLastErrorOnSuccess keep;
  if (client == nullptr) return StoreSocketError(OZMSOCK_E_INVALID);
  *client = nullptr;
  if (_handle < 0) return StoreSocketError(OZMSOCK_E_NOT_OPEN);

  SOCKET handle;
  do {
    handle = ::accept(ToSocket(_handle), nullptr, nullptr);
    // A client that gave up while it waited in the queue is not an error of
    // the connector: take the next one.
  } while (handle == INVALID_SOCKET && WSAGetLastError() == WSAECONNRESET);
  if (handle == INVALID_SOCKET) return StoreWsaError();
  if (!ozm_win::FitsLayerHandle(handle)) {
    ::closesocket(handle);
    return StoreSocketError(WSAEMFILE);
  }
  ozm_win::MakeNotInheritable(handle);
  ozm_win::SetNoDelay(handle);

  OZMSockets* accepted = new (std::nothrow) OZMSockets(static_cast<std::int32_t>(handle), this);
  if (accepted == nullptr) {
    ::closesocket(handle);
    return StoreSocketError(WSA_NOT_ENOUGH_MEMORY);
  }
  *client = accepted;
  if (!g_admissionPolicy.load()(*accepted)) return StoreSocketError(OZMSOCK_E_REFUSED);
  return 0;
}

OZMSocketConnector::AdmissionPolicy OZMSocketConnector::SetAdmissionPolicy(AdmissionPolicy policy) {
  return g_admissionPolicy.exchange(policy != nullptr ? policy : &AdmitSameUserLoopbackClient);
}

bool OZMSocketConnector::AdmitSameUserLoopbackClient(const OZMSockets& client) {
  ozm_win::KeepLastErrorOnSuccess keep;
  if (client.GetHandler() < 0) return false;
  const SOCKET handle = ToSocket(client.GetHandler());
  sockaddr_storage peer{};
  if (!ozm_win::ReadPeer(handle, peer)) return false;
  bool loopback = false;
  if (peer.ss_family == AF_INET) {
    const auto& peer4 = reinterpret_cast<const sockaddr_in&>(peer);
    loopback = (ntohl(peer4.sin_addr.s_addr) >> 24) == 127;
  } else if (peer.ss_family == AF_INET6) {
    const IN6_ADDR& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    loopback = IN6_IS_ADDR_LOOPBACK(&address) ||
               (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
  }
  if (!loopback) return false;
  // Any local process can reach a loopback port: only the user's own pass.
  return ozm_win::FindPeerUser(handle) != ozm_win::PeerUser::kNotSameUser;
}
