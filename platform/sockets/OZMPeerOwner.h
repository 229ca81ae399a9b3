//===-- OZMPeerOwner.h - Whose socket the far end of a connection is -*- C++ -*-===//
///
/// \file
/// The owner verdict: what the rows of the system's connection tables, and
/// the outcome of reading them, say about who holds the peer's socket
/// (OwnerSearch, written once for every system: each backend only turns its
/// tables into rows), and the same-user check built on it
/// (OZMPeerOwner.cpp). Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_PEER_OWNER_H
#define OZM_PEER_OWNER_H

#include <cstdint>

#include "OZMEndpoint.h"

namespace ozm_net {

/// What one row of the system's connection tables says about the owner of
/// one TCP socket.
enum class Owner {
  kNamed,    // `id` names the owner (a user ID, or a process ID on Windows)
  kNobody,   // no process holds the socket any more (closed, closing)
  kUnnamed,  // the socket is held, but the system names no owner
};

struct OwnerRow {
  Endpoint local;
  Endpoint remote;
  Owner owner;
  std::uint64_t id;
};

/// Which end of the connection the peer is.
enum class PeerRole {
  kClient,  // we accepted the connection: the peer is a client
  kServer,  // we connected: the peer is a server, whose listening socket
            // owns the connection until the server has accepted it
};

/// What a lookup in the system's tables gives besides its rows: 0 when the
/// tables were read (the rows fed, however few), kNoOwnerTables where the
/// system cannot tell owners at all (no tables to read, or tables that name
/// no owners), or the system's error number when the lookup could not be
/// made (no descriptor, no memory, a failed read).
constexpr int kNoOwnerTables = -1001;

/// Collects what the tables show of the two ends of the connection from
/// `local` (our socket) to `peer`, row by row, and gives the verdict.
class OwnerSearch {
 public:
  enum class Verdict {
    kSameUser,      // the peer's socket is held by the user we run as
    kNotSameUser,   // another user's
    kGone,          // nobody's: closed or reset before the check
    kCannotTell,    // the system names no owners: the loopback address decides
    kNotShown,      // the tables were read but show neither end of the connection
    kLookupFailed,  // the lookup could not be made
  };

  OwnerSearch(const Endpoint& local, const Endpoint& peer, PeerRole role = PeerRole::kClient)
      : _local(local), _peer(peer), _role(role) {}

  /// Takes one row into account, however it was learnt.
  void Note(const OwnerRow& row) {
    if (row.local == _local && row.remote == _peer) _ownEndListed = true;
    if (row.local == _peer && row.remote == _local && !_peerListed) {
      _peerListed = true;
      _peerRow = row;
    }
    if (_role == PeerRole::kServer && !_listenerListed && row.local == _peer &&
        IsWildcard(row.remote)) {
      _listenerListed = true;
      _listenerRow = row;
    }
  }

  /// Takes the outcome of the lookup: 0, kNoOwnerTables or an error number.
  void NoteLookup(int outcome) { _lookup = outcome; }

  /// Whether a server's listening socket is still wanted: its connection has
  /// been seen without an owner (not yet accepted), or not at all.
  bool WantsListener() const {
    return _role == PeerRole::kServer && !_listenerListed &&
           !(_peerListed && _peerRow.owner == Owner::kNamed);
  }

  /// True once nothing further can change the verdict: the peer's row is in
  /// (with the listener a server may need), or, for a server, our end and
  /// the listener are in while the server's end of the connection is not
  /// made yet (its accept queue was full when our connection came).
  bool Done() const {
    return (_peerListed && !WantsListener()) ||
           (_role == PeerRole::kServer && _ownEndListed && _listenerListed &&
            _listenerRow.owner == Owner::kNamed);
  }

  /// The verdict, with `isThisUser` telling whether an owner's id is the
  /// user we run as:
  ///  - the lookup could not be made: kLookupFailed; the system cannot tell
  ///    owners at all: kCannotTell;
  ///  - the peer's row names its owner: that owner is the user or not;
  ///  - the peer's row names no owner though the socket is held: the system
  ///    does not say whose it is, and the loopback address decides;
  ///  - the peer's row says nobody holds it, or a server's row is not there
  ///    yet: a server that has not accepted the connection is the owner of
  ///    the socket listening at the peer's address; otherwise the peer's
  ///    process has closed the socket, and nobody is there to read a reply
  ///    (kGone);
  ///  - only our end is listed: the peer has reset its end (its bytes may
  ///    still be waiting for us), kGone too;
  ///  - neither end is listed: kNotShown, since the tables were read while
  ///    they changed (worth another look) or do not show this connection.
  template <typename IsThisUser>
  Verdict Decide(IsThisUser isThisUser) const {
    if (_lookup == kNoOwnerTables) return Verdict::kCannotTell;
    if (_lookup != 0) return Verdict::kLookupFailed;
    const bool byListener = _listenerListed && (!_peerListed || _peerRow.owner == Owner::kNobody);
    if (!_peerListed && !byListener) {
      return _ownEndListed ? Verdict::kGone : Verdict::kNotShown;
    }
    const OwnerRow& owner = byListener ? _listenerRow : _peerRow;
    switch (owner.owner) {
      case Owner::kNamed:
        return isThisUser(owner.id) ? Verdict::kSameUser : Verdict::kNotSameUser;
      case Owner::kUnnamed:
        return Verdict::kCannotTell;
      case Owner::kNobody:
        break;
    }
    return Verdict::kGone;
  }

  /// The peer's row, once it has been seen.
  const OwnerRow& PeerRow() const { return _peerRow; }

 private:
  Endpoint _local;
  Endpoint _peer;
  PeerRole _role;
  int _lookup = 0;
  bool _ownEndListed = false;
  bool _peerListed = false;
  bool _listenerListed = false;
  OwnerRow _peerRow{};
  OwnerRow _listenerRow{};
};

/// Whether the peer of the connected socket `handle` may talk to us: 0 when
/// it is on the loopback interface and, where the system can tell, held by
/// the user we run as (for a server that has not yet accepted the
/// connection, its listening socket). OZMSOCK_E_REFUSED when it is not on
/// loopback, its address cannot be read, or it is another user's (or
/// nobody's: then `gone`, when not null, is set true, and false otherwise);
/// OZMSOCK_E_OWNER_UNKNOWN when its owner could not be looked up (our end's
/// address unknown, or the lookup failed, or the tables showed neither end,
/// each after a few short retries). Only where the system cannot tell owners
/// at all does the loopback address alone decide. Stores no error.
int CheckOwnLoopbackPeer(Handle handle, PeerRole role, bool* gone = nullptr);

}  // namespace ozm_net

#endif  // OZM_PEER_OWNER_H
