//===-- ZURQALNETSocket.h - The server end of the connection ---*- C++ -*-===//
///
/// \file
/// `ZURQALNETSocket` makes the host a TCP server for one companion process on
/// the same machine. `Connect` opens a listening port on 127.0.0.1 (the first
/// free one of a range, or one the system assigns), publishes the port and
/// the host's process ID in two files, and waits for the client. `Read` then
/// takes one request (complete when "/>" has arrived) and `Write` sends one
/// reply, both as UTF-8. `Close` lets go of the client and the port and
/// deletes both files.
///
/// Port range (`Initialize`): a negative bound means "not set", and the range
/// 2000 to 5000 is used and stored; a start of 0, or an end below the start,
/// asks the system for a free port; otherwise the range is scanned upward,
/// both ends included, and the first free port wins.
///
/// Files: the port file is named by `Connect`'s first argument, or
/// "tarvex.port"; the process-ID file is always "tarvex.processid"; both go to
/// `Connect`'s folder, or to the folder named by USERPROFILE. Each holds one
/// decimal number and nothing else, and is replaced atomically.
///
/// Every operation runs on the caller's thread and blocks until done:
/// `Connect` and `Listen` until a client connects, `Read` until a whole
/// request has arrived or the connection fails, `Write` until the client has
/// taken the bytes. The second interface, ZURIQALNETConnectionControl
/// (QueryInterface with IID_ZURIQALNETConnectionControl), can end those
/// waits and bound them, and tells why the last failing operation failed.
/// An object is used by one thread at a time (Interrupt and SetWaitLimit
/// from any). Objects are reference counted, one count for both
/// interfaces; the last Release closes the connection.
///
/// Diagnostics go to the "ZURQALNETDetails" trace channel.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_SOCKET_H
#define ZURQALNET_SOCKET_H

#include <cstdint>
#include <string>

#include "OZMBaseUnknown.h"
#include "OZMMetaClass.h"
#include "OZMSockets.h"
#include "OZMUnicodeString.h"
#include "OZMWaitControl.h"
#include "ZURIQALNETConnection.h"
#include "ZURIQALNETConnectionControl.h"
#include "ZURQALNETCSEConnectionExport.h"

class OZMSocketConnector;
class ZURQALNETMessageReceiver;

