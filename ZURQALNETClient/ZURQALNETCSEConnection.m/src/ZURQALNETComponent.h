//===-- ZURQALNETComponent.h - What every component class defines -*- C++ -*-===//
///
/// \file
/// ZURQALNET_DEFINE_COMPONENT(CLASS, BOA, PRIORITY) defines, in the unit of a
/// component class that implements ZURIQALNETConnection:
///  - its cached meta-class `meta_object` and the meta-class functions
///    (MetaObject, GetMetaObject, ClassName, IsA, ClassId, IsAKindOf,
///    CreateItself, which gives null);
///  - its creation function, which gives null when the class's allocation
///    yields no memory (no constructor runs then) and releases the memory when
///    the constructor throws;
///  - its BOA creation function BOA, exported under that plain name;
///  - its registration at load: the dictionary entry saying that CLASS
///    implements ZURIQALNETConnection, then the creation function under the
///    class name, both at the unit's initialisation PRIORITY.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_COMPONENT_H
#define ZURQALNET_COMPONENT_H

#include <cstdint>

#include "OZMComponentRegistry.h"
#include "OZMMetaClass.h"
#include "ZURIQALNETConnection.h"
#include "ZURQALNETUnitOrder.h"

#define ZURQALNET_DEFINE_COMPONENT(CLASS, BOA, PRIORITY)                                       \
  OZMMetaClass* CLASS::meta_object = nullptr;                                                  \
                                                                                               \
  OZMMetaClass* CLASS::MetaObject() {                                                          \
    if (meta_object == nullptr) {                                                              \
      meta_object =                                                                            \
          fct_RetrieveMetaObject(#CLASS, 1, ZURIQALNETConnection::MetaObject(), "OZMNull",     \
                                 "ZURQALNETClient", static_cast<std::int32_t>(sizeof(CLASS))); \
    }                                                                                          \
    return meta_object;                                                                        \
  }                                                                                            \
  OZMMetaClass* CLASS::GetMetaObject() const {                                                 \
    return MetaObject();                                                                       \
  }                                                                                            \
  const char* CLASS::ClassName() {                                                             \
    return MetaObject()->GetClassName();                                                       \
  }                                                                                            \
  const char* CLASS::IsA() const {                                                             \
    return ClassName();                                                                        \
  }                                                                                            \
  const GUID& CLASS::ClassId() {                                                               \
    return MetaObject()->GetClassId();                                                         \
  }                                                                                            \
  int CLASS::IsAKindOf(const char* name) const {                                               \
    return MetaObject()->IsAKindOf(name);                                                      \
  }                                                                                            \
  OZMBaseUnknown* CLASS::CreateItself() {                                                      \
    return nullptr;                                                                            \
  }                                                                                            \
                                                                                               \
  extern "C" IUnknown* BOA(OZMBaseUnknown* outer, OZMBaseUnknown* context) {                   \
    return ToCreateBOA(outer, context, CLASS::MetaObject(), IID_ZURIQALNETConnection,          \
                       &CLASS::CreateItself);                                                  \
  }                                                                                            \
                                                                                               \
  namespace {                                                                                  \
  /* The class's operator new gives null without memory, and the new-expression */             \
  /* then runs no constructor; a throwing constructor gives the memory back     */             \
  /* through the class's operator delete.                                       */             \
  OZMBaseUnknown* Create##CLASS() {                                                            \
    return new CLASS();                                                                        \
  }                                                                                            \
                                                                                               \
  ZURQALNET_UNIT_INIT(PRIORITY)                                                                \
  OZMFillDictionary dictionaryEntry(CLASS::MetaObject(), ZURIQALNETConnection::MetaObject(),   \
                                    reinterpret_cast<void*>(&(BOA)), nullptr, 1);              \
  ZURQALNET_UNIT_INIT(PRIORITY)                                                                \
  ZURQALNETRegistrationFlag registered(                                                        \
      OZMFillDictionary::RegisterFunctionCreation(#CLASS, &Create##CLASS));                    \
  }

#endif  // ZURQALNET_COMPONENT_H
