//===-- OZMSockets.cpp - A connected TCP socket ---------------------------===//
//
// OZMSockets on every system, over the calls of OZMSocketSystem.h: connecting
// (IPv4 first, never to itself), sending everything, the read-ahead that
// SmartReceive copies from and ReceiveView shows in place, with its receive
// wait and the spin. The socket is non-blocking: each wait is the layer's
// one wait (OZMWait.h), which the attached control can end. What a
// connector attached (OZMStreamStart.h) decides an accepted stream's first
// bytes.
//
//===----------------------------------------------------------------------===//
#include "OZMSockets.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "OZMPeerOwner.h"
#include "OZMResolver.h"
#include "OZMSocketErrors.h"
#include "OZMSocketSystem.h"
#include "OZMSpinWait.h"
#include "OZMStreamState.h"
#include "OZMWait.h"

using ozm_net::Calls;
using ozm_net::ErrorKind;
using ozm_net::KeepLastErrorOnSuccess;
using ozm_net::StoreError;
using ozm_net::StreamAccess;
using ozm_net::StreamState;
using ozm_net::WaitFor;

namespace {

constexpr std::size_t kReadAheadSize = std::size_t{64} * 1024;

bool IsLocalhost(const char* name) {
  static const char kLocalhost[] = "localhost";
  for (std::size_t i = 0; i < sizeof kLocalhost; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kLocalhost[i]) return false;
  }
  return true;
}

// Waits on `handle` alone for `direction`, without a time-out of its own,
// through the signals that break the wait: 0, or the error that ended it.
int WaitAlone(OZMWaitControl* control, ozm_net::Handle handle, WaitFor direction) {
  for (;;) {
    std::size_t ready = 0;
    const int result = ozm_net::Wait(control, &handle, 1, direction, -1, &ready);
    if (result == 0 || Calls().kindOf(result) != ErrorKind::kInterrupted) return result;
  }
}

