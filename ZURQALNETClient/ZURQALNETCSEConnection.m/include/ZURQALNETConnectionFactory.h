//===-- ZURQALNETConnectionFactory.h - Connections by type name -*- C++ -*-===//
///
/// \file
/// `ZURQALNETConnectionFactory` is the host's way into the module: a
/// process-wide singleton that turns a connection type into a new connection.
/// "SOCKET" gives the server socket (`ZURQALNETSocket`); any other non-empty
/// type gives the placeholder pipe (`ZURQALNETPipe`). Connections come from
/// the component registry and belong to the caller, who releases them.
///
/// Example:
/// \code
///   ZURIQALNETConnection* connection = nullptr;
///   if (SUCCEEDED(ZURQALNETConnectionFactory::GetConnectionFactory()
///                     ->CreateConnectionObject("SOCKET", connection))) {
///     ...
///     connection->Release();
///   }
/// \endcode
///
/// The host must not run GetConnectionFactory and DeleteConnectionFactory on
/// two threads at once.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_CONNECTION_FACTORY_H
#define ZURQALNET_CONNECTION_FACTORY_H

#include "OZMBaseUnknown.h"
#include "OZMUnicodeString.h"
#include "ZURIQALNETConnection.h"
#include "ZURQALNETCSEConnectionExport.h"

/// The process's one factory of connections, by type name.
class ZURQALNET_CSE_API ZURQALNETConnectionFactory : public OZMBaseUnknown {
 public:
  /// Nothing of its own; DeleteConnectionFactory destroys the singleton.
  ~ZURQALNETConnectionFactory() override;

  /// The singleton, made on the first call and after DeleteConnectionFactory;
  /// null when there is no memory for it (the next call tries again). No
  /// reference is added.
  static ZURQALNETConnectionFactory* GetConnectionFactory();
  /// Destroys the singleton, if there is one.
  static void DeleteConnectionFactory();

  /// Makes a new connection of type `type` in `connection`, holding one
  /// reference for the caller. The registry's result (S_OK) on success;
  /// E_FAIL when the registry could not make it, `connection` then holding
  /// whatever the registry left (null when no object); E_INVALIDARG for an
  /// empty type, `connection` untouched.
  virtual HRESULT CreateConnectionObject(const OZMUnicodeString& type,
                                         ZURIQALNETConnection*& connection);

 private:
  ZURQALNETConnectionFactory();

  static ZURQALNETConnectionFactory* _pQALNETConnectionFactory;
};

#endif  // ZURQALNET_CONNECTION_FACTORY_H
