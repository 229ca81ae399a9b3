//===-- OZMSocketConnector.h - A listening TCP socket ----------*- C++ -*-===//
///
/// \file
/// `OZMSocketConnector` is a listening TCP socket on the loopback interface.
/// Destroying it releases the socket. It never listens on other interfaces.
///
/// Constructor arguments: the port (0: the system picks one), the listen
/// backlog (the length of the queue of connections not yet accepted), and
/// the address family, which must be 2 (IPv4). Nothing happens until
/// `Declare`.
///
/// Admission: every client that `Accept` takes is shown to the process-wide
/// admission policy first. The default policy admits only the processes of
/// the user the host runs as, connecting over the loopback interface (see
/// AdmitSameUserLoopbackClient). A refused client is handed back together
/// with OZMSOCK_E_REFUSED, or OZMSOCK_E_OWNER_UNKNOWN when the default
/// policy could not look up its owner, and the caller closes it.
///
/// Silent clients: a client that has connected but sent nothing holds no
/// claim on the server. While the server waits for the first bytes of an
/// accepted socket (OZMSockets::SmartReceive), clients that connect
/// meanwhile are taken as well, and the first one to send a byte becomes the
/// socket's connection; the others wait their turn, and the next Accept
/// hands them out before it takes a new client. At most
/// OZMSockets::kMostWaiting wait; while that many do, a new client is taken
/// only in the place of one silent for OZMSockets::kSilentGraceMs, which is
/// closed ("passed over"), and otherwise stays in the system's queue.
///
/// Integer results as in OZMSockets.h.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_CONNECTOR_H
#define OZM_SOCKET_CONNECTOR_H

#include <cstdint>

#include "OZMSockets.h"
#include "OZMTypes.h"

class OZM_PLATFORM_API OZMSocketConnector {
 public:
  /// Decides whether `client`, just accepted, may talk to the host.
  typedef bool (*AdmissionPolicy)(const OZMSockets& client);

  /// What the layer did with a client that the host never gets to serve.
  enum class ConnectionEvent {
    kRefused,          // the admission policy refused it (another user's)
    kForeignProtocol,  // it spoke HTTP, TLS or STUN
    kPassedOver,       // it sent nothing while too many others waited
    kOwnerUnknown,     // the admission check could not look up its owner
  };
  /// Hears of every such client, with the client's port, on the thread that
  /// handles it. It must not call back into the connector or the socket.
  typedef void (*ConnectionObserver)(ConnectionEvent event, std::uint16_t clientPort);

  OZMSocketConnector(std::uint16_t port, std::int32_t backlog, std::int32_t family);
  virtual ~OZMSocketConnector();
  OZMSocketConnector(const OZMSocketConnector&) = delete;
  OZMSocketConnector& operator=(const OZMSocketConnector&) = delete;

  /// Makes the socket, binds it and listens. `address` is null (127.0.0.1) or
  /// a loopback IPv4 address in dotted form. On POSIX systems the socket sets
  /// SO_REUSEADDR, which lets a port in TIME_WAIT be bound again but never
  /// one that another socket listens on; on Windows it sets
  /// SO_EXCLUSIVEADDRUSE (there SO_REUSEADDR would take a busy port over).
  /// 0 when listening; otherwise the system error (EADDRINUSE, on Windows
  /// WSAEADDRINUSE, for a port in use), OZMSOCK_E_INVALID for an
  /// address that is not loopback IPv4 or a family other than 2, and nothing
  /// is left open. A second Declare on a listening connector fails with
  /// OZMSOCK_E_INVALID.
  int Declare(const char* address);

  /// The port listened on (the system's choice for port 0); before a
  /// successful Declare, the port given to the constructor.
  std::uint16_t GetPort() const;

  /// The listening descriptor; -1 while not listening.
  std::int32_t GetHandler() const { return _handle; }

  /// Waits for the next client, with no time limit. 0 with `*client` set to
  /// a new connected socket, which the caller owns; OZMSOCK_E_REFUSED or
  /// OZMSOCK_E_OWNER_UNKNOWN with `*client` set when the admission policy
  /// refused it (the caller closes
  /// and deletes it); another failure with `*client` left null.
  int Accept(OZMSockets** client);

  /// Replaces the process-wide admission policy and gives the one before;
  /// null restores the default policy.
  static AdmissionPolicy SetAdmissionPolicy(AdmissionPolicy policy);
  /// Replaces the process-wide connection observer and gives the one before;
  /// null (the default) means none.
  static ConnectionObserver SetConnectionObserver(ConnectionObserver observer);
  /// The default policy: admits a client whose peer address is loopback and
  /// whose socket, where the system can tell, belongs to the process's
  /// effective user. On Linux the owner of the peer's socket is asked of the
  /// kernel (sock_diag, over a netlink socket the process keeps open) or
  /// read from /proc/net/tcp and /proc/net/tcp6; on Windows it comes from
  /// the TCP owner table. A client whose socket is another user's, or is no
  /// longer held by any process (closed or reset before the check), is
  /// refused, and so is one whose owner could not be looked up (no
  /// descriptor or memory for the lookup, or tables that do not show the
  /// connection). Only where the system cannot tell owners at all (no
  /// tables, or tables that name no owners, as under wine) does the
  /// loopback address alone decide.
  static bool AdmitSameUserLoopbackClient(const OZMSockets& client);

 private:
  std::uint16_t _port;
  std::int32_t _backlog;
  std::int32_t _family;
  std::int32_t _handle;
  // The listening socket as its accepted sockets see it, until it closes.
  OZMListenerShare* _share;
};

#endif  // OZM_SOCKET_CONNECTOR_H
