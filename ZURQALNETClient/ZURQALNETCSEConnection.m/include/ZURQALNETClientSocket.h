//===-- ZURQALNETClientSocket.h - The client end of the connection -*- C++ -*-===//
///
/// \file
/// `ZURQALNETClientSocket` is the engine's end of the conversation: it reads
/// the port from the server's port file, connects to 127.0.0.1 (never to
/// another address, nor to itself) at that port, checks that the socket
/// there is the user's own before it sends a byte, sends a request and reads
/// the reply until "</response>" has arrived.
///
/// Example:
/// \code
///   ZURQALNETClientSocket client("/home/me/tarvex.port");
///   OZMUnicodeString reply;
///   if (SUCCEEDED(client.OpenConnection()) && SUCCEEDED(client.Write("<ping/>")) &&
///       SUCCEEDED(client.Read(reply))) { ... }
///   client.CloseConnection();
/// \endcode
///
/// A plain class, not a component: its user creates and destroys it. It
/// writes no trace. One thread at a time, except Interrupt and SetWaitLimit
/// (from any thread) and GetLastFailure (once the using thread has returned).
///
/// Waits: OpenConnection waits for the connection, Write for the server to
/// take the bytes, Read for the reply. Interrupt ends such a wait, and a wait
/// limit bounds each call; the call then gives E_FAIL and loses nothing: a
/// reply received in part stays for the next Read, which goes on with it,
/// and the connection stays open (a Write of which some bytes went closes
/// it, since the rest can no longer be sent in its place).
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_CLIENT_SOCKET_H
#define ZURQALNET_CLIENT_SOCKET_H

#include <cstdint>

#include "OZMSockets.h"
#include "OZMTypes.h"
#include "OZMUnicodeString.h"
#include "OZMWaitControl.h"
#include "ZURIQALNETConnectionControl.h"
#include "ZURQALNETCSEConnectionExport.h"

class ZURQALNETMessageReceiver;

/// The engine's end: finds the server through its port file and exchanges
/// requests and replies with it.
class ZURQALNET_CSE_API ZURQALNETClientSocket {
 public:
  /// Keeps the full path of the port file; reads and connects nothing yet.
  explicit ZURQALNETClientSocket(const OZMUnicodeString& portFilePath);
  /// Releases an open connection.
  virtual ~ZURQALNETClientSocket();
  ZURQALNETClientSocket(const ZURQALNETClientSocket&) = delete;
  ZURQALNETClientSocket& operator=(const ZURQALNETClientSocket&) = delete;

  /// Reads the port from the port file and connects to it; an open
  /// connection (and a reply kept of it) is dropped first. S_OK when connected. E_FAIL for an empty
  /// path, a file without a number at its start, a number outside 1 to
  /// 65535, or a failed connection; the file's own failure when it cannot be
  /// opened or read. The socket is not open after any failure.
  HRESULT OpenConnection();
  /// Reads the port file as OpenConnection does, without connecting: its
  /// first line is read, at most 9 bytes of it, as "%d" reads a number
  /// (white space, an optional sign, decimal digits, ended by any other
  /// byte). S_OK with the number in `port`, which OpenConnection still
  /// checks to be 1 to 65535; E_FAIL when no number starts the line or its
  /// digits go on past those 9 bytes; the file's own failure when it cannot
  /// be opened or read.
  HRESULT ReadPort(std::int32_t& port);
  /// Closes the connection, if open, and drops a reply kept of it; S_OK.
  HRESULT CloseConnection();
  /// 1 while the connection is open, else 0.
  HRESULT IsSocketOpen();
  /// Sends `request` as UTF-8, as it is: the request carries its own "/>".
  /// S_OK; E_FAIL when sending failed: the connection stays as it is when no
  /// byte went, and is closed when some did.
  HRESULT Write(const OZMUnicodeString& request);
  /// Receives one reply, everything up to and including the piece in which
  /// "</response>" arrived. S_OK with the reply in `reply`; E_FAIL when
  /// receiving failed: the connection is then closed and `reply` unchanged;
  /// E_FAIL too when Interrupt or the wait limit ended the wait: `reply`
  /// unchanged, the connection open, and the reply received so far kept for
  /// the next Read, which goes on with it.
  /// The memory of the text `reply` held is kept for the next reply.
  HRESULT Read(OZMUnicodeString& reply);

  /// Ends the wait that OpenConnection, Write or Read is in, or with none in
  /// progress the next one: that call gives E_FAIL (step kInterrupted).
  /// S_OK, always. From any thread; async-signal-safe on POSIX systems.
  HRESULT Interrupt();
  /// Bounds each later OpenConnection, Write and Read to `milliseconds` of
  /// waiting in all (0, the default: no limit); such a call then gives
  /// E_FAIL (step kWaitLimit). S_OK; E_INVALIDARG for a negative value, the
  /// limit unchanged.
  HRESULT SetWaitLimit(std::int32_t milliseconds);
  /// Copies what made the last failing call fail into `*failure` (step
  /// kNone before any failure). S_OK; E_POINTER for a null `failure`.
  HRESULT GetLastFailure(ZURQALNETFailure* failure) const;

 private:
  HRESULT ReadPortFromFile(std::int32_t& port);
  std::uint64_t CreateUTF8Array(const OZMUnicodeString& text, char** buffer);
  void DropPendingReply();

  OZMUnicodeString _portFilePath;
  OZMWaitControl _control;  // before _socket, which it must outlive
  ZURQALNETFailure _lastFailure;
  OZMSockets _socket;
  OZMUnicodeString _spare;  // memory of an earlier reply, for the next Read
  int _operations;          // operations of the control in progress
  // A reply received in part when a wait was ended; null: none.
  ZURQALNETMessageReceiver* _pendingReply;
};

#endif  // ZURQALNET_CLIENT_SOCKET_H
