//===-- OZMConnectorTerms.h - A connector's limits, events and policy -*- C++ -*-===//
///
/// \file
/// The terms a listening connector (OZMSocketConnector.h) works with, apart
/// from the class: the limits of the first-speaker rule, what the layer
/// reports of a client the host never gets to serve, and the types of the
/// process-wide admission policy and connection observer. The class names
/// each as a member of its own (OZMSocketConnector::ConnectionEvent,
/// OZMSocketConnector::kMostWaiting, ...), the same type or value.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_CONNECTOR_TERMS_H
#define OZM_CONNECTOR_TERMS_H

#include <cstddef>
#include <cstdint>

/// Decides whether the client on the connected descriptor `client`, just
/// accepted, may talk to the host.
typedef bool (*OZMAdmissionPolicy)(std::int32_t client);

/// What the layer did with a client that the host never gets to serve.
enum class OZMConnectionEvent {
  kRefused,           // the admission policy refused it (another user's)
  kForeignProtocol,   // it spoke HTTP, TLS or STUN
  kPassedOver,        // it sent nothing while too many others waited
  kOwnerUnknown,      // the admission check could not look up its owner
  kOutOfDescriptors,  // none could be taken: no descriptor left (port 0)
  kGoneBeforeCheck,   // the admission check found its end closed or reset
};

/// Hears of every such client, with the client's port, on the thread that
/// handles it. It must not call back into the connector or the socket.
typedef void (*OZMConnectionObserver)(OZMConnectionEvent event, std::uint16_t clientPort);

/// The limits of a connector under the first-speaker rule.
struct OZMConnectorLimits {
  /// The most clients that ever wait their turn at one connector, whatever
  /// the descriptor limit (OZMSocketConnector::MostWaitingNow). Clients that
  /// connect before they speak are taken up to that number instead of being
  /// left in the system's queue, so that silent connections, however many,
  /// leave a client that speaks a place.
  static constexpr std::size_t kMostWaiting = 1000;
  /// How long a waiting client may stay silent before a new connection may
  /// take its place, in milliseconds, while the waiting room is full or the
  /// process is out of descriptors. The room holds hundreds of clients with
  /// the usual limits, so a client is passed over only when hundreds of
  /// others came after it; this grace keeps one that speaks a moment after
  /// it connects from being passed over by a flood of newer connections,
  /// and is short enough that the flood does not leave a client that speaks
  /// in the system's queue until its connection attempt times out.
  static constexpr std::int64_t kSilentGraceMs = 100;
};

#endif  // OZM_CONNECTOR_TERMS_H
