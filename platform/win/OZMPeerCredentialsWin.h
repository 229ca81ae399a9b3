//===-- OZMPeerCredentialsWin.h - Who owns a loopback peer ------*- C++ -*-===//
///
/// \file
/// Finds whether the other end of an accepted loopback TCP connection is held
/// by a process of the user the host runs as. Private to the platform
/// library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_PEER_CREDENTIALS_WIN_H
#define OZM_PEER_CREDENTIALS_WIN_H

#include "OZMSocketCalls.h"

namespace ozm_win {

/// What the system tells about the other end of one accepted connection.
enum class PeerUser {
  kSameUser,     // the peer's process runs as the user we run as
  kNotSameUser,  // another user's process, or no process holds it any more
  kCannotTell,   // the system does not show this connection or its owner
};

/// The verdict for the connection `handle` (an accepted TCP socket).
PeerUser FindPeerUser(SOCKET handle);

}  // namespace ozm_win

#endif  // OZM_PEER_CREDENTIALS_WIN_H