/// The server end: a TCP server on 127.0.0.1 for one client at a time.
class ZURQALNET_CSE_API ZURQALNETSocket : public ZURIQALNETConnection,
                                          public ZURIQALNETConnectionControl {
 public:
  /// No port range, no file names, no connector, no client.
  ZURQALNETSocket();
  /// Starts with the port file name and full path given; an empty name
  /// becomes "tarvex.port", an empty path that name in the USERPROFILE
  /// folder; the process-ID file becomes "tarvex.processid" there. Nothing
  /// in the module calls it.
  ZURQALNETSocket(const OZMUnicodeString& portFileName, const OZMUnicodeString& portFilePath);
  /// Closes (see Close), then releases everything.
  ~ZURQALNETSocket() override;

  // Meta-class functions.
  /// The class's meta-class (name "ZURQALNETSocket"); the same pointer on every call.
  static OZMMetaClass* MetaObject();
  OZMMetaClass* GetMetaObject() const override;
  /// The class name, "ZURQALNETSocket".
  static const char* ClassName();
  const char* IsA() const override;
  /// The class identifier.
  static const GUID& ClassId();
  int IsAKindOf(const char* name) const override;
  /// Gives null: objects are made by the registered creation function.
  static OZMBaseUnknown* CreateItself();

  // Both interfaces: one identity, one reference count.
  using OZMBaseUnknown::QueryInterface;
  /// For IID_ZURIQALNETConnectionControl the control interface (the
  /// address of that base) with one more reference; everything else as
  /// OZMBaseUnknown answers it.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  unsigned long AddRef() override;
  unsigned long Release() override;

  /// Stores the port range for the next start, without a check.
  void Initialize(const std::int32_t& first, const std::int32_t& last) override;
  /// Opens the listening port, writes both files and waits for one client.
  /// S_OK when a client is held afterwards; E_FAIL otherwise (also when a
  /// listening port exists already). A listening port made here stays, with
  /// its files, when only the accept failed, an Interrupt ended the wait or
  /// the wait limit ran out.
  HRESULT Connect(const OZMUnicodeString& portFileName, const OZMUnicodeString& folder) override;
  /// Drops a client held before (and a request kept of it) and waits for
  /// the next one. E_FAIL without a listening port; otherwise the accept
  /// result, 0 when a client is held.
  HRESULT Listen() override;
  /// Drops the client and the listening port, deletes both files. Allowed in
  /// every state, any number of times.
  void Close() override;
  /// 1 when a client is held and open, else 0.
  std::uint8_t IsConnected() override;
  /// Sends `text` as UTF-8 to the client. S_OK; E_FAIL when sending failed
  /// (when some of the bytes went, the client is dropped: the rest cannot be
  /// sent in their place); E_INVALIDARG without a client.
  HRESULT Write(const OZMUnicodeString& text) override;
  /// Receives one request, everything up to and including the piece in
  /// which "/>" arrived. S_OK with the request in `text`; E_FAIL with `text`
  /// empty when receiving failed (the peer closed or the connection broke)
  /// or the wait was ended (an Interrupt, the wait limit: what arrived of
  /// the request is kept, and the next Read goes on with it); E_INVALIDARG
  /// without a client, `text` unchanged.
  HRESULT Read(OZMUnicodeString& text) override;
  /// The port of the listening socket (kept after Close); 0 before the
  /// first port was opened.
  std::int32_t GetConnectionIdentifier() override;

  // The control interface (ZURIQALNETConnectionControl.h).
  /// Ends the wait of the operation in progress, or of the next one. S_OK.
  HRESULT Interrupt() override;
  /// Bounds each later operation to `milliseconds` (0: no limit). S_OK;
  /// E_INVALIDARG for a negative value.
  HRESULT SetWaitLimit(std::int32_t milliseconds) override;
  /// The last failure. S_OK; E_POINTER for a null `failure`.
  HRESULT GetLastFailure(ZURQALNETFailure* failure) override;

 private:
  virtual HRESULT InitServerSocket(const OZMUnicodeString& portFileName,
                                   const OZMUnicodeString& folder);
  HRESULT StorePortProcessOnDisk(const OZMUnicodeString& portFileName,
                                 const OZMUnicodeString& folder);
  void SetPortFileName(const OZMUnicodeString& name);  // exported; nothing calls it
  void SetPortFilePath(const OZMUnicodeString& path);  // exported; nothing calls it

  HRESULT CreateServerSocket();
  // A port the system offers as free now; exported, nothing calls it.
  std::uint32_t GetFreePort();
  // The trace's text of the thread's last socket error; exported, nothing
  // calls it (the traces take the text from the failure record).
  std::string WSAGetLastErrorAsString();

  // Whether the listening socket is readable now; exported, nothing calls it.
  bool IsConnectorClosed();
  void ShutdownClient();
  void DropPendingRequest();

  // The text's UTF-8 bytes in a new array; exported, nothing calls it.
  std::uint64_t CreateUTF8Array(const OZMUnicodeString& text, char** buffer);

  static OZMMetaClass* meta_object;

  OZMSocketConnector* _pConnector;
  OZMSockets* _pClientSocket;
  std::uint64_t _clientSocketHandle;  // reset at each client shutdown; nothing reads it
  OZMSockAddrIn _clientAddress;
  std::int32_t _iPortRangeStart;
  std::int32_t _iPortRangeEnd;
  std::int32_t _iConnectionIdentifier;
  OZMUnicodeString _portFileName;
  OZMUnicodeString _portFilePath;
  OZMUnicodeString _processIdFileName;
  OZMUnicodeString _processIdFilePath;
  // Ends and bounds the waits of the connector and of the clients it hands
  // out; it outlives both (Close in the destructor deletes them).
  OZMWaitControl _control;
  int _operations;  // operations of the control in progress (nested: Connect's Listen)
  ZURQALNETFailure _lastFailure;
  // A request received in part when a wait was ended; null: none.
  ZURQALNETMessageReceiver* _pPendingRequest;
};

/// Creates a socket through the basic object adapter (see ToCreateBOA).
extern "C" ZURQALNET_CSE_API IUnknown* CreateBOAZURIQALNETConnectionZURQALNETSocket(
    OZMBaseUnknown* outer, OZMBaseUnknown* context);

#endif  // ZURQALNET_SOCKET_H
