//===-- OZMSocketConnector.h - A listening TCP socket ----------*- C++ -*-===//
///
/// \file
/// `OZMSocketConnector` is a listening TCP socket on the loopback interface.
/// Destroying it releases the socket. It never listens on other interfaces.
///
/// Constructor arguments: the port (0: the system picks one), the listen
/// backlog (the length of the queue of connections not yet accepted; under
/// the first-speaker rule at least kLeastFirstSpeakerBacklog), and the
/// address family, which must be 2 (IPv4). Nothing happens until `Declare`.
///
/// Protections: a connector admits every client and hands out plain
/// streams until its owner switches protections on (Protect), each a
/// mechanism of its own:
///  - same-user admission: every client that Accept takes is shown to the
///    process-wide admission policy first, by default
///    AdmitSameUserLoopbackClient. A refused client is handed back together
///    with OZMSOCK_E_REFUSED, or OZMSOCK_E_OWNER_UNKNOWN when the default
///    policy could not look up its owner, and the caller closes it;
///  - the foreign-protocol gate: an accepted stream whose first bytes are an
///    HTTP request line (GET, POST, PUT, DELETE, HEAD, OPTIONS, PATCH,
///    CONNECT or TRACE, then a space), a TLS handshake record (0x16 0x03
///    0x00..0x04) or a STUN message (type's top two bits zero, bytes 4 to 7
///    0x2112A442), at the start or after a 2-byte length as ICE over TCP
///    frames it (the cookie at bytes 6 to 9), fails that SmartReceive and
///    every later one with OZMSOCK_E_FOREIGN_PROTOCOL and hands out
///    nothing. While the bytes received are only the start of such a
///    pattern they are held back and more are received, each wait as
///    SmartReceive's (a wait that runs out gives OZMSOCK_RECEIVE_AGAIN with
///    none); a peer that closes then still gets its bytes handed out. Any
///    other start flows unchanged;
///  - the first-speaker rule: a client that has connected but sent nothing
///    holds no claim on the server. What Accept hands out is a claim: until
///    its peer has sent a byte, its SmartReceive also takes the clients that
///    connect meanwhile (admitted as Accept admits them), and the first of
///    them all to send a byte becomes the socket's connection (GetHandler
///    and GetPort then name it, and TakeClientChange tells). The others wait
///    their turn at the connector, oldest first, and its next Accept hands
///    them out before it takes a new client. At most MostWaitingNow() wait
///    (as many as the descriptor limit allows when the connector starts
///    listening); while that many do, or while the process has no
///    descriptor left for a new client, a new client is taken only in the
///    place of the waiting one silent the longest once it has been silent
///    for kSilentGraceMs, which is closed ("passed over"), and otherwise
///    stays in the system's queue. Out of descriptors, the first client
///    that could not be taken is reported (kOutOfDescriptors), once until
///    a client is taken again with no one giving way, and the listening
///    socket is looked at again once a waiting client goes, or every
///    tenth of a second, never in a busy loop. A client that has sent a
///    byte is never passed over, nor is the client the stream itself holds.
///    A silent peer that closes gives way to a waiting client; with none
///    left, the result is as for any peer that closes.
///
///    The kernel is not asked to hold silent connections back (as Linux's
///    TCP_DEFER_ACCEPT would): a client's check of the server's owner runs
///    before it sends a byte, and would find the server's end not yet a
///    socket of the server's user.
///
/// Integer results as in OZMSockets.h.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_CONNECTOR_H
#define OZM_SOCKET_CONNECTOR_H

#include <cstddef>
#include <cstdint>

#include "OZMSockets.h"

namespace ozm_net {
class WaitingRoom;
}
#include "OZMTypes.h"

class OZM_PLATFORM_API OZMSocketConnector {
 public:
  /// Decides whether the client on the connected descriptor `client`, just
  /// accepted, may talk to the host.
  typedef bool (*AdmissionPolicy)(std::int32_t client);

  /// The protections a connector can switch on (see above); none is on
  /// until Protect switches it on.
  enum Protection : unsigned {
    kSameUserAdmission = 1u,
    kForeignProtocolGate = 2u,
    kFirstSpeaker = 4u,
    kAllProtections = 7u,
  };

