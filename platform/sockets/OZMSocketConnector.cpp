//===-- OZMSocketConnector.cpp - A listening TCP socket -------------------===//
//
// OZMSocketConnector on every system, over the calls of OZMSocketSystem.h:
// listens on an IPv4 loopback address only, and hands out the clients that
// its protections admit (OZMAdmission.h, OZMWaitingRoom.h), each with the
// stream start they attach (OZMClaim.h).
//
//===----------------------------------------------------------------------===//
#include "OZMSocketConnector.h"

#include <new>

#include "OZMAdmission.h"
#include "OZMClaim.h"
#include "OZMPeerOwner.h"
#include "OZMSocketErrors.h"
#include "OZMSocketSystem.h"
#include "OZMStreamState.h"
#include "OZMWait.h"
#include "OZMWaitingRoom.h"

using ozm_net::Calls;
using ozm_net::ErrorKind;
using ozm_net::KeepLastErrorOnSuccess;
using ozm_net::StoreError;

namespace {

// The only family a connector takes: IPv4, as the callers number it.
constexpr std::int32_t kFamilyIPv4 = 2;

// Reads a dotted quad "a.b.c.d" (four decimal numbers up to 255, no leading
// zeros, nothing else) as the address in host order.
bool ParseDottedQuad(const char* text, std::uint32_t* address) {
  std::uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return false;
    if (*text < '0' || *text > '9') return false;
    unsigned value = 0;
    int digits = 0;
    const char* first = text;
    while (*text >= '0' && *text <= '9') {
      value = value * 10 + static_cast<unsigned>(*text++ - '0');
      if (++digits > 3 || value > 255) return false;
    }
    if (digits > 1 && *first == '0') return false;
    result = (result << 8) | value;
  }
  if (*text != '\0') return false;
  *address = result;
  return true;
}

}  // namespace

OZMSocketConnector::OZMSocketConnector(std::uint16_t port, std::int32_t backlog,
                                       std::int32_t family)
    : _port(port),
      _backlog(backlog),
      _family(family),
      _handle(-1),
      _protections(0),
      _room(nullptr),
      _control(nullptr) {}

OZMSocketConnector::~OZMSocketConnector() {
  KeepLastErrorOnSuccess keep;
  if (_room != nullptr) {
    _room->Close();
    _room->Release();
  }
  if (_handle >= 0) Calls().close(_handle);
}

int OZMSocketConnector::Protect(unsigned protections) {
  KeepLastErrorOnSuccess keep;
  protections &= kAllProtections;
  if ((protections & kFirstSpeaker) != 0 && _handle >= 0 && _room == nullptr) {
    _room = ozm_net::WaitingRoom::Make(_handle, (_protections & kSameUserAdmission) != 0 ||
                                                    (protections & kSameUserAdmission) != 0);
    if (_room == nullptr) {
      _protections |= protections & ~kFirstSpeaker;
      return StoreError(Calls().noMemory);
    }
    // A longer queue where the system can change it; a failure only keeps
    // the one there is.
    if (_backlog < kLeastFirstSpeakerBacklog)
      (void)Calls().listen(_handle, kLeastFirstSpeakerBacklog);
  }
  if ((protections & kSameUserAdmission) != 0 && _room != nullptr) _room->RequireSameUser();
  _protections |= protections;
  return 0;
}

void OZMSocketConnector::SetWaitControl(OZMWaitControl* control) {
  _control = control;
}

int OZMSocketConnector::Declare(const char* address) {
  KeepLastErrorOnSuccess keep;
  if (_handle >= 0 || _family != kFamilyIPv4) return StoreError(OZMSOCK_E_INVALID);

  std::uint32_t local = 0x7F000001u;  // 127.0.0.1
  // Only a full dotted quad in 127.0.0.0/8: never another interface.
  if (address != nullptr && (!ParseDottedQuad(address, &local) || (local >> 24) != 127)) {
    return StoreError(OZMSOCK_E_INVALID);
  }

  const ozm_net::SocketCalls& calls = Calls();
  ozm_net::Handle handle = ozm_net::kNoHandle;
  int result = calls.open(ozm_net::Family::kIPv4, &handle);
  if (result != 0) return StoreError(result);
  result = calls.setListenAddressUse(handle);
  if (result == 0) result = calls.bind(handle, ozm_net::IPv4Endpoint(local, _port));
  std::int32_t backlog = _backlog < 1 ? 1 : _backlog;
  if ((_protections & kFirstSpeaker) != 0 && backlog < kLeastFirstSpeakerBacklog) {
    backlog = kLeastFirstSpeakerBacklog;
  }
  if (result == 0) result = calls.listen(handle, backlog);
  if (result != 0) {
    calls.close(handle);
    return StoreError(result);
  }
  if ((_protections & kFirstSpeaker) != 0) {
    _room = ozm_net::WaitingRoom::Make(handle, (_protections & kSameUserAdmission) != 0);
    if (_room == nullptr) {
      calls.close(handle);
      return StoreError(calls.noMemory);
    }
  }
  _handle = handle;
  return 0;
}

