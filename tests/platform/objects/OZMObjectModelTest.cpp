// Object model, meta-classes, component registry and load events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "OZMBaseUnknown.h"
#include "OZMComponentRegistry.h"
#include "OZMMetaClass.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "ZURIQALNETConnection.h"
#include "ZURQALNETClientTrace.h"

namespace {

// Tests reference counting, interface queries, meta-classes and creation by name through one small
// component whose static counters tell how many instances exist and how many constructors ran.
// Static initializers in this unit put the component into the registry, so the registry tests can
// create it by name and the load event test can find both registrations in the log. The counters,
// the meta-classes and the registry last for the whole process and are shared by the tests. An
// object that a test leaves unreleased would therefore upset later checks that the live count is
// back at zero.
const IID IID_OZMTestWidget = {
    0x6B0D2F41, 0x13A7, 0x4C55, {0x9E, 0x01, 0x2D, 0x7A, 0x44, 0xC3, 0x10, 0x8F}};
// The test component never implements this identifier, so asking it for this one must fail. The
// parent chain test declares OZMTestChainBase under it, which makes it a real interface
// identifier, just not one of the component's.
const IID IID_OZMTestUnrelated = {
    0x0C4E8A12, 0x55B1, 0x4F3E, {0x81, 0x6D, 0x3A, 0x09, 0xE2, 0x7B, 0x4C, 0x21}};

// A function rather than a static object, so static initializers can call it whatever their order.
// Repeated calls give the same meta-class, which lets tests compare its result by pointer.
OZMMetaClass* TestWidgetInterface() {
  return OZMMetaClass::DeclareInterface("OZMTestWidget", IID_OZMTestWidget);
}

// A component that counts its live instances and the constructions made.
class OZMTestComponent : public OZMBaseUnknown {
 public:
  // A plain int, so objects must be constructed and destroyed on one thread at a time. The
  // concurrent test keeps to this by making the last Release after its threads are joined.
  static int live;
  // Only ever rises, so tests compare it with a value taken beforehand. It reveals an object that
  // was created and deleted again, which the live count would not show.
  static int constructed;

  OZMTestComponent() {
    ++live;
    ++constructed;
  }
  ~OZMTestComponent() override { --live; }

  // The first call creates the meta-class from these arguments; later calls find it by name.
  static OZMMetaClass* MetaObject() {
    return fct_RetrieveMetaObject("OZMTestComponent", OZMTypeOfClass_Component,
                                  TestWidgetInterface(), "OZMNull", "OZMTests",
                                  static_cast<std::int32_t>(sizeof(OZMTestComponent)));
  }
  OZMMetaClass* GetMetaObject() const override { return MetaObject(); }

