// The system's socket interface for tests that talk to sockets directly:
// the system headers (BSD sockets, or Windows Sockets 2), and the few calls whose form differs
// between the two, as functions on the layer's 32-bit handles. TestSystemPosix.cpp and
// TestSystemWin.cpp implement them.
#ifndef QALNET_TEST_SYSTEM_SOCKETS_H
#define QALNET_TEST_SYSTEM_SOCKETS_H

#if defined(_WIN32)
// Windows Sockets 2; the lean <windows.h> brings no version 1 of its own.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>

namespace qalnet_test {

// A new TCP socket of `family` (AF_INET, AF_INET6) that no child process
// inherits; -1 on failure. Starts the system's sockets first where needed.
int NewSocket(int family);
void CloseSocket(int handle);
// Accepts one connection on the listening `handle`; -1 on failure.
int AcceptSocket(int handle);
// Waits until `handle` has something to read; false when `timeoutMs` ran out.
bool WaitReadable(int handle, int timeoutMs);
// One send or receive, repeated when a signal broke it: the bytes moved, 0
// for the peer's close (receive), -1 on failure. A send never raises SIGPIPE.
long SendSome(int handle, const char* data, std::size_t count);
long ReceiveSome(int handle, char* buffer, std::size_t size);
// Ends the sending direction of the connection.
void ShutdownSend(int handle);
// The receive time-out set on the socket, in milliseconds (0: none).
long ReceiveTimeoutMs(int handle);
// The local address of `handle` (all zero on failure).
sockaddr_in LocalName(int handle);
// The peer's address of `handle` (all zero on failure).
sockaddr_in PeerName(int handle);
// Whether TCP_NODELAY is set.
bool HasNoDelay(int handle);
// Bytes waiting in the kernel's receive queue of `handle`; -1 on failure.
int QueuedBytes(int handle);

}  // namespace qalnet_test

#endif  // QALNET_TEST_SYSTEM_SOCKETS_H
