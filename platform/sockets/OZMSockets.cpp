//===-- OZMSockets.cpp - A connected TCP socket ---------------------------===//
//
// OZMSockets on every system, over the calls of OZMSocketSystem.h: connecting
// (IPv4 first, never to itself), sending everything, the read-ahead that
// SmartReceive copies from and ReceiveView shows in place, and the look at an
// accepted stream's first bytes.
//
//===----------------------------------------------------------------------===//
#include "OZMSockets.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "OZMForeignProtocol.h"
#include "OZMSocketConnector.h"
#include "OZMSocketSystem.h"
#include "OZMSpinWait.h"

using ozm_net::Calls;
using ozm_net::ErrorKind;
using ozm_net::KeepLastErrorOnSuccess;
using ozm_net::StoreError;

namespace {

constexpr std::size_t kReadAheadSize = 64 * 1024;

bool IsLocalhost(const char* name) {
  static const char kLocalhost[] = "localhost";
  for (std::size_t i = 0; i < sizeof kLocalhost; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kLocalhost[i]) return false;
  }
  return true;
}

// One connection attempt to `remote`: the connected handle, or kNoHandle
// with `*error` set.
ozm_net::Handle ConnectOne(const ozm_net::Endpoint& remote, ozm_net::Family family, int* error) {
  const ozm_net::SocketCalls& calls = Calls();
  ozm_net::Handle handle = ozm_net::kNoHandle;
  int result = calls.open(family, &handle);
  if (result != 0) {
    *error = result;
    return ozm_net::kNoHandle;
  }
  result = calls.connect(handle, remote);
  if (result != 0 && calls.kindOf(result) == ErrorKind::kInterrupted) {
    result = calls.finishConnect(handle);
  }
  if (result == 0) {
    // Connecting to a port in the ephemeral range where nothing listens can
    // end in a simultaneous open with the socket itself.
    ozm_net::Endpoint local{};
    ozm_net::Endpoint peer{};
    ozm_net::Family ignored;
    result = calls.localName(handle, &local, &ignored);
    if (result == 0) result = calls.peerName(handle, &peer, &ignored);
    if (result == 0 && local == peer) result = OZMSOCK_E_SELF_CONNECTED;
  }
  if (result != 0) {
    calls.close(handle);
    *error = result;
    return ozm_net::kNoHandle;
  }
  (void)calls.setNoDelay(handle);  // a failure only costs latency
  return handle;
}

// One wait and receive into `into`: 0 with the bytes in `*got` (none: the
// peer has closed), OZMSOCK_RECEIVE_AGAIN when the wait ran out or a signal
// came first, otherwise the stored error. Before the blocking wait the
// socket is polled for the spin budget of `*spin`, whose record of recent
// waits is brought up to date.
int ReceiveSome(ozm_net::Handle handle, char* into, std::size_t size, std::int32_t waitSeconds,
                std::int32_t* waitState, ozm_net::SpinRecord* spin, std::size_t* got) {
  using Clock = std::chrono::steady_clock;
  const ozm_net::SocketCalls& calls = Calls();
  *got = 0;
  const std::int64_t ceiling = ozm_net::SpinCeilingNs();
  const std::int64_t budget = ozm_net::NextSpinBudgetNs(spin, ceiling);
  const Clock::time_point start = ceiling > 0 ? Clock::now() : Clock::time_point();
  auto elapsed = [&start] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  };

  bool received = false;
  int result = 0;
  if (budget > 0) {
    do {
      result = calls.receiveNow(handle, into, size, got);
      received = result == 0 || calls.kindOf(result) != ErrorKind::kWouldBlock;
    } while (!received && elapsed() < budget);
  }
  if (!received) {
    result = calls.waitForBytes(handle, waitSeconds, waitState);
    if (result == 0) result = calls.receive(handle, into, size, got);
  }
  // A wait that ran out, or failed, counts as long.
  if (ceiling > 0) ozm_net::RecordWait(spin, result == 0 ? elapsed() : ceiling + 1, ceiling);

  if (result == 0) return 0;
  const ErrorKind kind = calls.kindOf(result);
  if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) {
    return OZMSOCK_RECEIVE_AGAIN;
  }
  return StoreError(result);
}

}  // namespace