  /// What the layer did with a client that the host never gets to serve.
  enum class ConnectionEvent {
    kRefused,           // the admission policy refused it (another user's)
    kForeignProtocol,   // it spoke HTTP, TLS or STUN
    kPassedOver,        // it sent nothing while too many others waited
    kOwnerUnknown,      // the admission check could not look up its owner
    kOutOfDescriptors,  // none could be taken: no descriptor left (port 0)
    kGoneBeforeCheck,   // the admission check found its end closed or reset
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
  /// With the first-speaker rule on, the system's "no memory" error when it
  /// cannot be set up, and nothing is left open.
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

  /// Whether the listening socket is readable now: a connection waits in
  /// the system's queue, or the socket has failed. Never waits, stores no
  /// error; false while not listening. (Clients that wait their turn under
  /// the first-speaker rule have left that queue.)
  bool IsListenerReadable() const;

  /// Waits for the next client (under the first-speaker rule, a waiting
  /// client first), with no time limit. 0 with `*client` set to
  /// a new connected socket, which the caller owns; OZMSOCK_E_REFUSED or
  /// OZMSOCK_E_OWNER_UNKNOWN with `*client` set when the admission policy
  /// refused it (the caller closes
  /// and deletes it); another failure with `*client` left null, among them
  /// OZMSOCK_E_INTERRUPTED and OZMSOCK_E_WAIT_LIMIT when the wait control
  /// ended the wait (the connector keeps listening, and its waiting clients).
  int Accept(OZMSockets** client);

  /// Switches on the `protections` (of Protection) as well as those on
  /// already, before or after Declare. 0; the system's "no memory" error
  /// when the first-speaker rule cannot be set up on a listening connector,
  /// which then goes on without it (a connector that is not listening yet
  /// sets it up in Declare, which fails the same way).
  int Protect(unsigned protections);

  /// Attaches `control` (null: none) to Accept's later waits and to every
  /// socket that Accept hands out from then on (OZMWaitControl.h); the
  /// control must outlive the connector and those sockets.
  void SetWaitControl(OZMWaitControl* control);

  /// The most clients that ever wait their turn at one connector under the
  /// first-speaker rule, whatever the descriptor limit (MostWaitingNow).
  /// Clients that connect before they speak are taken up to that number
  /// instead of being left in the system's queue, so that silent
  /// connections, however many, leave a client that speaks a place.
  static constexpr std::size_t kMostWaiting = 1000;
  /// How many clients may wait at a connector that starts listening now: a
  /// quarter of the descriptors the process may hold (of 1024 where the
  /// system sets no such limit), the rest left to its files and other
  /// sockets; at least 1, at most kMostWaiting.
  static std::size_t MostWaitingNow();
  /// How long a waiting client may stay silent before a new connection may
  /// take its place, in milliseconds, while the waiting room is full or the
  /// process is out of descriptors. The room holds hundreds of clients with
  /// the usual limits, so a client is passed over only when hundreds of
  /// others came after it; this grace keeps one that speaks a moment after
  /// it connects from being passed over by a flood of newer connections,
  /// and is short enough that the flood does not leave a client that speaks
  /// in the system's queue until its connection attempt times out.
  static constexpr std::int64_t kSilentGraceMs = 100;
  /// The shortest listen backlog of a connector under the first-speaker
  /// rule: a burst of connections waits in the system's queue while the
  /// connector takes them, instead of having their attempts dropped.
  static constexpr std::int32_t kLeastFirstSpeakerBacklog = 512;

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
  static bool AdmitSameUserLoopbackClient(std::int32_t client);

 private:
  std::uint16_t _port;
  std::int32_t _backlog;
  std::int32_t _family;
  std::int32_t _handle;
  unsigned _protections;
  // Under the first-speaker rule: the clients that wait their turn.
  ozm_net::WaitingRoom* _room;
  OZMWaitControl* _control;
};

#endif  // OZM_SOCKET_CONNECTOR_H
