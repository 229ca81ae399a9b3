//===-- ZURIQALNETConnection.h - The connection interface ------*- C++ -*-===//
///
/// \file
/// `ZURIQALNETConnection` is the interface through which a host talks to its
/// companion engine: start a connection, wait for the peer, exchange one
/// request and one reply at a time, close. Hosts obtain implementations by
/// class name from the component registry and hold them through this
/// interface only.
///
/// Results are HRESULTs: S_OK on success, E_FAIL or E_INVALIDARG on failure;
/// any negative value is a failure. Every operation runs on the caller's
/// thread and returns when it is done. The waits that are "without a time
/// limit" below are so unless the connection's second interface,
/// ZURIQALNETConnectionControl (reached with QueryInterface, declared by the
/// module), bounds them or ends them on request.
///
//===----------------------------------------------------------------------===//
#ifndef ZURI_QALNET_CONNECTION_H
#define ZURI_QALNET_CONNECTION_H

#include <cstdint>

#include "OZMBaseUnknown.h"
#include "OZMMetaClass.h"
#include "OZMTypes.h"
#include "OZMUnicodeString.h"

/// Identifier of the connection interface.
extern OZM_PLATFORM_API const IID IID_ZURIQALNETConnection;

/// The connection interface that hosts hold. The module's implementations
/// are "ZURQALNETSocket" (a TCP server on 127.0.0.1; what each operation
/// does below is what it does) and "ZURQALNETPipe" (a placeholder whose
/// operations succeed and do nothing). A connection is used by one thread at
/// a time; every operation runs on the caller's thread.
class OZM_PLATFORM_API ZURIQALNETConnection : public OZMBaseUnknown {
 public:
  /// An interface object with one reference.
  ZURIQALNETConnection();
  /// Nothing of its own; implementations release what they hold.
  ~ZURIQALNETConnection() override;

  /// The interface's meta-class (name "ZURIQALNETConnection", identifier
  /// IID_ZURIQALNETConnection); the same pointer on every call.
  static OZMMetaClass* MetaObject();

  /// Stores the range of ports, `first` to `last`, for the next Connect;
  /// checks nothing and never blocks. A negative bound means "not set" (the
  /// range 2000 to 5000 is used); a `first` of 0, or a `last` below `first`,
  /// lets the system pick a free port.
  virtual void Initialize(const std::int32_t& first, const std::int32_t& last) = 0;
  /// Starts the connection and waits for the peer: opens a listening port on
  /// 127.0.0.1 (the first free one of the range), writes the port file
  /// `portFileName` (empty: "tarvex.port") and "tarvex.processid" into
  /// `folder` (empty: the USERPROFILE folder), then blocks, without a time
  /// limit, until a client of the same user connects. S_OK when a client is
  /// held; E_FAIL otherwise: a listening port exists already, no port of the
  /// range is free, a file cannot be written (then nothing is left open or
  /// written), or the accept failed (then the port and its files stay, and
  /// Listen can wait again).
  virtual HRESULT Connect(const OZMUnicodeString& portFileName, const OZMUnicodeString& folder) = 0;
  /// Drops the client held, if any, and blocks, without a time limit, until
  /// the next client connects to the listening port. S_OK when a client is
  /// held; E_FAIL without a listening port (no Connect before, or Close
  /// since) or when the accept failed.
  virtual HRESULT Listen() = 0;
  /// Ends the connection: drops the client and the listening port and deletes
  /// both files while they still name this host. Never blocks for a peer;
  /// allowed in any state, any number of times.
  virtual void Close() = 0;
  /// 1 while a client is held and its socket open, else 0; never blocks.
  virtual std::uint8_t IsConnected() = 0;
  /// Sends one message: all of `text`, as UTF-8, as it is (the reply's
  /// "</response>" is the caller's to write). Blocks only while the system
  /// takes the bytes. S_OK when all were sent; E_FAIL when sending failed;
  /// E_INVALIDARG without a client.
  virtual HRESULT Write(const OZMUnicodeString& text) = 0;
  /// Receives one message into `text`: blocks, without a time limit, until
  /// the request's end mark "/>" has arrived, and gives everything received
  /// up to and including the piece in which it came. Invalid UTF-8 becomes
  /// U+FFFD. S_OK with the request in `text`; E_FAIL with `text` empty when
  /// the peer closed or the connection broke first, or the peer speaks HTTP,
  /// TLS or STUN; E_INVALIDARG without a client, `text` unchanged.
  virtual HRESULT Read(OZMUnicodeString& text) = 0;
  /// The connection's identifier: for a socket, its listening port (kept
  /// after Close; 0 before the first port was opened).
  virtual std::int32_t GetConnectionIdentifier() = 0;
};

#endif  // ZURI_QALNET_CONNECTION_H
