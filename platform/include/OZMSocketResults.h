//===-- OZMSocketResults.h - The socket layer's results and last error -*- C++ -*-===//
///
/// \file
/// The integer results of the socket layer's operations (OZMSockets.h,
/// OZMSocketConnector.h) and the calling thread's last socket error.
///
/// Integer results: 0 is success; OZMSOCK_RECEIVE_AGAIN (16397) from
/// SmartReceive means "use the bytes reported, possibly none, and call
/// again"; every other value is a failure: a positive system error number
/// (errno on POSIX systems, a Windows Sockets code on Windows), or one of the
/// negative OZMSOCK_E_* codes below.
///
/// The last socket error: every failing operation of OZMSockets and
/// OZMSocketConnector stores its error for the calling thread, where
/// OZMGetLastSocketError finds it (on Windows it is the thread's
/// WSAGetLastError, which other system calls of the thread change too). A
/// successful operation leaves it as it was.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_RESULTS_H
#define OZM_SOCKET_RESULTS_H

#include <cstddef>

#include "OZMTypes.h"

/// SmartReceive's "go on" result: its wait ran out, or a signal broke it,
/// before any byte arrived.
constexpr int OZMSOCK_RECEIVE_AGAIN = 16397;
/// The peer closed the connection in an orderly way.
constexpr int OZMSOCK_E_PEER_CLOSED = -1;
/// The socket is not open.
constexpr int OZMSOCK_E_NOT_OPEN = -2;
/// The connector's admission check refused the client.
constexpr int OZMSOCK_E_REFUSED = -3;
/// An argument was out of range (a null buffer, an unknown address family).
constexpr int OZMSOCK_E_INVALID = -4;
/// The host name did not resolve to any address.
constexpr int OZMSOCK_E_NO_ADDRESS = -5;
/// The connection turned out to be connected to itself.
constexpr int OZMSOCK_E_SELF_CONNECTED = -6;
/// The peer of an accepted socket opened the connection with an HTTP request
/// line or a TLS handshake record: it speaks another protocol.
constexpr int OZMSOCK_E_FOREIGN_PROTOCOL = -7;
/// The owner of the peer's socket could not be looked up (no descriptor or
/// no memory for the lookup, or the system's tables did not show the
/// connection), so the peer was refused.
constexpr int OZMSOCK_E_OWNER_UNKNOWN = -8;
/// The socket's wait control (OZMWaitControl.h) ended the wait: Interrupt
/// was called.
constexpr int OZMSOCK_E_INTERRUPTED = -9;
/// The socket's wait control ended the wait: the operation's wait limit ran
/// out.
constexpr int OZMSOCK_E_WAIT_LIMIT = -10;

/// The calling thread's last socket error (0: none).
OZM_PLATFORM_API int OZMGetLastSocketError();
/// Replaces the calling thread's last socket error.
OZM_PLATFORM_API void OZMSetLastSocketError(int error);
/// The text of the socket error `error` (a system error number or an
/// OZMSOCK_E_* code) on one line, into `buffer`: at most `size` - 1 bytes
/// and a terminating zero. Gives the length stored; 0 (and an empty text)
/// when there is none: no error, an unknown code, no buffer.
OZM_PLATFORM_API std::size_t OZMDescribeSocketError(int error, char* buffer, std::size_t size);

#endif  // OZM_SOCKET_RESULTS_H
