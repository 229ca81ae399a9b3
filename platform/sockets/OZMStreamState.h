//===-- OZMStreamState.h - What a connected stream keeps -------*- C++ -*-===//
///
/// \file
/// The state of an OZMSockets that its installed header keeps opaque: the
/// read-ahead, the receive wait's record and spin, and the stream start
/// (OZMStreamStart.h) that a connector may attach to a socket it hands
/// out. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_STREAM_STATE_H
#define OZM_STREAM_STATE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "OZMSockets.h"
#include "OZMSpinWait.h"
#include "OZMStreamStart.h"

namespace ozm_net {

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