  // The new expression can give null while the allocation hook is armed, and the registry then
  // reports E_OUTOFMEMORY. Otherwise the caller receives the object with its first reference.
  static OZMBaseUnknown* Create() { return new OZMTestComponent(); }
};

int OZMTestComponent::live = 0;
int OZMTestComponent::constructed = 0;

// A class without a meta-class.
class PlainObject : public OZMBaseUnknown {};

// Registered while the test executable loads, as a module's units do.
OZMFillDictionary testComponentEntry(OZMTestComponent::MetaObject(), TestWidgetInterface(), nullptr,
                                     nullptr, 1);
// Must stay below testComponentEntry: initializers within a unit run in order of definition, and
// the load event test expects the dictionary event before the creation event. The result is kept
// so that a registry test can assert it.
const bool testComponentRegistered =
    OZMFillDictionary::RegisterFunctionCreation("OZMTestComponent", &OZMTestComponent::Create);

// A creation function that fails, for the paths where the registry or the adapter gets no object.
OZMBaseUnknown* CreateNothing() {
  return nullptr;
}

// Gives the position of the first match, or -1 when the event is missing; the result is signed so
// that -1 compares below every real position.
std::ptrdiff_t IndexOf(const std::vector<std::string>& events, const std::string& event) {
  auto found = std::find(events.begin(), events.end(), event);
  return found == events.end() ? -1 : found - events.begin();
}

//===-- Objects ------------------------------------------------------------===//

TEST(OZMObjectModel, ObjectIsDeletedExactlyAtLastRelease) {
  OZMTestComponent* object = new OZMTestComponent();
  ASSERT_NE(nullptr, object);
  EXPECT_EQ(1u, object->GetRefCount());
  EXPECT_EQ(2u, object->AddRef());
  EXPECT_EQ(1u, object->Release());
  EXPECT_EQ(1, OZMTestComponent::live);
  // Release returns the count that is left, so 0 means the object is already gone and only the
  // static counter may be looked at.
  EXPECT_EQ(0u, object->Release());
  EXPECT_EQ(0, OZMTestComponent::live);
}

// The creator's own reference keeps the count between 1 and 5 while four threads each add and drop
// one, so no thread can delete the object. A lost update in any of the 40000 pairs would leave a
// count other than 1 or delete the object early.
TEST(OZMObjectModel, ConcurrentAddRefReleaseKeepTheCount) {
  OZMTestComponent* object = new OZMTestComponent();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([object] {
      for (int i = 0; i < 10000; ++i) {
        object->AddRef();
        object->Release();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(1u, object->GetRefCount());
  object->Release();
  EXPECT_EQ(0, OZMTestComponent::live);
}

TEST(OZMObjectModel, QueryInterfaceById) {
  struct Case {
    const char* label;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"IUnknown", &IID_IUnknown, S_OK},
      {"its interface", &IID_OZMTestWidget, S_OK},
      {"an unrelated interface", &IID_OZMTestUnrelated, E_NOINTERFACE},
      {"the connection interface", &IID_ZURIQALNETConnection, E_NOINTERFACE},
  };
  OZMTestComponent* object = new OZMTestComponent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    void* result = &result;  // must be overwritten either way
    EXPECT_HR(c.expected, object->QueryInterface(*c.iid, &result));
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(static_cast<OZMBaseUnknown*>(object), result);
      // A successful query adds a reference for the caller: 1 becomes 2, and the Release below
      // brings it back to 1 for the next row.
      EXPECT_EQ(2u, object->GetRefCount());
      object->Release();
    } else {
      EXPECT_EQ(nullptr, result);
      EXPECT_EQ(1u, object->GetRefCount());
    }
  }
  EXPECT_HR(E_POINTER, object->QueryInterface(IID_IUnknown, nullptr));
  object->Release();
}

// Names must match whole: "OZMTestCompo" is a prefix of the class name and is still refused. A
// null name counts as not found, while a null result pointer is an error of its own.
TEST(OZMObjectModel, QueryInterfaceByName) {
  struct Case {
    const char* name;
    HRESULT expected;
  } cases[] = {
      {"OZMTestComponent", S_OK},      {"OZMTestWidget", S_OK},
      {"OZMBaseUnknown", S_OK},        {"ZURIQALNETConnection", E_NOINTERFACE},
      {"OZMTestCompo", E_NOINTERFACE}, {nullptr, E_NOINTERFACE},
  };
  const OZMTestComponent* object = new OZMTestComponent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    void* result = &result;
    EXPECT_HR(c.expected, object->QueryInterface(c.name, &result));
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(object, result);
      EXPECT_EQ(2u, object->GetRefCount());
      // The lookup by name works on a const object but still takes a reference, so the const has
      // to be cast away to give it back.
      const_cast<OZMTestComponent*>(object)->Release();
    } else {
      EXPECT_EQ(nullptr, result);
    }
  }
  EXPECT_HR(E_POINTER, object->QueryInterface("OZMBaseUnknown", nullptr));
  const_cast<OZMTestComponent*>(object)->Release();
}

TEST(OZMObjectModel, ClassWithoutMetaClassAnswersAsTheRoot) {
  PlainObject* object = new PlainObject();
  PlainObject* other = new PlainObject();
  EXPECT_STREQ("OZMBaseUnknown", object->IsA());
  EXPECT_EQ(1, object->IsAKindOf("OZMBaseUnknown"));
  EXPECT_EQ(0, object->IsAKindOf("PlainObject"));
  EXPECT_EQ(0, object->IsAKindOf(nullptr));

  void* result = nullptr;
  EXPECT_HR(E_NOINTERFACE, object->QueryInterface(IID_OZMTestWidget, &result));
  EXPECT_HR(S_OK, object->QueryInterface(IID_IUnknown, &result));
  // Balances the reference taken by the successful query just above; the object lives on through
  // its first one until the end of the test.
  object->Release();

  // Starts at a value other than 0, so that the check proves the call wrote the count.
  unsigned int count = 7;
  EXPECT_HR(S_OK, object->GetTypeInfoCount(&count));
  EXPECT_EQ(0u, count);
  EXPECT_HR(E_POINTER, object->GetTypeInfoCount(nullptr));
  EXPECT_HR(E_NOTIMPL, object->GetTypeInfo(0, 0, &result));
  EXPECT_HR(E_NOTIMPL, object->GetIDsOfNames(IID_IUnknown, nullptr, 0, 0, nullptr));
  EXPECT_HR(E_NOTIMPL, object->Invoke(0, IID_IUnknown, 0, 0, nullptr, nullptr, nullptr, nullptr));

  EXPECT_EQ(object, object->GetImpl());
  // SetImpl refuses the other object, so the test still owns it and releases it itself at the end.
  EXPECT_HR(E_NOTIMPL, object->SetImpl(other));
  EXPECT_EQ(0, object->IsNull());
  EXPECT_EQ(1, object->IsEqual(object));
  EXPECT_EQ(0, object->IsEqual(other));
  EXPECT_HR(S_OK, object->ChangeComponentState(3));
  object->Release();
  other->Release();
}