std::uint16_t OZMSocketConnector::GetPort() const {
  KeepLastErrorOnSuccess keep;
  if (_handle < 0) return _port;
  ozm_net::Endpoint local{};
  ozm_net::Family family;
  const int result = Calls().localName(_handle, &local, &family);
  if (result != 0) {
    StoreError(result);
    return _port;
  }
  return local.port;
}

bool OZMSocketConnector::IsListenerReadable() const {
  if (_handle < 0) return false;
  const ozm_net::Handle listener = _handle;
  std::size_t ready = 0;
  return Calls().waitAny(&listener, 1, ozm_net::kNoWake, ozm_net::WaitFor::kRead, 0, &ready,
                         nullptr) == 0;
}

int OZMSocketConnector::Accept(OZMSockets** client) {
  KeepLastErrorOnSuccess keep;
  if (client == nullptr) return StoreError(OZMSOCK_E_INVALID);
  *client = nullptr;
  if (_handle < 0) return StoreError(OZMSOCK_E_NOT_OPEN);
  // A client that connected while another was being waited for, and has
  // sent nothing since, comes first: it was admitted when it was taken.
  ozm_net::WaitingClient taken{ozm_net::kNoHandle, 0};
  int result = 0;
  const bool waited = _room != nullptr && _room->TakeOldest(&taken);
  if (!waited) {
    const ozm_net::SocketCalls& calls = Calls();
    // The wait, then the accept: a client that gave up meanwhile, or a
    // signal, sends it back to the wait.
    for (;;) {
      std::size_t ready = 0;
      const ozm_net::Handle listener = _handle;
      result = ozm_net::Wait(_control, &listener, 1, ozm_net::WaitFor::kRead, -1, &ready);
      if (result == 0) {
        result =
            ozm_net::TakeClient(_handle, (_protections & kSameUserAdmission) != 0, &taken.handle);
        if (_room != nullptr) _room->NoteAccept(taken.handle != ozm_net::kNoHandle ? 0 : result);
        if (taken.handle != ozm_net::kNoHandle) break;
      }
      const ErrorKind kind = calls.kindOf(result);
      if (kind != ErrorKind::kWouldBlock && kind != ErrorKind::kInterrupted) {
        return StoreError(result);
      }
    }
    taken.silentSinceNs = calls.steadyNowNs();
  }
  OZMSockets* accepted = new (std::nothrow) OZMSockets(taken.handle, this);
  std::unique_ptr<ozm_net::StreamStart> start;
  const bool attach = result == 0 && (_protections & (kForeignProtocolGate | kFirstSpeaker)) != 0;
  if (accepted != nullptr && attach) {
    start = ozm_net::MakeStreamStart(_room, taken.silentSinceNs,
                                     (_protections & kForeignProtocolGate) != 0);
  }
  if (accepted == nullptr || (attach && !start)) {
    if (accepted == nullptr) Calls().close(taken.handle);
    delete accepted;  // closes the client
    return StoreError(Calls().noMemory);
  }
  if (start) ozm_net::StreamAccess::Attach(*accepted, std::move(start));
  accepted->SetWaitControl(_control);
  *client = accepted;
  return result == 0 ? 0 : StoreError(result);
}

std::size_t OZMSocketConnector::MostWaitingNow() {
  return ozm_net::RoomCapacity(Calls().descriptorLimit());
}

OZMSocketConnector::AdmissionPolicy OZMSocketConnector::SetAdmissionPolicy(AdmissionPolicy policy) {
  const AdmissionPolicy previous =
      ozm_net::ExchangeAdmissionPolicy(policy == &AdmitSameUserLoopbackClient ? nullptr : policy);
  return previous != nullptr ? previous : &AdmitSameUserLoopbackClient;
}

OZMSocketConnector::ConnectionObserver OZMSocketConnector::SetConnectionObserver(
    ConnectionObserver observer) {
  return ozm_net::ExchangeConnectionObserver(observer);
}

bool OZMSocketConnector::AdmitSameUserLoopbackClient(std::int32_t client) {
  return client >= 0 && ozm_net::CheckOwnLoopbackPeer(client, ozm_net::PeerRole::kClient) == 0;
}