OZMSockets::OZMSockets(std::int32_t handle, OZMSocketConnector* connector)
    : _handle(handle < 0 ? -1 : handle),
      _connector(connector),
      _listener(nullptr),
      _silentSinceNs(connector != nullptr ? ozm_net::SteadyNowNs() : 0),
      _waiting(),
      _waitingCount(0),
      _waitSeconds(-1),
      _readAhead(),
      _readBegin(0),
      _readEnd(0),
      _streamStart(connector != nullptr ? StreamStart::kChecking : StreamStart::kOwnProtocol) {}

OZMSockets::~OZMSockets() {
  KeepLastErrorOnSuccess keep;
  ParkWaiting();
  ozm_net::Release(_listener);
  if (_handle >= 0) Calls().close(_handle);
}

int OZMSockets::Connect(std::uint16_t port, const char* hostName) {
  KeepLastErrorOnSuccess keep;
  if (hostName == nullptr) return StoreError(OZMSOCK_E_INVALID);
  if (_handle >= 0) Close();

  int error = OZMSOCK_E_NO_ADDRESS;
  ozm_net::Handle handle = ozm_net::kNoHandle;
  // "localhost" names the loopback interface, and 127.0.0.1 is where the
  // servers of this layer listen: it is tried before asking the resolver,
  // which reads several files on every call and costs about as much as the
  // connection itself. The resolver's addresses follow only when that fails.
  if (IsLocalhost(hostName)) {
    handle = ConnectOne(ozm_net::IPv4Endpoint(0x7F000001u, port), ozm_net::Family::kIPv4, &error);
  }
  if (handle == ozm_net::kNoHandle) {
    // More addresses than one name has in practice.
    constexpr std::size_t kMostAddresses = 16;
    ozm_net::Endpoint addresses[kMostAddresses];
    ozm_net::Family families[kMostAddresses];
    std::size_t count = 0;
    if (Calls().resolve(hostName, addresses, families, kMostAddresses, &count) != 0 || count == 0) {
      return StoreError(OZMSOCK_E_NO_ADDRESS);
    }
    // IPv4 first: where a name also gives ::1, a refused attempt there can
    // cost as much as a second, and the peers of this layer listen on IPv4.
    for (int pass = 0; pass < 2 && handle == ozm_net::kNoHandle; ++pass) {
      for (std::size_t i = 0; i < count && handle == ozm_net::kNoHandle; ++i) {
        if ((families[i] == ozm_net::Family::kIPv4) != (pass == 0)) continue;
        addresses[i].port = port;
        handle = ConnectOne(addresses[i], families[i], &error);
      }
    }
  }

  if (handle == ozm_net::kNoHandle) return StoreError(error);
  AdoptConnected(handle);
  return 0;
}

int OZMSockets::ConnectToLocalServer(std::uint16_t port) {
  KeepLastErrorOnSuccess keep;
  if (_handle >= 0) Close();
  int error = 0;
  const ozm_net::Handle handle =
      ConnectOne(ozm_net::IPv4Endpoint(0x7F000001u, port), ozm_net::Family::kIPv4, &error);
  if (handle == ozm_net::kNoHandle) return StoreError(error);
  const int refusal = ozm_net::CheckOwnLoopbackPeer(handle, ozm_net::PeerRole::kServer);
  if (refusal != 0) {
    Calls().close(handle);
    return StoreError(refusal);
  }
  AdoptConnected(handle);
  return 0;
}

void OZMSockets::AdoptConnected(std::int32_t handle) {
  _handle = handle;
  _waitSeconds = -1;
  _spin = OZMSpinRecord();
  _streamStart = StreamStart::kOwnProtocol;  // a client end: the server is not checked
}

std::uint16_t OZMSockets::GetPort() const {
  KeepLastErrorOnSuccess keep;
  if (_handle < 0) return 0;
  ozm_net::Endpoint peer{};
  ozm_net::Family family;
  const int result = Calls().peerName(_handle, &peer, &family);
  if (result == ozm_net::kNotInternet) return 0;
  if (result != 0) {
    StoreError(result);
    return 0;
  }
  return peer.port;
}