// A new expression gives null and skips the constructor only when its allocation function is
// declared not to throw. The two armed failures are used up by objects of two different classes,
// so the third allocation succeeds.
TEST(OZMObjectModel, AllocationHookMakesNewGiveNull) {
  QALNET_SKIP_WITHOUT_TEST_HOOKS();
  const int constructedBefore = OZMTestComponent::constructed;
  qalnet_test::FailNextComponentAllocations(2);
  EXPECT_EQ(nullptr, new OZMTestComponent());
  EXPECT_EQ(nullptr, new PlainObject());
  EXPECT_EQ(constructedBefore, OZMTestComponent::constructed);  // no constructor ran
  OZMTestComponent* object = new OZMTestComponent();
  ASSERT_NE(nullptr, object);
  object->Release();
}

//===-- Meta-classes -------------------------------------------------------===//

TEST(OZMMetaClassTest, RetrievalGivesTheSameMetaClass) {
  OZMMetaClass* first = OZMTestComponent::MetaObject();
  ASSERT_NE(nullptr, first);
  // The name alone decides: the other type, parent, strings and size passed here are ignored, and
  // the checks below show that the first values were kept.
  EXPECT_EQ(first, fct_RetrieveMetaObject("OZMTestComponent", 2, nullptr, "x", "y", 1));
  EXPECT_EQ(first, OZMMetaClass::Find("OZMTestComponent"));
  EXPECT_STREQ("OZMTestComponent", first->GetClassName());
  EXPECT_EQ(OZMTypeOfClass_Component, first->GetTypeOfClass());
  EXPECT_EQ(TestWidgetInterface(), first->GetParent());
  EXPECT_STREQ("OZMNull", first->GetLateTypeName());
  EXPECT_STREQ("OZMTests", first->GetFrameworkName());
  EXPECT_EQ(static_cast<std::int32_t>(sizeof(OZMTestComponent)), first->GetObjectSize());

  EXPECT_EQ(nullptr, fct_RetrieveMetaObject(nullptr, 1, nullptr, "OZMNull", "f", 1));
  EXPECT_EQ(nullptr, fct_RetrieveMetaObject("", 1, nullptr, "OZMNull", "f", 1));
  EXPECT_EQ(nullptr, OZMMetaClass::Find("OZMNeverDeclared"));
}

// The chain runs from leaf to middle to base, and OZMBaseUnknown counts as an ancestor though no
// one declared it as a parent. "OZMTestChain" begins all three names and matches none.
TEST(OZMMetaClassTest, IsAKindOfWalksTheParentChain) {
  OZMMetaClass* base = OZMMetaClass::DeclareInterface("OZMTestChainBase", IID_OZMTestUnrelated);
  OZMMetaClass* middle = fct_RetrieveMetaObject("OZMTestChainMiddle", 1, base, "OZMNull", "t", 8);
  OZMMetaClass* leaf = fct_RetrieveMetaObject("OZMTestChainLeaf", 1, middle, "OZMNull", "t", 8);
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"OZMTestChainLeaf", 1},
      {"OZMTestChainMiddle", 1},
      {"OZMTestChainBase", 1},
      {"OZMBaseUnknown", 1},
      {"OZMTestWidget", 0},
      {"OZMTestChain", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(c.expected, leaf->IsAKindOf(c.name));
  }
  EXPECT_EQ(0, base->IsAKindOf("OZMTestChainLeaf"));  // not downward

  // Found two levels up, since the base was declared under this identifier.
  EXPECT_EQ(1, leaf->Implements(IID_OZMTestUnrelated));
  EXPECT_EQ(1, leaf->Implements(IID_IUnknown));
  EXPECT_EQ(0, leaf->Implements(IID_OZMTestWidget));
  EXPECT_EQ(0, leaf->Implements(middle->GetClassId()));  // a class is not an interface
}

