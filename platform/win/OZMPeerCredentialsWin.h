//===-- OZMPeerCredentialsWin.h - Who owns a loopback peer ------*- C++ -*-===//
///
/// \file
/// Finds whether the other end of an accepted loopback TCP connection is held
/// by a process of the user the host runs as. The system's TCP tables
/// (GetExtendedTcpTable) name the process that owns each connection; the
/// peer's connection is the one whose local end is our peer and whose remote
/// end is our local end, and the user of its owner's access token is
/// compared with ours.
///
/// The decision and the user comparison are inline here, apart from the
/// table reading (OZMTcpTablesWin.h), so that tests can check them. Private
/// to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_PEER_CREDENTIALS_WIN_H
#define OZM_PEER_CREDENTIALS_WIN_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "OZMSocketCalls.h"
#include "OZMTcpTablesWin.h"

namespace ozm_win {

/// What the system tells about the other end of one accepted connection.
enum class PeerUser {
  kSameUser,     // the peer's process runs as the user we run as
  kNotSameUser,  // another user's process, or no process holds it any more
  kCannotTell,   // the system does not show this connection or its owner
};

/// The endpoint of an IPv4 or IPv6 socket address; false for other families.
inline bool EndpointOf(const sockaddr_storage& socketAddress, TcpEndpoint* endpoint) {
  std::memset(endpoint, 0, sizeof *endpoint);
  if (socketAddress.ss_family == AF_INET) {
    const auto& address4 = reinterpret_cast<const sockaddr_in&>(socketAddress);
    endpoint->address[10] = 0xFF;
    endpoint->address[11] = 0xFF;
    std::memcpy(&endpoint->address[12], &address4.sin_addr, 4);
    endpoint->port = ntohs(address4.sin_port);
    return true;
  }
  if (socketAddress.ss_family == AF_INET6) {
    const auto& address6 = reinterpret_cast<const sockaddr_in6&>(socketAddress);
    std::memcpy(endpoint->address, &address6.sin6_addr, 16);
    endpoint->port = ntohs(address6.sin6_port);
    return true;
  }
  return false;
}

/// Whether the process `processId` runs as the user this process runs as:
/// the users of the two access tokens are compared. False when it cannot be
/// told (no such process, or no right to look at it).
inline bool RunsAsThisUser(std::uint32_t processId) {
  if (processId == ::GetCurrentProcessId()) return true;
  auto tokenUser = [](HANDLE process, std::vector<unsigned char>* user) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user->resize(size);
    const bool read =
        size > 0 && ::GetTokenInformation(token, TokenUser, user->data(), size, &size) != 0;
    ::CloseHandle(token);
    return read;
  };
  const HANDLE other = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (other == nullptr) return false;
  std::vector<unsigned char> theirs;
  std::vector<unsigned char> ours;
  const bool read = tokenUser(other, &theirs) && tokenUser(::GetCurrentProcess(), &ours);
  ::CloseHandle(other);
  return read && ::EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid,
                            reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid) != 0;
}

/// The verdict on the connection from `local` (our accepted socket) to
/// `peer`, from the rows of the tables, with `runsAsThisUser` telling
/// whether a process ID is the user's:
///  - the peer's row names its owner: that owner is the user's or not;
///  - the peer's row names no owner (process 0): when the connection is
///    still established, the system does not say whose it is (wine, which
///    fills in no owners) and the loopback address decides; otherwise the
///    peer has closed its end, and nobody is there to answer;
///  - only our end is listed: the peer has reset its end;
///  - neither end is listed: the tables do not show this connection.
template <typename RunsAsThisUser>
PeerUser DecidePeerUser(const std::vector<TcpTableRow>& rows, const TcpEndpoint& local,
                        const TcpEndpoint& peer, RunsAsThisUser runsAsThisUser) {
  bool ownEndListed = false;
  for (const TcpTableRow& row : rows) {
    if (row.local == peer && row.remote == local) {
      if (row.owner == 0) return row.established ? PeerUser::kCannotTell : PeerUser::kNotSameUser;
      return runsAsThisUser(row.owner) ? PeerUser::kSameUser : PeerUser::kNotSameUser;
    }
    if (row.local == local && row.remote == peer) ownEndListed = true;
  }
  return ownEndListed ? PeerUser::kNotSameUser : PeerUser::kCannotTell;
}

/// The verdict for the connection `handle` (an accepted TCP socket), from
/// the system's TCP tables. kCannotTell when they cannot be read, and under
/// wine, whose tables name no owners: there the loopback address decides.
PeerUser FindPeerUser(SOCKET handle);

}  // namespace ozm_win

#endif  // OZM_PEER_CREDENTIALS_WIN_H