bool OZMSockets::GetPeerAddress(OZMSockAddrIn& address) const {
  KeepLastErrorOnSuccess keep;
  std::memset(&address, 0, sizeof address);
  if (_handle < 0) return false;
  ozm_net::Endpoint peer{};
  ozm_net::Family family;
  const int result = Calls().peerName(_handle, &peer, &family);
  if (result == ozm_net::kNotInternet) return false;
  if (result != 0) {
    StoreError(result);
    return false;
  }
  // An IPv4 peer, or one that reached an IPv6 socket at a v4-mapped address.
  if (!ozm_net::IsIPv4(peer)) return false;
  constexpr std::uint16_t kAfInet = 2;  // AF_INET on every system
  address.sin_family = kAfInet;
  const std::uint8_t port[2] = {static_cast<std::uint8_t>(peer.port >> 8),
                                static_cast<std::uint8_t>(peer.port & 0xFF)};
  std::memcpy(&address.sin_port, port, 2);  // network order
  std::memcpy(&address.sin_addr, &peer.address[12], 4);
  return true;
}

int OZMSockets::BasicSend(const char* data, std::uint32_t length) {
  KeepLastErrorOnSuccess keep;
  if (_handle < 0) return StoreError(OZMSOCK_E_NOT_OPEN);
  if (length == 0) return 0;
  if (data == nullptr) return StoreError(OZMSOCK_E_INVALID);
  const ozm_net::SocketCalls& calls = Calls();
  std::size_t sent = 0;
  while (sent < length) {
    std::size_t n = 0;
    const int result = calls.send(_handle, data + sent, length - sent, &n);
    if (result != 0) {
      if (calls.kindOf(result) == ErrorKind::kInterrupted) continue;
      return StoreError(result);
    }
    sent += n;
  }
  return 0;
}

int OZMSockets::SmartReceive(char* buffer, std::uint32_t size, std::int32_t waitSeconds,
                             std::uint32_t* received, std::int32_t flags) {
  if (received == nullptr) return StoreError(OZMSOCK_E_INVALID);
  *received = 0;
  if ((buffer == nullptr && size > 0) || flags != 0) return StoreError(OZMSOCK_E_INVALID);
  const char* bytes = nullptr;
  std::uint32_t count = 0;
  const int result = ReceiveView(size, waitSeconds, &bytes, &count);
  if (result != 0) return result;
  if (count != 0) std::memcpy(buffer, bytes, count);
  ConsumeView(count);
  *received = count;
  return 0;
}

int OZMSockets::ReceiveView(std::uint32_t size, std::int32_t waitSeconds, const char** bytes,
                            std::uint32_t* available) {
  if (bytes == nullptr || available == nullptr) return StoreError(OZMSOCK_E_INVALID);
  *bytes = nullptr;
  *available = 0;
  if (_handle < 0) return StoreError(OZMSOCK_E_NOT_OPEN);
  if (_streamStart == StreamStart::kForeign) return StoreError(OZMSOCK_E_FOREIGN_PROTOCOL);
  if (size == 0) return 0;
  if (_readBegin == _readEnd || _streamStart == StreamStart::kChecking) {
    // Only the system calls of a refill can change the last error: bytes the
    // read-ahead holds already are shown without any.
    KeepLastErrorOnSuccess keep;
    const int result = FillReadAhead(waitSeconds);
    if (result != 0) return result;
  }
  *bytes = _readAhead.get() + _readBegin;
  *available = static_cast<std::uint32_t>(std::min<std::size_t>(size, _readEnd - _readBegin));
  return 0;
}

void OZMSockets::ConsumeView(std::uint32_t count) {
  _readBegin += std::min<std::size_t>(count, _readEnd - _readBegin);
}

