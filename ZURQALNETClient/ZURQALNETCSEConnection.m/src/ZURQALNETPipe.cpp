//===-- ZURQALNETPipe.cpp - The placeholder pipe connection ----------------===//
//
// The pipe unit: the pipe class, its registration with the component
// registry, and its three trace channels (it writes to "ZURQALNET").
//
//===----------------------------------------------------------------------===//
#include "ZURQALNETPipe.h"

#include "OZMComponentRegistry.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETUnitOrder.h"

namespace {

ZURQALNET_UNIT_TRACE_CHANNELS(ZURQALNET_PIPE_UNIT_PRIORITY);

OZMBaseUnknown* CreateZURQALNETPipe() {
  // Null without memory, and then no constructor runs.
  return new ZURQALNETPipe();
}

}  // namespace

OZMMetaClass* ZURQALNETPipe::meta_object = nullptr;

namespace {

ZURQALNET_UNIT_INIT(ZURQALNET_PIPE_UNIT_PRIORITY)
OZMFillDictionary pipeDictionaryEntry(
    ZURQALNETPipe::MetaObject(), ZURIQALNETConnection::MetaObject(),
    reinterpret_cast<void*>(&CreateBOAZURIQALNETConnectionZURQALNETPipe), nullptr, 1);

ZURQALNET_UNIT_INIT(ZURQALNET_PIPE_UNIT_PRIORITY)
ZURQALNETRegistrationFlag pipeRegistered(
    OZMFillDictionary::RegisterFunctionCreation("ZURQALNETPipe", &CreateZURQALNETPipe));

}  // namespace

OZMMetaClass* ZURQALNETPipe::MetaObject() {
  if (meta_object == nullptr) {
    meta_object =
        fct_RetrieveMetaObject("ZURQALNETPipe", 1, ZURIQALNETConnection::MetaObject(), "OZMNull",
                               "ZURQALNETClient", static_cast<std::int32_t>(sizeof(ZURQALNETPipe)));
  }
  return meta_object;
}

OZMMetaClass* ZURQALNETPipe::GetMetaObject() const {
  return MetaObject();
}

const char* ZURQALNETPipe::ClassName() {
  return MetaObject()->GetClassName();
}

const char* ZURQALNETPipe::IsA() const {
  return ClassName();
}

const GUID& ZURQALNETPipe::ClassId() {
  return MetaObject()->GetClassId();
}

int ZURQALNETPipe::IsAKindOf(const char* name) const {
  return MetaObject()->IsAKindOf(name);
}

OZMBaseUnknown* ZURQALNETPipe::CreateItself() {
  return nullptr;
}

extern "C" IUnknown* CreateBOAZURIQALNETConnectionZURQALNETPipe(OZMBaseUnknown* outer,
                                                                OZMBaseUnknown* context) {
  return ToCreateBOA(outer, context, ZURQALNETPipe::MetaObject(), IID_ZURIQALNETConnection,
                     &ZURQALNETPipe::CreateItself);
}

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
