//===-- OZMComponentRegistry.h - Components by class name ------*- C++ -*-===//
///
/// \file
/// The process-wide component registry. A library registers each component
/// class while it is loaded: an `OZMFillDictionary` entry saying which
/// interface the class implements, and a creation function under the class
/// name. A host then creates objects by class name with
/// `OZMInstantiateComponent`, without knowing the class.
///
/// In builds for the tests, each registration is also recorded as a load
/// event (OZMTestHooks.h): "dictionary CLASS INTERFACE" and "creation CLASS".
///
/// The registry lives in the platform library, is safe to use from several
/// threads, and keeps registrations until the process ends.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_COMPONENT_REGISTRY_H
#define OZM_COMPONENT_REGISTRY_H

#include "OZMBaseUnknown.h"
#include "OZMMetaClass.h"
#include "OZMTypes.h"

/// A class's creation function: a new object with one reference, or null.
typedef OZMBaseUnknown* (*OZMCreationFunction)();
/// A class's self-creation function, as handed to ToCreateBOA.
typedef OZMBaseUnknown* (*OZMCreateItselfFunction)();

/// One dictionary entry: records, when built, that the class described by
/// `classMeta` implements the interface `interfaceMeta`.
class OZM_PLATFORM_API OZMFillDictionary {
 public:
  /// `boaCreation` is the class's BOA creation function (kept, not called);
  /// `extra` and `flags` are kept with the entry for the framework's tools.
  OZMFillDictionary(OZMMetaClass* classMeta, OZMMetaClass* interfaceMeta, void* boaCreation,
                    void* extra, int flags);

  /// Registers `creation` as the way to make objects of class `className`.
  /// Gives true when registered; false for a null or empty name or a null
  /// function. A later registration under the same name replaces the earlier.
  static bool RegisterFunctionCreation(const char* className, OZMCreationFunction creation);
};

/// Basic object adapter: makes an object with `createItself` and gives it as
/// the interface `iid` (with the reference the creation gave). Gives null
/// when `createItself` is null, gives null, or the object lacks `iid`; the
/// two outer objects are kept for the framework and not used here.
OZM_PLATFORM_API IUnknown* ToCreateBOA(OZMBaseUnknown* outer, OZMBaseUnknown* context,
                                       OZMMetaClass* classMeta, const IID& iid,
                                       OZMCreateItselfFunction createItself);

/// Creates an object of the registered class `className` and gives it in
/// `*object` as the interface `iid`, holding one reference for the caller.
/// Results: S_OK; E_POINTER when `object` is null; E_INVALIDARG for a null or
/// empty name; E_FAIL for a name nobody registered; E_NOINTERFACE when the
/// class's dictionary entry does not say it implements `iid`; E_OUTOFMEMORY
/// when the creation function gives null. `*object` is null on every failure.
OZM_PLATFORM_API HRESULT OZMInstantiateComponent(const char* className, const IID& iid,
                                                 void** object);

#endif  // OZM_COMPONENT_REGISTRY_H
