//===-- OZMStreamState.h - What a connected stream keeps -------*- C++ -*-===//
///
/// \file
/// The state of an OZMSockets that its installed header keeps opaque: the
/// read-ahead, the receive wait's record and spin, and the stream start
/// that a connector may attach to a socket it hands out. The stream only
/// calls its stream start; the start works on handles and never calls the
/// stream. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_STREAM_STATE_H
#define OZM_STREAM_STATE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "OZMForeignProtocol.h"
#include "OZMSocketSystem.h"
#include "OZMSockets.h"
#include "OZMSpinWait.h"
#include "OZMWaitControl.h"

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
  virtual ozm_platform::StreamStartKind Judge(const char* bytes, std::size_t count,
                                              Handle handle) = 0;
};

/// The state an OZMSockets keeps in its opaque storage.
struct StreamState {
  std::unique_ptr<char[]> readAhead;
  std::size_t readBegin = 0;
  std::size_t readEnd = 0;
  SpinRecord spin;
  // Until the stream's start is decided: what the connector attached.
  std::unique_ptr<StreamStart> start;
  // A result every later receive gives (0: none): the stream was refused.
  int refusal = 0;
  bool clientChanged = false;
  // What ends and bounds the stream's waits; null: nothing.
  OZMWaitControl* control = nullptr;
};

/// The layer's access to a socket's state.
class StreamAccess {
 public:
  static StreamState& Of(OZMSockets& socket) {
    return *std::launder(reinterpret_cast<StreamState*>(socket._state));
  }
  static const StreamState& Of(const OZMSockets& socket) {
    return *std::launder(reinterpret_cast<const StreamState*>(socket._state));
  }
  /// Hands `start` to `socket`, whose first receive uses it.
  static void Attach(OZMSockets& socket, std::unique_ptr<StreamStart> start) {
    Of(socket).start = std::move(start);
  }
  static constexpr std::size_t kStorage = sizeof(OZMSockets::_state);
};

static_assert(sizeof(StreamState) <= StreamAccess::kStorage,
              "OZMSockets' opaque storage must hold its state");
static_assert(alignof(StreamState) <= 8, "OZMSockets' opaque storage is 8-aligned");

}  // namespace ozm_net

#endif  // OZM_STREAM_STATE_H
