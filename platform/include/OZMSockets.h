//===-- OZMSockets.h - A connected TCP socket ------------------*- C++ -*-===//
///
/// \file
/// `OZMSockets` is one connected TCP stream: made by connecting to a host, or
/// handed out by `OZMSocketConnector::Accept`. Destroying the object releases
/// its socket. Sockets are made close-on-exec (not inheritable on Windows), so
/// processes the host starts do not inherit them, and a send to a peer that
/// has gone fails with a result instead of raising SIGPIPE.
///
/// Integer results and the calling thread's last socket error are those of
/// OZMSocketResults.h: every failing operation stores its error, and a
/// successful one leaves it as it was.
///
/// A socket is used by one thread at a time. Its descriptor is
/// non-blocking (an adopted one is switched); every wait is the layer's
/// own, which an attached OZMWaitControl can end: the operation then gives
/// OZMSOCK_E_INTERRUPTED or OZMSOCK_E_WAIT_LIMIT and stores it.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKETS_H
#define OZM_SOCKETS_H

#include <cstddef>
#include <cstdint>

#include "OZMSocketResults.h"
#include "OZMTypes.h"

#if defined(_WIN32)
#include <inaddr.h>  // IN_ADDR alone, without the rest of Windows Sockets
#endif

class OZMSocketConnector;
class OZMWaitControl;
namespace ozm_net {
class StreamAccess;
}

/// An IPv4 socket address with the layout of the system's sockaddr_in: the
/// family, the port and the address in network byte order, 8 zero bytes.
struct OZMSockAddrIn {
  std::uint16_t sin_family;  ///< the address family (2: IPv4)
  std::uint16_t sin_port;    ///< the port, in network byte order
#if defined(_WIN32)
  // The system's IN_ADDR, whose s_addr is a macro the Windows headers define.
  IN_ADDR sin_addr;
#else
  /// The IPv4 address, in network byte order.
  struct {
    std::uint32_t s_addr;  ///< the address
  } sin_addr;
#endif
  std::uint8_t sin_zero[8];  ///< zero
};
static_assert(sizeof(OZMSockAddrIn) == 16, "OZMSockAddrIn must match sockaddr_in");

/// The IPv4 address of `address` in dotted decimal ("127.0.0.1") into
/// `buffer`: the text and a terminating zero. Gives its length; 0 (and an
/// empty text when there is room for the zero) when it does not fit in
/// `size` bytes or there is no buffer.
OZM_PLATFORM_API std::size_t OZMDescribeSockAddrIn(const OZMSockAddrIn& address, char* buffer,
                                                   std::size_t size);
/// The port of `address` in host byte order.
OZM_PLATFORM_API std::uint16_t OZMSockAddrInPort(const OZMSockAddrIn& address);

/// A connected TCP socket: the client end of a connect, or a client that a
/// connector accepted.
class OZM_PLATFORM_API OZMSockets {
 public:
  /// Adopts the open descriptor `handle`, or makes a socket that is not open
  /// when `handle` is -1. `connector` is the connector that accepted it, or
  /// null; it is only recorded.
  OZMSockets(std::int32_t handle, OZMSocketConnector* connector);
  /// Closes the socket when it is open.
  virtual ~OZMSockets();
  OZMSockets(const OZMSockets&) = delete;
  OZMSockets& operator=(const OZMSockets&) = delete;

  /// Connects to `hostName` at `port`, trying the addresses the name resolves
  /// to, IPv4 ones first, until one connects. An open socket is closed first.
  /// 0 when connected; otherwise the error of the last attempt, and the socket
  /// is not open. A wait that the control ends ends every attempt.
  int Connect(std::uint16_t port, const char* hostName);

  /// Connects to a server of this layer on this machine: 127.0.0.1 at
  /// `port`, where the connectors listen, and nowhere else. The server is
  /// admitted as a connector admits its clients: its end must be on loopback
  /// and, where the system can tell, held by the user this process runs as
  /// (for a server that has not accepted the connection yet, the socket
  /// listening on the port). An open socket is closed first. 0 when
  /// connected; OZMSOCK_E_REFUSED when the server is another user's, and
  /// OZMSOCK_E_OWNER_UNKNOWN when its owner could not be looked up (in both
  /// cases the connection is closed before any byte is sent); otherwise as
  /// Connect.
  int ConnectToLocalServer(std::uint16_t port);

  /// The system descriptor; -1 exactly while the socket is not open.
  std::int32_t GetHandler() const { return _handle; }

