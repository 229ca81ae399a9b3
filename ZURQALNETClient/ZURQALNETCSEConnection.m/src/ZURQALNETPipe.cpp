//===-- ZURQALNETPipe.cpp - The placeholder pipe connection ----------------===//
//
// The pipe unit: the pipe class, its registration with the component
// registry, and its three trace channels (it writes to "ZURQALNET").
//
//===----------------------------------------------------------------------===//
#include "ZURQALNETPipe.h"

#include "ZURQALNETClientTrace.h"
#include "ZURQALNETComponent.h"
#include "ZURQALNETUnitOrder.h"

namespace {

ZURQALNET_UNIT_TRACE_CHANNELS(ZURQALNET_PIPE_UNIT_PRIORITY);

}  // namespace

ZURQALNET_DEFINE_COMPONENT(ZURQALNETPipe, CreateBOAZURIQALNETConnectionZURQALNETPipe,
                           ZURQALNET_PIPE_UNIT_PRIORITY)

// The identifier is never assigned by any operation; it starts at 0.
ZURQALNETPipe::ZURQALNETPipe() : _iConnectionIdentifier(0) {}

ZURQALNETPipe::~ZURQALNETPipe() = default;

void ZURQALNETPipe::Initialize(const std::int32_t&, const std::int32_t&) {}

HRESULT ZURQALNETPipe::Connect(const OZMUnicodeString&, const OZMUnicodeString&) {
  ZURQALNETClientTraceStep step(&tr_ZURQALNET, "ZURQALNETPipe::Connect");
  return S_OK;
}

HRESULT ZURQALNETPipe::Listen() {
  ZURQALNETClientTraceStep step(&tr_ZURQALNET, "ZURQALNETPipe::Listen");
  return S_OK;
}

void ZURQALNETPipe::Close() {
  ZURQALNETClientTraceStep step(&tr_ZURQALNET, "ZURQALNETPipe::Close");
}

std::uint8_t ZURQALNETPipe::IsConnected() {
  return 1;
}

HRESULT ZURQALNETPipe::Write(const OZMUnicodeString&) {
  return S_OK;
}

HRESULT ZURQALNETPipe::Read(OZMUnicodeString&) {
  return S_OK;
}

std::int32_t ZURQALNETPipe::GetConnectionIdentifier() {
  return _iConnectionIdentifier;
}