TEST(OZMMetaClassTest, ClassIdsAreNameBasedAndDistinct) {
  const char* names[] = {"OZMTestComponent", "OZMTestChainMiddle", "OZMTestChainLeaf", "OZMTestIdA",
                         "OZMTestIdB"};
  std::vector<GUID> ids;
  for (const char* name : names) {
    OZMMetaClass* meta = fct_RetrieveMetaObject(name, 1, nullptr, "OZMNull", "t", 8);
    ASSERT_NE(nullptr, meta);
    const GUID& id = meta->GetClassId();
    // The top four bits of Data3 hold the version, so a value such as 0x5ABC shifted right by 12
    // gives 5.
    EXPECT_EQ(0x5, id.Data3 >> 12) << name;       // name-based, SHA-1
    // Only the top two bits count and must be binary 10: 0x9E, for instance, masked with 0xC0
    // gives 0x80.
    EXPECT_EQ(0x80, id.Data4[0] & 0xC0) << name;  // standard variant
    // Each identifier is compared with all those before it, so the five names make ten pairs.
    for (const GUID& earlier : ids) EXPECT_NE(earlier, id) << name;
    ids.push_back(id);
  }
}

TEST(OZMMetaClassTest, InterfacesKeepTheirDeclaredIdentifier) {
  OZMMetaClass* connection = ZURIQALNETConnection::MetaObject();
  ASSERT_NE(nullptr, connection);
  EXPECT_EQ(connection, ZURIQALNETConnection::MetaObject());
  EXPECT_EQ(connection, OZMMetaClass::Find("ZURIQALNETConnection"));
  EXPECT_STREQ("ZURIQALNETConnection", connection->GetClassName());
  EXPECT_EQ(OZMTypeOfClass_Interface, connection->GetTypeOfClass());
  EXPECT_EQ(IID_ZURIQALNETConnection, connection->GetClassId());
  // Declaring a known name again gives the existing meta-class, even with a different identifier.
  EXPECT_EQ(connection,
            OZMMetaClass::DeclareInterface("ZURIQALNETConnection", IID_OZMTestUnrelated));
}

//===-- Registry -----------------------------------------------------------===//

TEST(OZMComponentRegistryTest, InstantiatesRegisteredClassWithOneReference) {
  ASSERT_TRUE(testComponentRegistered);
  for (const IID* iid : {&IID_OZMTestWidget, &IID_IUnknown}) {
    void* result = nullptr;
    ASSERT_HR(S_OK, OZMInstantiateComponent("OZMTestComponent", *iid, &result));
    ASSERT_NE(nullptr, result);
    OZMBaseUnknown* object = static_cast<OZMBaseUnknown*>(result);
    EXPECT_STREQ("OZMTestComponent", object->IsA());
    // The caller ends up with exactly one reference, so the single Release below deletes the
    // object.
    EXPECT_EQ(1u, object->GetRefCount());
    object->Release();
    EXPECT_EQ(0, OZMTestComponent::live);
  }
}

// A registered class that lacks the interface is refused without being constructed, as the
// unchanged counter shows. A creation function that gives null is reported as E_OUTOFMEMORY,
// unlike an unknown name, which is E_FAIL.
TEST(OZMComponentRegistryTest, FailuresGiveNullAndCreateNothing) {
  ASSERT_TRUE(OZMFillDictionary::RegisterFunctionCreation("OZMTestNullMaker", &CreateNothing));
  struct Case {
    const char* name;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"OZMTestNobody", &IID_OZMTestWidget, E_FAIL},
      {nullptr, &IID_OZMTestWidget, E_INVALIDARG},
      {"", &IID_OZMTestWidget, E_INVALIDARG},
      {"OZMTestComponent", &IID_OZMTestUnrelated, E_NOINTERFACE},
      {"OZMTestNullMaker", &IID_OZMTestWidget, E_OUTOFMEMORY},
  };
  const int constructedBefore = OZMTestComponent::constructed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    void* result = &result;
    EXPECT_HR(c.expected, OZMInstantiateComponent(c.name, *c.iid, &result));
    EXPECT_EQ(nullptr, result);
  }
  EXPECT_EQ(constructedBefore, OZMTestComponent::constructed);
  EXPECT_HR(E_POINTER, OZMInstantiateComponent("OZMTestComponent", IID_OZMTestWidget, nullptr));
}