int OZMSockets::FillReadAhead(std::int32_t waitSeconds) {
  // While an accepted stream's start is undecided its bytes stay in the
  // buffer and later ones are appended to them.
  while (_readBegin == _readEnd || _streamStart == StreamStart::kChecking) {
    if (_readBegin == _readEnd) _readBegin = _readEnd = 0;
    if (!_readAhead) {
      _readAhead.reset(new (std::nothrow) char[kReadAheadSize]);
      if (!_readAhead) return StoreError(Calls().noMemory);
    }
    std::size_t n = 0;
    const bool silent =
        _streamStart == StreamStart::kChecking && _readEnd == 0 && _listener != nullptr;
    const int result =
        silent ? ReceiveFirstBytes(waitSeconds, &n)
               : ReceiveSome(_handle, _readAhead.get() + _readEnd, kReadAheadSize - _readEnd,
                             waitSeconds, &_waitSeconds, &_spin, &n);
    if (result != 0) return result;
    if (n == 0) {
      if (_readBegin == _readEnd) return StoreError(OZMSOCK_E_PEER_CLOSED);
      _streamStart = StreamStart::kOwnProtocol;  // closed on a pattern's start: hand it out
      break;
    }
    _readEnd += n;
    if (_streamStart == StreamStart::kChecking) {
      const ozm_platform::StreamStartKind kind =
          ozm_platform::ClassifyStreamStart(_readAhead.get(), _readEnd);
      if (kind == ozm_platform::StreamStartKind::kForeign) {
        ozm_net::ReportConnection(
            static_cast<int>(OZMSocketConnector::ConnectionEvent::kForeignProtocol), _handle);
        _streamStart = StreamStart::kForeign;
        _readBegin = _readEnd = 0;
        return StoreError(OZMSOCK_E_FOREIGN_PROTOCOL);
      }
      if (kind == ozm_platform::StreamStartKind::kOwn) _streamStart = StreamStart::kOwnProtocol;
    }
  }
  return 0;
}

int OZMSockets::ReceiveFirstBytes(std::int32_t waitSeconds, std::size_t* got) {
  constexpr std::int64_t kNsPerMs = 1000 * 1000;
  constexpr std::int64_t kGraceNs = kSilentGraceMs * kNsPerMs;
  const ozm_net::SocketCalls& calls = Calls();
  *got = 0;
  const std::int64_t deadline =
      ozm_net::SteadyNowNs() + static_cast<std::int64_t>(waitSeconds) * 1000 * kNsPerMs;
  bool listening = true;
  // The clients that wait their turn at the connector are watched too.
  OZMWaitingClient parked;
  while (_waitingCount < kMostWaiting && ozm_net::TakeWaitingClient(_listener, &parked)) {
    _waiting[_waitingCount++] = parked;
  }
  for (;;) {
    ozm_net::Handle handles[ozm_net::kMostWaitHandles];
    std::size_t count = 0;
    handles[count++] = _handle;
    for (std::size_t i = 0; i < _waitingCount; ++i) handles[count++] = _waiting[i].handle;
    const ozm_net::Handle listener = _listener->handle.load();
    listening = listening && listener >= 0;  // the connector may have closed since

    // A new client is taken while there is room for it, or in the place of
    // one silent for the grace time; otherwise it stays in the system's
    // queue, and the queue is looked at again when the oldest waiting
    // client's grace time runs out.
    const std::int64_t now = ozm_net::SteadyNowNs();
    const std::size_t oldest = OldestWaiting();
    std::size_t stale = _waitingCount;
    std::int64_t graceLeftNs = kGraceNs;
    if (oldest < _waitingCount) {
      graceLeftNs = _waiting[oldest].silentSinceNs + kGraceNs - now;
      if (graceLeftNs <= 0) stale = oldest;
    }
    const bool taking = listening && (stale < _waitingCount || ozm_net::HasWaitingRoom(_listener));
    if (taking) handles[count++] = listener;

    std::int64_t waitNs = -1;  // no limit
    if (waitSeconds > 0) {
      waitNs = deadline - now;
      if (waitNs <= 0) return OZMSOCK_RECEIVE_AGAIN;
    }
    const bool lookAgain = listening && !taking && (waitNs < 0 || graceLeftNs < waitNs);
    if (lookAgain) waitNs = graceLeftNs;
    const std::int32_t waitMs = waitNs < 0 ? -1
                                           : static_cast<std::int32_t>(std::min<std::int64_t>(
                                                 (waitNs + kNsPerMs - 1) / kNsPerMs, INT32_MAX));

    std::size_t ready = 0;
    int result = calls.waitAny(handles, count, waitMs, &ready);
    if (result != 0) {
      const ErrorKind kind = calls.kindOf(result);
      if (kind == ErrorKind::kWouldBlock && lookAgain) continue;
      if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) {
        return OZMSOCK_RECEIVE_AGAIN;
      }
      return StoreError(result);
    }
    if (taking && ready == count - 1) {
      AcceptWaitingClient(stale, &listening);
      continue;
    }

    std::size_t n = 0;
    result = calls.receive(handles[ready], _readAhead.get(), kReadAheadSize, &n);
    if (result == 0 && n > 0) {
      // The first to speak is served; the others wait their turn.
      if (ready > 0) {
        OZMWaitingClient& speaker = _waiting[ready - 1];
        const OZMWaitingClient own{_handle, _silentSinceNs};
        _handle = speaker.handle;
        _silentSinceNs = speaker.silentSinceNs;
        speaker = own;
        _waitSeconds = -1;
      }
      ParkWaiting();
      *got = n;
      return 0;
    }
    if (result != 0) {
      const ErrorKind kind = calls.kindOf(result);
      if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) continue;
    }
    // Closed or broken before a byte came: a client still waiting, or one
    // already queued at the connector, takes its place; without one, the
    // outcome is this socket's.
    if (ready == 0 && _waitingCount == 0 && listening) {
      const ozm_net::Handle queue = _listener->handle.load();
      std::size_t queued = 0;
      if (queue >= 0 && calls.waitAny(&queue, 1, 0, &queued) == 0) {
        AcceptWaitingClient(_waitingCount, &listening);
      }
    }
    if (ready > 0) {
      calls.close(ozm_net::RemoveWaitingAt(_waiting, &_waitingCount, ready - 1).handle);
      ozm_net::ReleaseWaitingRoom(_listener);
    } else if (_waitingCount > 0) {
      calls.close(_handle);
      const OZMWaitingClient next = ozm_net::RemoveWaitingAt(_waiting, &_waitingCount, 0);
      ozm_net::ReleaseWaitingRoom(_listener);
      _handle = next.handle;
      _silentSinceNs = next.silentSinceNs;
      _waitSeconds = -1;
    } else {
      return result == 0 ? 0 : StoreError(result);
    }
  }
}