// One connection attempt to `remote`: the connected handle, or kNoHandle
// with `*error` set.
ozm_net::Handle ConnectOne(const ozm_net::Endpoint& remote, ozm_net::Family family,
                           OZMWaitControl* control, int* error) {
  const ozm_net::SocketCalls& calls = Calls();
  ozm_net::Handle handle = ozm_net::kNoHandle;
  int result = calls.open(family, &handle);
  if (result != 0) {
    *error = result;
    return ozm_net::kNoHandle;
  }
  result = calls.connect(handle, remote);
  if (result != 0) {
    // The connect goes on: it has an outcome once the socket is writable.
    const ErrorKind kind = calls.kindOf(result);
    if (kind == ErrorKind::kWouldBlock || kind == ErrorKind::kInterrupted) {
      result = WaitAlone(control, handle, WaitFor::kWrite);
      if (result == 0) result = calls.finishConnect(handle);
    }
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
// came first, otherwise the stored error (OZMSOCK_E_INTERRUPTED and
// OZMSOCK_E_WAIT_LIMIT from `control`). Before the wait the socket is
// polled for the spin budget of `*spin`, whose record of recent waits is
// brought up to date.
int ReceiveSome(ozm_net::Handle handle, char* into, std::size_t size, std::int32_t waitSeconds,
                OZMWaitControl* control, ozm_net::SpinRecord* spin, std::size_t* got) {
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
    std::size_t ready = 0;
    const std::int32_t waitMs = waitSeconds > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(
                                                      std::int64_t{waitSeconds} * 1000, INT32_MAX))
                                                : -1;
    result = ozm_net::Wait(control, &handle, 1, WaitFor::kRead, waitMs, &ready);
    if (result == 0) result = calls.receiveNow(handle, into, size, got);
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
    : _handle(handle < 0 ? -1 : handle), _connector(connector) {
  new (_state) StreamState();
  if (_handle >= 0) {
    KeepLastErrorOnSuccess keep;
    // Every wait is the layer's own: a socket left blocking (the switch
    // failed) could only block in a send.
    (void)Calls().setNonBlocking(_handle);
  }
}

OZMSockets::~OZMSockets() {
  KeepLastErrorOnSuccess keep;
  StreamAccess::Of(*this).~StreamState();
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
    handle = ConnectOne(ozm_net::IPv4Endpoint(0x7F000001u, port), ozm_net::Family::kIPv4,
                        StreamAccess::Of(*this).control, &error);
    if (ozm_net::EndedByControl(error)) return StoreError(error);
  }
  if (handle == ozm_net::kNoHandle) {
    // More addresses than one name has in practice.
    constexpr std::size_t kMostAddresses = 16;
    ozm_net::Endpoint addresses[kMostAddresses];
    ozm_net::Family families[kMostAddresses];
    std::size_t count = 0;
    if (ozm_net::Resolve(hostName, addresses, families, kMostAddresses, &count) != 0 ||
        count == 0) {
      return StoreError(OZMSOCK_E_NO_ADDRESS);
    }
    // IPv4 first: where a name also gives ::1, a refused attempt there can
    // cost as much as a second, and the peers of this layer listen on IPv4.
    // An attempt that the control ended ends them all.
    for (int pass = 0; pass < 2 && handle == ozm_net::kNoHandle; ++pass) {
      for (std::size_t i = 0; i < count && handle == ozm_net::kNoHandle; ++i) {
        if ((families[i] == ozm_net::Family::kIPv4) != (pass == 0)) continue;
        addresses[i].port = port;
        handle = ConnectOne(addresses[i], families[i], StreamAccess::Of(*this).control, &error);
        if (ozm_net::EndedByControl(error)) return StoreError(error);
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
      ConnectOne(ozm_net::IPv4Endpoint(0x7F000001u, port), ozm_net::Family::kIPv4,
                 StreamAccess::Of(*this).control, &error);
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
  StreamState& state = StreamAccess::Of(*this);
  _handle = handle;
  state.spin = ozm_net::SpinRecord();
  state.start.reset();  // a client end: the server is not checked
  state.refusal = 0;
  state.clientChanged = false;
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
  std::uint32_t sent = 0;
  return BasicSend(data, length, &sent);
}

int OZMSockets::BasicSend(const char* data, std::uint32_t length, std::uint32_t* sentOut) {
  KeepLastErrorOnSuccess keep;
  std::uint32_t ignored = 0;
  std::uint32_t& reported = sentOut != nullptr ? *sentOut : ignored;
  reported = 0;
  if (_handle < 0) return StoreError(OZMSOCK_E_NOT_OPEN);
  if (length == 0) return 0;
  if (data == nullptr) return StoreError(OZMSOCK_E_INVALID);
  const ozm_net::SocketCalls& calls = Calls();
  std::size_t sent = 0;
  while (sent < length) {
    std::size_t n = 0;
    int result = calls.send(_handle, data + sent, length - sent, &n);
    if (result != 0) {
      const ErrorKind kind = calls.kindOf(result);
      if (kind == ErrorKind::kWouldBlock) {
        result = WaitAlone(StreamAccess::Of(*this).control, _handle, WaitFor::kWrite);
      }
      if (result == 0 || kind == ErrorKind::kInterrupted) continue;
      return StoreError(result);
    }
    sent += n;
    reported = static_cast<std::uint32_t>(sent);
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
  StreamState& state = StreamAccess::Of(*this);
  if (state.refusal != 0) return StoreError(state.refusal);
  if (size == 0) return 0;
  if (state.readBegin == state.readEnd || state.start) {
    // Only the system calls of a refill can change the last error: bytes the
    // read-ahead holds already are shown without any.
    KeepLastErrorOnSuccess keep;
    const int result = FillReadAhead(waitSeconds);
    if (result != 0) return result;
  }
  *bytes = state.readAhead.get() + state.readBegin;
  *available =
      static_cast<std::uint32_t>(std::min<std::size_t>(size, state.readEnd - state.readBegin));
  return 0;
}

void OZMSockets::ConsumeView(std::uint32_t count) {
  StreamState& state = StreamAccess::Of(*this);
  state.readBegin += std::min<std::size_t>(count, state.readEnd - state.readBegin);
}

int OZMSockets::FillReadAhead(std::int32_t waitSeconds) {
  StreamState& state = StreamAccess::Of(*this);
  // While an accepted stream's start is undecided its bytes stay in the
  // buffer and later ones are appended to them.
  while (state.readBegin == state.readEnd || state.start) {
    if (state.readBegin == state.readEnd) state.readBegin = state.readEnd = 0;
    if (!state.readAhead) {
      state.readAhead.reset(new (std::nothrow) char[kReadAheadSize]);
      if (!state.readAhead) return StoreError(Calls().noMemory);
    }
    char* const into = state.readAhead.get() + state.readEnd;
    const std::size_t room = kReadAheadSize - state.readEnd;
    std::size_t n = 0;
    int result;
    if (state.start && state.readEnd == 0 && state.start->WaitsForFirstSpeaker()) {
      const std::int32_t before = _handle;
      result = state.start->ReceiveFirst(&_handle, into, room, waitSeconds, state.control, &n);
      if (_handle != before) state.clientChanged = true;
    } else {
      result = ReceiveSome(_handle, into, room, waitSeconds, state.control, &state.spin, &n);
    }
    if (result != 0) return result;
    if (n == 0) {
      if (state.readBegin == state.readEnd) return StoreError(OZMSOCK_E_PEER_CLOSED);
      state.start.reset();  // closed on a pattern's start: hand it out
      break;
    }
    state.readEnd += n;
    if (state.start) {
      const ozm_net::StreamStartKind kind =
          state.start->Judge(state.readAhead.get(), state.readEnd, _handle);
      if (kind == ozm_net::StreamStartKind::kForeign) {
        state.start.reset();
        state.refusal = OZMSOCK_E_FOREIGN_PROTOCOL;
        state.readBegin = state.readEnd = 0;
        return StoreError(OZMSOCK_E_FOREIGN_PROTOCOL);
      }
      if (kind == ozm_net::StreamStartKind::kOwn) state.start.reset();
    }
  }
  return 0;
}

int OZMSockets::Close() {
  KeepLastErrorOnSuccess keep;
  if (_handle < 0) return StoreError(OZMSOCK_E_NOT_OPEN);
  StreamState& state = StreamAccess::Of(*this);
  state.start.reset();
  Calls().close(_handle);  // never repeated: the descriptor is released even when interrupted
  _handle = -1;
  state.readBegin = state.readEnd = 0;
  return 0;
}

void OZMSockets::SetWaitControl(OZMWaitControl* control) {
  StreamAccess::Of(*this).control = control;
}

bool OZMSockets::TakeClientChange() {
  StreamState& state = StreamAccess::Of(*this);
  const bool changed = state.clientChanged;
  state.clientChanged = false;
  return changed;
}

std::size_t OZMDescribeSockAddrIn(const OZMSockAddrIn& address, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::uint8_t bytes[4];
  std::memcpy(bytes, &address.sin_addr, sizeof bytes);  // network order: the first part first
  char text[16];
  const int length =
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  if (length < 0 || static_cast<std::size_t>(length) >= size) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, text, static_cast<std::size_t>(length) + 1);
  return static_cast<std::size_t>(length);
}

std::uint16_t OZMSockAddrInPort(const OZMSockAddrIn& address) {
  std::uint8_t bytes[2];
  std::memcpy(bytes, &address.sin_port, sizeof bytes);  // network order: the high byte first
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}
