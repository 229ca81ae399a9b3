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
/// thread and returns when it is done.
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

class OZM_PLATFORM_API ZURIQALNETConnection : public OZMBaseUnknown {
 public:
  ZURIQALNETConnection();
  ~ZURIQALNETConnection() override;

  /// The interface's meta-class (name "ZURIQALNETConnection", identifier
  /// IID_ZURIQALNETConnection); the same pointer on every call.
  static OZMMetaClass* MetaObject();

  /// Sets the range of ports for the next start of the connection.
  virtual void Initialize(const std::int32_t& first, const std::int32_t& last) = 0;
  /// Starts the connection and waits for the peer.
  virtual HRESULT Connect(const OZMUnicodeString& portFileName, const OZMUnicodeString& folder) = 0;
  /// Waits for the next peer.
  virtual HRESULT Listen() = 0;
  /// Ends the connection; allowed in any state, any number of times.
  virtual void Close() = 0;
  /// 1 while a peer is connected, else 0.
  virtual std::uint8_t IsConnected() = 0;
  /// Sends one message.
  virtual HRESULT Write(const OZMUnicodeString& text) = 0;
  /// Receives one message into `text`.
  virtual HRESULT Read(OZMUnicodeString& text) = 0;
  /// The connection's identifier (for a socket, its listening port).
  virtual std::int32_t GetConnectionIdentifier() = 0;
};

#endif  // ZURI_QALNET_CONNECTION_H