std::size_t OZMSockets::OldestWaiting() const {
  std::size_t oldest = _waitingCount;
  for (std::size_t i = 0; i < _waitingCount; ++i) {
    if (oldest == _waitingCount || _waiting[i].silentSinceNs < _waiting[oldest].silentSinceNs) {
      oldest = i;
    }
  }
  return oldest;
}

void OZMSockets::AcceptWaitingClient(std::size_t stale, bool* listening) {
  // Room for one more, or else the place of the client at `stale`, silent
  // for the grace time, which is passed over.
  if (!ozm_net::ReserveWaitingRoom(_listener)) {
    if (stale >= _waitingCount) return;  // another socket's wait took the room meanwhile
    const OZMWaitingClient passed = ozm_net::RemoveWaitingAt(_waiting, &_waitingCount, stale);
    ozm_net::ReportConnection(static_cast<int>(OZMSocketConnector::ConnectionEvent::kPassedOver),
                              passed.handle);
    Calls().close(passed.handle);
  }
  OZMSockets* next = nullptr;
  const int result = ozm_net::AcceptClient(_listener->handle.load(), _connector, &next);
  if (result == 0) {
    _waiting[_waitingCount++] = OZMWaitingClient{next->_handle, next->_silentSinceNs};
    next->_handle = -1;
  } else {
    ozm_net::ReleaseWaitingRoom(_listener);
    // The connector fails without a client: stop asking it.
    if (next == nullptr) *listening = false;
  }
  delete next;  // a refused client is closed with it
}

void OZMSockets::ParkWaiting() {
  for (std::size_t i = 0; i < _waitingCount; ++i) {
    if (_listener != nullptr) {
      ozm_net::ParkWaitingClient(_listener, _waiting[i]);
    } else {
      Calls().close(_waiting[i].handle);
    }
  }
  _waitingCount = 0;
}

int OZMSockets::Close() {
  KeepLastErrorOnSuccess keep;
  if (_handle < 0) return StoreError(OZMSOCK_E_NOT_OPEN);
  ParkWaiting();
  Calls().close(_handle);  // never repeated: the descriptor is released even when interrupted
  _handle = -1;
  _waitSeconds = -1;
  _readBegin = _readEnd = 0;
  return 0;
}
