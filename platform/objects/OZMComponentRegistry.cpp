//===-- OZMComponentRegistry.cpp - Components by class name ---------------===//
//
// Dictionary entries and creation functions, kept in a table that is made on
// first use and never destroyed: libraries register from their static
// initialisers, in whatever order they load.
//
//===----------------------------------------------------------------------===//
#include "OZMComponentRegistry.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#if defined(OZM_TEST_HOOKS)
#include "OZMTestHooks.h"
#endif

namespace {

struct DictionaryEntry {
  OZMMetaClass* classMeta;
  OZMMetaClass* interfaceMeta;
  void* boaCreation;
  void* extra;
  int flags;
};

struct ComponentTable {
  std::mutex mutex;
  std::vector<DictionaryEntry> dictionary;
  std::map<std::string, OZMCreationFunction> creations;
};

ComponentTable& Table() {
  static ComponentTable* table = new ComponentTable();  // never destroyed, see above
  return *table;
}

enum class Support { kUnknown, kYes, kNo };

// Whether the registrations say that class `className` implements `iid`. The
// class's dictionary entries decide; a class without any is judged by its
// meta-class, and one without either by the object itself once made.
Support ClassSupports(ComponentTable& table, const std::string& className, const IID& iid) {
  bool described = false;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const DictionaryEntry& entry : table.dictionary) {
      if (className != entry.classMeta->GetClassName()) continue;
      described = true;
      if (entry.interfaceMeta->Implements(iid) != 0 || entry.classMeta->Implements(iid) != 0)
        return Support::kYes;
    }
  }
  if (described) return Support::kNo;
  const OZMMetaClass* meta = OZMMetaClass::Find(className.c_str());
  if (meta == nullptr) return Support::kUnknown;
  return meta->Implements(iid) != 0 ? Support::kYes : Support::kNo;
}

}  // namespace

OZMFillDictionary::OZMFillDictionary(OZMMetaClass* classMeta, OZMMetaClass* interfaceMeta,
                                     void* boaCreation, void* extra, int flags) {
  // A library whose meta-class could not be made (no memory) registers
  // nothing rather than an entry nobody can read.
  if (classMeta == nullptr || interfaceMeta == nullptr) return;
  ComponentTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    table.dictionary.push_back({classMeta, interfaceMeta, boaCreation, extra, flags});
  }
#if defined(OZM_TEST_HOOKS)
  OZMRecordLoadEvent(std::string("dictionary ") + classMeta->GetClassName() + " " +
                     interfaceMeta->GetClassName());
#endif
}

bool OZMFillDictionary::RegisterFunctionCreation(const char* className,
                                                 OZMCreationFunction creation) {
  if (className == nullptr || *className == '\0' || creation == nullptr) return false;
  ComponentTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    table.creations[className] = creation;
  }
#if defined(OZM_TEST_HOOKS)
  OZMRecordLoadEvent(std::string("creation ") + className);
#endif
  return true;
}

IUnknown* ToCreateBOA(OZMBaseUnknown* /*outer*/, OZMBaseUnknown* /*context*/,
                      OZMMetaClass* /*classMeta*/, const IID& iid,
                      OZMCreateItselfFunction createItself) {
  if (createItself == nullptr) return nullptr;
  OZMBaseUnknown* created = createItself();
  if (created == nullptr) return nullptr;
  void* asInterface = nullptr;
  const HRESULT result = created->QueryInterface(iid, &asInterface);
  // On success the query's reference replaces the creation's; on failure
  // this drops the only one and deletes the object.
  created->Release();
  if (FAILED(result)) return nullptr;
  return static_cast<OZMBaseUnknown*>(asInterface);
}

HRESULT OZMInstantiateComponent(const char* className, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (className == nullptr || *className == '\0') return E_INVALIDARG;

  ComponentTable& table = Table();
  const std::string name(className);
  OZMCreationFunction creation = nullptr;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.creations.find(name);
    if (found != table.creations.end()) creation = found->second;
  }
  if (creation == nullptr) return E_FAIL;
  if (ClassSupports(table, name, iid) == Support::kNo) return E_NOINTERFACE;

  // The creation function runs without the lock: it may itself use the
  // registry.
  OZMBaseUnknown* created = creation();
  if (created == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = created->QueryInterface(iid, object);
  created->Release();  // the caller keeps the query's reference, or none
  if (FAILED(result)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}
