//===-- OZMPeerCredentialsWin.cpp - Who owns a loopback peer --------------===//
#include "OZMPeerCredentialsWin.h"

namespace ozm_win {

PeerUser FindPeerUser(SOCKET /*handle*/) {
  return PeerUser::kCannotTell;
}

}  // namespace ozm_win
