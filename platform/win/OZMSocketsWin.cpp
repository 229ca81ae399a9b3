//===-- OZMSocketsWin.cpp - A connected TCP socket on Windows -------------===//
///
/// \file
/// OZMSockets over Windows Sockets 2. Sockets are not inherited by child
/// processes; a send to a peer that has gone fails with its error (Windows
/// has no SIGPIPE). SmartReceive's receive waits for the first byte with
/// select; its read-ahead is portable (src/OZMSockets.cpp).
///
//===----------------------------------------------------------------------===//
#include "OZMSockets.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "OZMSocketAddress.h"
#include "OZMSocketBackend.h"
#include "OZMSocketCalls.h"
#include "OZMWinSupport.h"

using ozm_win::ReadPeer;
using ozm_win::StoreSocketError;
using ozm_win::StoreWsaError;
using ozm_win::ToSocket;

namespace {

// One connection attempt to `address`: the connected socket, or
// INVALID_SOCKET with `*error` set.
SOCKET ConnectOne(const addrinfo& address, int* error) {
  const SOCKET handle = ozm_win::NewTcpSocket(address.ai_family);
  if (handle == INVALID_SOCKET) {
    *error = WSAGetLastError();
    return INVALID_SOCKET;
  }
  int result = 0;
  if (::connect(handle, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    result = WSAGetLastError();
  } else {
    // Connecting to a port in the ephemeral range where nothing listens can
    // end in a simultaneous open with the socket itself.
    sockaddr_storage local{};
    sockaddr_storage peer{};
    int localLength = sizeof local;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        !ReadPeer(handle, peer)) {
      result = WSAGetLastError();
    } else if (ozm_socket::SameEndpoint(local, peer)) {
      result = OZMSOCK_E_SELF_CONNECTED;
    }
  }
  if (result != 0) {
    ::closesocket(handle);
    *error = result;
    return INVALID_SOCKET;
  }
  ozm_win::SetNoDelay(handle);
  return handle;
}

}  // namespace

OZMSockets::~OZMSockets() {
  ozm_win::KeepLastErrorOnSuccess keep;
  (void)_connector;  // only recorded: nothing here needs the accepting connector
  if (_handle >= 0) ::closesocket(ToSocket(_handle));
}

int OZMSockets::Connect(std::uint16_t port, const char* hostName) {
  ozm_win::KeepLastErrorOnSuccess keep;
  if (hostName == nullptr) return StoreSocketError(OZMSOCK_E_INVALID);
  if (_handle >= 0) Close();
  if (!ozm_win::StartWinsock()) return StoreWsaError();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  addrinfo* addresses = nullptr;
  if (::getaddrinfo(hostName, service, &hints, &addresses) != 0 || addresses == nullptr) {
    return StoreSocketError(OZMSOCK_E_NO_ADDRESS);
  }

  // IPv4 first: where a name also gives ::1, a refused attempt there can
  // cost as much as a second, and the peers of this layer listen on IPv4.
  int error = OZMSOCK_E_NO_ADDRESS;
  SOCKET handle = INVALID_SOCKET;
  for (int pass = 0; pass < 2 && handle == INVALID_SOCKET; ++pass) {
    for (const addrinfo* entry = addresses; entry != nullptr && handle == INVALID_SOCKET;
         entry = entry->ai_next) {
      if ((entry->ai_family == AF_INET) != (pass == 0)) continue;
      handle = ConnectOne(*entry, &error);
    }
  }
  ::freeaddrinfo(addresses);

  if (handle == INVALID_SOCKET) return StoreSocketError(error);
  _handle = static_cast<std::int32_t>(handle);
  _waitSeconds = -1;
  _streamStart = StreamStart::kOwnProtocol;  // a client end: the server is not checked
  return 0;
}

std::uint16_t OZMSockets::GetPort() const {
  ozm_win::KeepLastErrorOnSuccess keep;
  if (_handle < 0) return 0;
  sockaddr_storage peer{};
  if (!ReadPeer(ToSocket(_handle), peer)) {
    StoreWsaError();
    return 0;
  }
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
  if (peer.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
  return 0;
}

bool OZMSockets::GetPeerAddress(OZMSockAddrIn& address) const {
  ozm_win::KeepLastErrorOnSuccess keep;
  std::memset(&address, 0, sizeof address);
  if (_handle < 0) return false;
  sockaddr_storage peer{};
  if (!ReadPeer(ToSocket(_handle), peer)) {
    StoreWsaError();
    return false;
  }
  if (peer.ss_family == AF_INET) {
    const auto& peer4 = reinterpret_cast<const sockaddr_in&>(peer);
    address.sin_family = AF_INET;
    address.sin_port = peer4.sin_port;
    address.sin_addr.s_addr = peer4.sin_addr.s_addr;
    return true;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& peer6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (!IN6_IS_ADDR_V4MAPPED(&peer6.sin6_addr)) return false;
    address.sin_family = AF_INET;
    address.sin_port = peer6.sin6_port;
    std::memcpy(&address.sin_addr.s_addr, &peer6.sin6_addr.s6_addr[12], 4);
    return true;
  }
  return false;
}

int OZMSockets::BasicSend(const char* data, std::uint32_t length) {
  ozm_win::KeepLastErrorOnSuccess keep;
  if (_handle < 0) return StoreSocketError(OZMSOCK_E_NOT_OPEN);
  if (length == 0) return 0;
  if (data == nullptr) return StoreSocketError(OZMSOCK_E_INVALID);
  std::size_t sent = 0;
  while (sent < length) {
    const int piece = static_cast<int>(std::min<std::size_t>(length - sent, INT_MAX));
    const int n = ::send(ToSocket(_handle), data + sent, piece, 0);
    if (n == SOCKET_ERROR) return StoreWsaError();
    sent += static_cast<std::size_t>(n);
  }
  return 0;
}

int ozm_platform::StoreSocketError(int error) {
  return ozm_win::StoreSocketError(error);
}

const int ozm_platform::kSocketNoMemory = WSA_NOT_ENOUGH_MEMORY;

int ozm_platform::ReceiveSome(std::int32_t handle, char* into, std::size_t size,
                              std::int32_t waitSeconds, std::int32_t* /*waitSet*/,
                              std::size_t* got) {
  ozm_win::KeepLastErrorOnSuccess keep;
  *got = 0;
  // The wait is a select before the receive, not SO_RCVTIMEO: a receive
  // that runs into that time-out leaves the connection in an undefined state
  // on Windows.
  if (waitSeconds > 0) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(ToSocket(handle), &readSet);
    timeval timeout{};
    timeout.tv_sec = waitSeconds;
    const int ready = ::select(0, &readSet, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) return StoreWsaError();
    if (ready == 0) return OZMSOCK_RECEIVE_AGAIN;
  }
  const int piece = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  const int n = ::recv(ToSocket(handle), into, piece, 0);
  if (n == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEWOULDBLOCK) return OZMSOCK_RECEIVE_AGAIN;
    return StoreWsaError();
  }
  *got = static_cast<std::size_t>(n);
  return 0;
}

int OZMSockets::Close() {
  ozm_win::KeepLastErrorOnSuccess keep;
  if (_handle < 0) return StoreSocketError(OZMSOCK_E_NOT_OPEN);
  ::closesocket(ToSocket(_handle));
  _handle = -1;
  _waitSeconds = -1;
  _readBegin = _readEnd = 0;
  return 0;
}
