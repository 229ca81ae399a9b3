//===-- OZMPeerCredentialsWin.cpp - Who owns a loopback peer --------------===//
#include "OZMPeerCredentialsWin.h"

#include "OZMWinSupport.h"

namespace ozm_win {

PeerUser FindPeerUser(SOCKET handle) {
  KeepLastErrorOnSuccess keep;  // a refusal is stored by the caller, nothing else
  sockaddr_storage localAddress{};
  sockaddr_storage peerAddress{};
  int length = sizeof localAddress;
  TcpEndpoint local{};
  TcpEndpoint peer{};
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&localAddress), &length) != 0 ||
      !ReadPeer(handle, peerAddress) || !EndpointOf(localAddress, &local) ||
      !EndpointOf(peerAddress, &peer)) {
    return PeerUser::kCannotTell;
  }
  std::vector<TcpTableRow> rows;
  if (!ReadTcpTables(&rows)) return PeerUser::kCannotTell;
  return DecidePeerUser(rows, local, peer, &RunsAsThisUser);
}

}  // namespace ozm_win