  /// The peer's port (for an accepted socket, the client's port); 0 while
  /// not open.
  std::uint16_t GetPort() const;

  /// The peer's IPv4 address; false (and `address` all zero) when the socket
  /// is not open or the peer is not IPv4. An IPv4 peer reached over IPv6 is
  /// given as IPv4.
  bool GetPeerAddress(OZMSockAddrIn& address) const;

  /// Sends all `length` bytes of `data`, as many system calls as it takes.
  /// 0 when all were sent; otherwise a failure, and some bytes may have gone.
  int BasicSend(const char* data, std::uint32_t length);
  /// BasicSend that also tells in `*sent` how many bytes went, all of them
  /// on success (a failure, such as OZMSOCK_E_INTERRUPTED, may come after
  /// some).
  int BasicSend(const char* data, std::uint32_t length, std::uint32_t* sent);

  /// Receives at most `size` bytes into `buffer` and stores their number in
  /// `*received`. Waits at most `waitSeconds` seconds for the first byte (no
  /// limit when it is 0 or less). `flags` must be 0.
  ///  - 0: bytes arrived (`*received` > 0);
  ///  - OZMSOCK_RECEIVE_AGAIN: the wait ran out, or a signal came, with no
  ///    byte (`*received` == 0);
  ///  - OZMSOCK_E_PEER_CLOSED: the peer closed the connection and every byte
  ///    it sent has been handed out;
  ///  - OZMSOCK_E_INTERRUPTED, OZMSOCK_E_WAIT_LIMIT: the wait control ended
  ///    the wait; bytes and an undecided start stay for the next call;
  ///  - another failure: the connection broke, or the socket is not open.
  /// The socket reads ahead into a buffer of its own and hands bytes out from
  /// it; bytes not yet handed out wait for the next call, so the caller sees
  /// the stream exactly as it would without the buffer.
  ///
  /// A socket that `OZMSocketConnector::Accept` handed out carries the
  /// protections the connector has switched on (OZMSocketConnector.h): its
  /// first bytes may be looked at before any is handed out, and until its
  /// peer has spoken its connection may give way to another client's.
  int SmartReceive(char* buffer, std::uint32_t size, std::int32_t waitSeconds,
                   std::uint32_t* received, std::int32_t flags);

  /// SmartReceive without the copy: waits and receives as SmartReceive does,
  /// with the same results, but hands nothing out. `*bytes` points at the
  /// `*available` bytes (at most `size`) that the next SmartReceive calls
  /// would hand out, inside the socket's read-ahead; ConsumeView hands out
  /// the first of them. The view stays valid until the socket's next
  /// receive, Connect, ConnectToLocalServer or Close; on a result other than
  /// 0 it is empty (`*bytes` null, `*available` 0). An accepted socket whose
  /// first bytes are still being looked at shows none of them, as
  /// SmartReceive hands none out, until they are decided.
  int ReceiveView(std::uint32_t size, std::int32_t waitSeconds, const char** bytes,
                  std::uint32_t* available);
  /// Hands out the first `count` bytes of the last ReceiveView (at most what
  /// it showed): the next receive starts after them.
  void ConsumeView(std::uint32_t count);

  /// Closes the socket; afterwards GetHandler gives -1. 0, or
  /// OZMSOCK_E_NOT_OPEN when it was not open.
  int Close();

  /// Whether the socket's connection has changed to another client since
  /// Accept handed it out or since the last call: true once per change. A
  /// socket handed out while its peer had not spoken resolves to the first
  /// of the connector's waiting clients to speak (OZMSocketConnector.h).
  bool TakeClientChange();

  /// Attaches `control` (null: none) to the socket's later waits
  /// (OZMWaitControl.h); the control must outlive the socket. Without one
  /// the waits are as described above, without end or bound.
  void SetWaitControl(OZMWaitControl* control);

 private:
  friend class ozm_net::StreamAccess;

  // The socket's own, newly connected `handle`.
  void AdoptConnected(std::int32_t handle);
  // Receives into the read-ahead until it holds bytes to hand out.
  int FillReadAhead(std::int32_t waitSeconds);

  std::int32_t _handle;
  [[maybe_unused]] OZMSocketConnector* _connector;  // the one that accepted it: recorded only
  // The read-ahead, the receive wait and what the connector attached, kept
  // out of this header so that their size and layout are the library's
  // alone (OZMStreamState.h).
  alignas(8) unsigned char _state[96];
};

#endif  // OZM_SOCKETS_H
