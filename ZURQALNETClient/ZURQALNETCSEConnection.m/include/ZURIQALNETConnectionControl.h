//===-- ZURIQALNETConnectionControl.h - Ending waits, reading failures -*- C++ -*-===//
///
/// \file
/// `ZURIQALNETConnectionControl` is the second interface of a connection
/// made by the factory: it ends the connection's waits on request, bounds
/// them, and tells why the last failing operation failed. Reach it with
/// QueryInterface on the connection:
/// \code
///   ZURIQALNETConnectionControl* control = nullptr;
///   if (connection->QueryInterface(IID_ZURIQALNETConnectionControl,
///                                  reinterpret_cast<void**>(&control)) == S_OK) {
///     control->SetWaitLimit(30000);  // no wait of an operation beyond 30 s
///     ...
///     control->Release();
///   }
/// \endcode
/// "ZURQALNETSocket" implements it; "ZURQALNETPipe", which never waits,
/// does not (E_NOINTERFACE, a null pointer). The connection interface itself
/// is unchanged: a host that never asks for this one sees no difference.
///
/// What ends a wait: the blocking operations of ZURIQALNETConnection
/// (Connect and Listen waiting for a client, Read waiting for the request's
/// bytes, Write waiting for the client to take them) fail when Interrupt is
/// called, and when a wait limit is set and runs out: E_FAIL, and Listen,
/// which gives the accept's own result, OZMSOCK_E_INTERRUPTED or
/// OZMSOCK_E_WAIT_LIMIT. Nothing is lost by it:
///  - Connect: the listening port and both files stay, as after any failed
///    accept; Listen waits again;
///  - Read: the bytes of a request received so far stay for the next Read,
///    which goes on with them; `text` is empty, as after any failed Read
///    (when no byte had come, it keeps the memory it brought);
///  - Write: when none of the bytes went, the client stays and Write can be
///    called again; when some went, the rest cannot be sent in its place
///    any more, and the client is dropped (Listen takes the next).
///
/// Threads: Interrupt from any thread, while another is inside an operation
/// of the connection, and on POSIX systems from a signal handler (it is
/// async-signal-safe: a flag and a write to a wake-up handle). An Interrupt
/// made while no operation waits is kept: the next wait ends at once, and
/// then it is spent. SetWaitLimit and GetLastFailure from any thread, but
/// GetLastFailure reads what the connection's own thread stores, so call it
/// when that thread has returned.
///
//===----------------------------------------------------------------------===//
#ifndef ZURI_QALNET_CONNECTION_CONTROL_H
#define ZURI_QALNET_CONNECTION_CONTROL_H

#include <cstdint>

#include "OZMBaseUnknown.h"
#include "OZMTypes.h"
#include "ZURQALNETCSEConnectionExport.h"

/// Identifier of the control interface.
extern ZURQALNET_CSE_API const IID IID_ZURIQALNETConnectionControl;

/// The step at which an operation failed.
enum class ZURQALNETFailureStep : std::int32_t {
  kNone = 0,          ///< nothing has failed
  kNotReady,          ///< the call did not fit the state: no client, no listening port, one already
  kNoFreePort,        ///< no port of the range (or none of the system's) could be listened on
  kPortFile,          ///< the port file could not be written (server) or read (client)
  kProcessIdFile,     ///< the process-ID file could not be written
  kAccepting,         ///< taking the client failed
  kConnecting,        ///< the client's connection to the server failed
  kRefusedOtherUser,  ///< the peer was refused as another user's
  kOwnerUnknown,      ///< the peer was refused: its owner could not be looked up
  kForeignProtocol,   ///< the peer spoke HTTP, TLS or STUN
  kReceiving,         ///< receiving failed
  kSending,           ///< sending failed
  kPeerClosed,        ///< the peer closed the connection
  kInterrupted,       ///< Interrupt ended the wait
  kWaitLimit,         ///< the wait limit ran out
};

/// Why an operation failed, as a value.
struct ZURQALNETFailure {
  /// The step that failed.
  ZURQALNETFailureStep step;
  /// What the operation returned (E_FAIL, E_INVALIDARG, or for Listen the
  /// accept's own result). For a start whose port or file failed, E_FAIL,
  /// although InitServerSocket gives S_OK.
  HRESULT result;
  /// The system's error number (errno, or a Windows error code) or the
  /// socket layer's own negative code (OZMSockets.h); 0 when there is none.
  std::int32_t systemError;
  /// The text of `systemError` in UTF-8, on one line, zero-terminated (empty
  /// when there is none).
  char text[256];
};

/// The control interface of a connection.
class ZURIQALNETConnectionControl : public IUnknown {
 public:
  /// Ends the wait that an operation of the connection is in, or the next
  /// one: that operation fails (step kInterrupted). S_OK, always.
  /// Callable from any thread and, on POSIX systems, from a signal handler.
  virtual HRESULT Interrupt() = 0;
  /// Bounds every later operation: its waits give up, and it fails (step
  /// kWaitLimit), once `milliseconds` have passed since it began.
  /// 0, the default, means no limit. S_OK; E_INVALIDARG for a negative
  /// value, the limit unchanged.
  virtual HRESULT SetWaitLimit(std::int32_t milliseconds) = 0;
  /// Copies what made the last failing operation fail into `*failure` (step
  /// kNone before any failure; a later success does not clear it). S_OK;
  /// E_POINTER for a null `failure`.
  virtual HRESULT GetLastFailure(ZURQALNETFailure* failure) = 0;

 protected:
  ~ZURIQALNETConnectionControl() = default;
};

#endif  // ZURI_QALNET_CONNECTION_CONTROL_H
