//===-- OZMStreamStart.h - What a stream does before its first bytes -*- C++ -*-===//
///
/// \file
/// The stream start that a connector may attach to a socket it hands out
/// (OZMClaim.h makes it): the stream only calls its stream start; the start
/// works on handles and never calls the stream. Private to the platform
/// library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_STREAM_START_H
#define OZM_STREAM_START_H

#include <cstddef>
#include <cstdint>

#include "OZMEndpoint.h"
#include "OZMForeignProtocol.h"

class OZMWaitControl;

namespace ozm_net {

/// What a stream does before it hands out its first bytes, as a connector's
/// protections ask: wait for the first client to speak, and judge what it
/// says.
class StreamStart {
 public:
  virtual ~StreamStart() = default;

  /// Whether the first bytes are to come through ReceiveFirst.
  virtual bool WaitsForFirstSpeaker() const = 0;

  /// Receives the stream's first bytes into `into` (at most `size`), waiting
  /// at most `waitSeconds` seconds (no limit for 0 or less) through the
  /// layer's wait, which `control` (null: none) may end. `*handle` is
  /// the stream's connection, which the call may replace with the
  /// connection of another client that spoke first. 0 with the bytes in
  /// `*got` (none: the peer closed), OZMSOCK_RECEIVE_AGAIN, or the stored
  /// error.
  virtual int ReceiveFirst(Handle* handle, char* into, std::size_t size, std::int32_t waitSeconds,
                           OZMWaitControl* control, std::size_t* got) = 0;

  /// What the `count` bytes at the stream's start, received on `handle`,
  /// are.
  virtual StreamStartKind Judge(const char* bytes, std::size_t count, Handle handle) = 0;
};

}  // namespace ozm_net

#endif  // OZM_STREAM_START_H
