//===-- OZMClaim.h - The start of a stream a connector hands out -*- C++ -*-===//
///
/// \file
/// The stream start that a connector attaches to a socket its Accept hands
/// out (OZMStreamStart.h): under the first-speaker rule a claim that
/// resolves to the first of the connector's waiting clients to speak
/// (OZMWaitingRoom.h), and with the foreign-protocol gate the judge of the
/// stream's first bytes. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_CLAIM_H
#define OZM_CLAIM_H

#include <cstdint>
#include <memory>

#include "OZMStreamStart.h"

namespace ozm_net {

class WaitingRoom;

/// The stream start for a socket a connector hands out on `handle`:
/// waiting in `room` for the first client to speak (null: no such rule),
/// and with `gate` judging the first bytes. Null when there is no memory.
std::unique_ptr<StreamStart> MakeStreamStart(WaitingRoom* room, std::int64_t silentSinceNs,
                                             bool gate);

}  // namespace ozm_net

#endif  // OZM_CLAIM_H