TEST(OZMComponentRegistryTest, FailedAllocationGivesOutOfMemoryAndNull) {
  QALNET_SKIP_WITHOUT_TEST_HOOKS();
  qalnet_test::FailNextComponentAllocations(1);
  void* result = &result;
  EXPECT_HR(E_OUTOFMEMORY, OZMInstantiateComponent("OZMTestComponent", IID_OZMTestWidget, &result));
  EXPECT_EQ(nullptr, result);
}

TEST(OZMComponentRegistryTest, RegistrationRejectsMissingParts) {
  EXPECT_FALSE(OZMFillDictionary::RegisterFunctionCreation(nullptr, &OZMTestComponent::Create));
  EXPECT_FALSE(OZMFillDictionary::RegisterFunctionCreation("", &OZMTestComponent::Create));
  EXPECT_FALSE(OZMFillDictionary::RegisterFunctionCreation("OZMTestNoFunction", nullptr));
  void* result = &result;
  // The refused registration left no entry: the name fails as an unknown one does, not with the
  // E_OUTOFMEMORY of a function that gave nothing.
  EXPECT_HR(E_FAIL, OZMInstantiateComponent("OZMTestNoFunction", IID_IUnknown, &result));
  OZMFillDictionary ignored(nullptr, TestWidgetInterface(), nullptr, nullptr, 0);
  OZMFillDictionary ignoredToo(OZMTestComponent::MetaObject(), nullptr, nullptr, nullptr, 0);
}

// Unlike OZMInstantiateComponent, the adapter returns the object itself and no error code, so a
// missing interface, a creation function that gives null and a missing function all look alike:
// null.
TEST(OZMComponentRegistryTest, BasicObjectAdapter) {
  OZMMetaClass* meta = OZMTestComponent::MetaObject();
  IUnknown* object =
      ToCreateBOA(nullptr, nullptr, meta, IID_OZMTestWidget, &OZMTestComponent::Create);
  ASSERT_NE(nullptr, object);
  EXPECT_EQ(1u, static_cast<OZMBaseUnknown*>(object)->GetRefCount());
  object->Release();
  EXPECT_EQ(0, OZMTestComponent::live);

  EXPECT_EQ(nullptr,
            ToCreateBOA(nullptr, nullptr, meta, IID_OZMTestUnrelated, &OZMTestComponent::Create));
  EXPECT_EQ(0, OZMTestComponent::live);  // the object that lacked it was deleted
  EXPECT_EQ(nullptr, ToCreateBOA(nullptr, nullptr, meta, IID_OZMTestWidget, &CreateNothing));
  EXPECT_EQ(nullptr, ToCreateBOA(nullptr, nullptr, meta, IID_OZMTestWidget, nullptr));
}

//===-- Load events ----------------------------------------------------------===//

TEST(OZMLoadEventsTest, RecordsChannelsAndRegistrationsInOrder) {
  QALNET_SKIP_WITHOUT_TEST_HOOKS();
  std::vector<std::string> events = qalnet_test::LoadEvents();
  // The platform library's own channels are built before the executable's
  // static registrations run.
  const std::ptrdiff_t platformChannel = IndexOf(events, "channel+ OZMSysCheck");
  const std::ptrdiff_t dictionary = IndexOf(events, "dictionary OZMTestComponent OZMTestWidget");
  const std::ptrdiff_t creation = IndexOf(events, "creation OZMTestComponent");
  ASSERT_GE(platformChannel, 0);
  // These two comparisons also prove that the later events exist: a missing one has index -1,
  // which cannot be greater than a position of 0 or more.
  EXPECT_LT(platformChannel, dictionary);
  EXPECT_LT(dictionary, creation);

  {
    char name[] = "OZMTestLoadEventChannel";
    char destination[] = "STDOUT";
    // The inner block ends the channel's life at its closing brace, so its closing event is
    // recorded before the log is read again.
    ZURQALNETClientTrace channel(name, name, destination, 1024, OZMTraMode_Default);
    events = qalnet_test::LoadEvents();
    EXPECT_EQ("channel+ OZMTestLoadEventChannel", events.back());
  }
  events = qalnet_test::LoadEvents();
  EXPECT_EQ("channel- OZMTestLoadEventChannel", events.back());
  // Opening and closing must be the last two events: with 10 events they stand at 8 and 9. As
  // IndexOf finds the first match, this also requires that no channel of this name was opened
  // earlier in the process.
  EXPECT_EQ(static_cast<std::ptrdiff_t>(events.size()) - 2,
            IndexOf(events, "channel+ OZMTestLoadEventChannel"));
}

}  // namespace
