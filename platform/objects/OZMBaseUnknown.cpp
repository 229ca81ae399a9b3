//===-- OZMBaseUnknown.cpp - Root class of every component ----------------===//
//
// Reference counting, class-level allocation (with, in builds for the tests,
// the switch that makes it fail), identity queries and the default answers of
// the root class.
//
//===----------------------------------------------------------------------===//
#include "OZMBaseUnknown.h"

#include <cstdlib>
#include <cstring>

#include "OZMMetaClass.h"
#include "OZMTestHooks.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

const char kRootClassName[] = "OZMBaseUnknown";

#if defined(OZM_TEST_HOOKS)
// Calls of operator new still to fail; set by tests only.
std::atomic<int> g_failingAllocations{0};

// Consumes one pending allocation failure; true when this call must fail.
bool TakeAllocationFailure() {
  int pending = g_failingAllocations.load(std::memory_order_relaxed);
  while (pending > 0) {
    if (g_failingAllocations.compare_exchange_weak(pending, pending - 1, std::memory_order_relaxed))
      return true;
  }
  return false;
}
#endif

}  // namespace

#if defined(OZM_TEST_HOOKS)
void OZMFailNextComponentAllocations(int count) {
  g_failingAllocations.store(count > 0 ? count : 0, std::memory_order_relaxed);
}
#endif

OZMBaseUnknown::OZMBaseUnknown() : _refCount(1) {}

OZMBaseUnknown::~OZMBaseUnknown() = default;

void* OZMBaseUnknown::operator new(std::size_t size) noexcept {
#if defined(OZM_TEST_HOOKS)
  if (TakeAllocationFailure()) return nullptr;
#endif
  return std::malloc(size != 0 ? size : 1);
}

void OZMBaseUnknown::operator delete(void* memory) noexcept {
  std::free(memory);
}

HRESULT OZMBaseUnknown::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  const OZMMetaClass* meta = GetMetaObject();
  if (iid == IID_IUnknown || (meta != nullptr && meta->Implements(iid) != 0)) {
    AddRef();
    // The interfaces answered here (IUnknown and those the meta-class
    // lists) lie on the object's first line of bases, so this address is
    // also theirs. A class with a second interface, in a base of its own at
    // another address, answers that one itself before asking this.
    *object = static_cast<OZMBaseUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

unsigned long OZMBaseUnknown::AddRef() {
  return _refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned long OZMBaseUnknown::Release() {
  // acq_rel: every use of the object by other holders happens before the
  // deletion by whoever drops the last reference.
  const unsigned long left = _refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT OZMBaseUnknown::GetTypeInfoCount(unsigned int* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT OZMBaseUnknown::GetTypeInfo(unsigned int, unsigned long, void** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT OZMBaseUnknown::GetIDsOfNames(const IID&, char**, unsigned int, unsigned long, long*) {
  return E_NOTIMPL;
}

HRESULT OZMBaseUnknown::Invoke(long, const IID&, unsigned long, unsigned short, void*, void*, void*,
                               unsigned int*) {
  return E_NOTIMPL;
}

HRESULT OZMBaseUnknown::QueryInterface(const char* name, void** object) const {
  if (object == nullptr) return E_POINTER;
  if (name != nullptr && IsAKindOf(name) != 0) {
    // Handing out a reference changes the count, not the object's state; the
    // method is const so that it can be asked of const objects.
    OZMBaseUnknown* self = const_cast<OZMBaseUnknown*>(this);
    self->AddRef();
    *object = self;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

OZMMetaClass* OZMBaseUnknown::GetMetaObject() const {
  return nullptr;
}

const char* OZMBaseUnknown::IsA() const {
  const OZMMetaClass* meta = GetMetaObject();
  return meta != nullptr ? meta->GetClassName() : kRootClassName;
}

int OZMBaseUnknown::IsAKindOf(const char* name) const {
  const OZMMetaClass* meta = GetMetaObject();
  if (meta != nullptr) return meta->IsAKindOf(name);
  return name != nullptr && std::strcmp(name, kRootClassName) == 0 ? 1 : 0;
}

OZMBaseUnknown* OZMBaseUnknown::GetImpl() const {
  return const_cast<OZMBaseUnknown*>(this);
}

HRESULT OZMBaseUnknown::SetImpl(OZMBaseUnknown*) {
  return E_NOTIMPL;
}

int OZMBaseUnknown::IsNull() const {
  return 0;
}

int OZMBaseUnknown::IsEqual(const OZMBaseUnknown* other) const {
  return other == this ? 1 : 0;
}

HRESULT OZMBaseUnknown::ChangeComponentState(int) {
  return S_OK;
}
