//===-- OZMMetaClass.h - Class descriptions --------------------*- C++ -*-===//
///
/// \file
/// `OZMMetaClass` describes a class or an interface: its name, its kind, its
/// identifier, its size and the meta-class it derives from. Meta-classes are
/// made and kept by the layer (`fct_RetrieveMetaObject`) and live until the
/// process ends; callers keep plain pointers to them.
///
/// Identifiers: an interface's identifier is the one given to
/// `OZMMetaClass::DeclareInterface`; a class's identifier is derived from its
/// name (a name-based identifier, the same in every process).
///
//===----------------------------------------------------------------------===//
#ifndef OZM_META_CLASS_H
#define OZM_META_CLASS_H

#include <cstdint>
#include <string>

#include "OZMTypes.h"

/// The kinds of class a meta-class describes.
enum ENUMTypeOfClass {
  OZMTypeOfClass_Unknown = 0,
  OZMTypeOfClass_Component = 1,  ///< a concrete component class
  OZMTypeOfClass_Interface = 2,  ///< an interface
};

/// Description of one class or interface.
class OZM_PLATFORM_API OZMMetaClass {
 public:
  /// Describes the class `className` of kind `kind`, derived from `parent`
  /// (null at the root), with its late-bound type, framework, object size in
  /// bytes and identifier.
  OZMMetaClass(const char* className, ENUMTypeOfClass kind, OZMMetaClass* parent,
               const char* lateTypeName, const char* frameworkName, std::int32_t objectSize,
               const GUID& id);
  OZMMetaClass(const OZMMetaClass&) = delete;
  OZMMetaClass& operator=(const OZMMetaClass&) = delete;

  /// The class name; valid as long as the meta-class (the process).
  const char* GetClassName() const { return _className.c_str(); }
  /// The class or interface identifier.
  const GUID& GetClassId() const { return _id; }
  /// Whether this describes a component class or an interface.
  ENUMTypeOfClass GetTypeOfClass() const { return _kind; }
  /// The meta-class this one derives from (for a component, the interface it
  /// implements); null at the root.
  OZMMetaClass* GetParent() const { return _parent; }
  /// The name of the type bound late to the class ("OZMNull": none).
  const char* GetLateTypeName() const { return _lateTypeName.c_str(); }
  /// The framework the class belongs to.
  const char* GetFrameworkName() const { return _frameworkName.c_str(); }
  /// The size in bytes of an object of the class, as it was registered.
  std::int32_t GetObjectSize() const { return _objectSize; }

  /// 1 when `name` is this class's name or that of a meta-class it derives
  /// from, or "OZMBaseUnknown" (the root of all); 0 otherwise, and for null.
  int IsAKindOf(const char* name) const;
  /// 1 when this class is, or derives from, the interface `iid`, else 0.
  int Implements(const IID& iid) const;

  /// Makes, or gives the one already made, the meta-class of the interface
  /// `name` with identifier `iid`. Used by interface libraries.
  static OZMMetaClass* DeclareInterface(const char* name, const IID& iid);
  /// The meta-class made under `name`, or null.
  static OZMMetaClass* Find(const char* name);

 private:
  std::string _className;
  ENUMTypeOfClass _kind;
  OZMMetaClass* _parent;
  std::string _lateTypeName;
  std::string _frameworkName;
  std::int32_t _objectSize;
  GUID _id;
};

/// Gives the meta-class of the class `className`, making it on the first
/// call for that name; later calls give the same pointer whatever their other
/// arguments. `parent` is the meta-class of the interface the class
/// implements. Null when `className` is null or empty, or on no memory.
OZM_PLATFORM_API OZMMetaClass* fct_RetrieveMetaObject(const char* className, int kind,
                                                      OZMMetaClass* parent,
                                                      const char* lateTypeName,
                                                      const char* frameworkName,
                                                      std::int32_t objectSize);

#endif  // OZM_META_CLASS_H
