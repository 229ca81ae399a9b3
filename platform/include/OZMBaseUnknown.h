//===-- OZMBaseUnknown.h - Root class of every component --------*- C++ -*-===//
///
/// \file
/// `IUnknown`, the reference-counted root interface, and `OZMBaseUnknown`,
/// the root class of every component and of the connection factory.
///
/// Virtual slots of `OZMBaseUnknown`, in order: QueryInterface (by identifier),
/// AddRef, Release, GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke,
/// QueryInterface (by name), the destructor, GetMetaObject, IsA, IsAKindOf,
/// GetImpl, SetImpl, IsNull, IsEqual, ChangeComponentState.
///
/// Reference counting: a new object holds one reference, owned by whoever
/// created it. `AddRef` adds one, `Release` removes one and deletes the object
/// when none is left. Counting is atomic.
///
/// Allocation: `operator new` of the class never throws. It gives null when no
/// memory is left, and the caller then gives null too.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_BASE_UNKNOWN_H
#define OZM_BASE_UNKNOWN_H

#include <atomic>
#include <cstddef>

#include "OZMTypes.h"

class OZMMetaClass;

/// Identifier of `IUnknown`; every object answers QueryInterface for it.
extern OZM_PLATFORM_API const IID IID_IUnknown;

/// The root interface: identity and reference counting.
class OZM_PLATFORM_API IUnknown {
 public:
  /// Gives in `*object` this object as the interface `iid`, with one more
  /// reference, and S_OK; E_NOINTERFACE with `*object` null when the object
  /// does not implement it; E_POINTER when `object` is null.
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  /// Adds a reference; gives the new count.
  virtual unsigned long AddRef() = 0;
  /// Removes a reference and deletes the object when it was the last one;
  /// gives the new count.
  virtual unsigned long Release() = 0;

 protected:
  ~IUnknown() = default;
};

/// Root class of the framework's components.
class OZM_PLATFORM_API OZMBaseUnknown : public IUnknown {
 public:
  OZMBaseUnknown();
  OZMBaseUnknown(const OZMBaseUnknown&) = delete;
  OZMBaseUnknown& operator=(const OZMBaseUnknown&) = delete;

  /// Class-level allocation: never throws; null when no memory is left.
  static void* operator new(std::size_t size) noexcept;
  /// Class-level release of what operator new gave; null is allowed.
  static void operator delete(void* memory) noexcept;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  unsigned long AddRef() override;
  unsigned long Release() override;

  // Type information is not offered by this layer.
  /// Sets `*count` to 0 and gives S_OK; E_POINTER for a null `count`.
  virtual HRESULT GetTypeInfoCount(unsigned int* count);
  /// Gives E_NOTIMPL: no type information.
  virtual HRESULT GetTypeInfo(unsigned int index, unsigned long locale, void** info);
  /// Gives E_NOTIMPL: no type information.
  virtual HRESULT GetIDsOfNames(const IID& iid, char** names, unsigned int count,
                                unsigned long locale, long* ids);
  /// Gives E_NOTIMPL: no type information.
  virtual HRESULT Invoke(long id, const IID& iid, unsigned long locale, unsigned short flags,
                         void* params, void* result, void* exception, unsigned int* argError);

  /// Gives in `*object` this object, with one more reference, when `name` is
  /// the name of its class or of a class or interface it derives from (see
  /// IsAKindOf); E_NOINTERFACE and null otherwise.
  virtual HRESULT QueryInterface(const char* name, void** object) const;

  virtual ~OZMBaseUnknown();

  /// The meta-class of the object's class; null for a class without one.
  virtual OZMMetaClass* GetMetaObject() const;
  /// The class name; "OZMBaseUnknown" for a class without a meta-class.
  virtual const char* IsA() const;
  /// 1 when the object is of class `name` or derives from it, else 0.
  virtual int IsAKindOf(const char* name) const;

  /// The implementation object behind this one; the object itself by default.
  virtual OZMBaseUnknown* GetImpl() const;
  /// Replaces the implementation object; the base keeps none and gives E_NOTIMPL.
  virtual HRESULT SetImpl(OZMBaseUnknown* impl);
  /// 1 for a null object; 0 for every real object.
  virtual int IsNull() const;
  /// 1 when `other` is this very object, else 0.
  virtual int IsEqual(const OZMBaseUnknown* other) const;
  /// Changes the component's life-cycle state; the base accepts any state.
  virtual HRESULT ChangeComponentState(int state);

  /// The current reference count (for diagnostics and tests).
  unsigned long GetRefCount() const { return _refCount.load(std::memory_order_acquire); }

 private:
  std::atomic<unsigned long> _refCount;
};

#endif  // OZM_BASE_UNKNOWN_H
