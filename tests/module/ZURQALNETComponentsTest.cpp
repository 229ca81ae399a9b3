// The component classes, the pipe and the factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OZMComponentRegistry.h"
#include "SocketTestPeer.h"
#include "TestHooks.h"
#include "TestSupport.h"
#include "ZURQALNETConnectionFactory.h"
#include "ZURQALNETPipe.h"
#include "ZURQALNETSocket.h"

using qalnet_test::TraceCapture;

namespace {

// Holds one reference to a connection and releases it at the end.
struct Held {
  // The reference is taken over, not added: the caller must already own one. Null is allowed and
  // then nothing is released, so a failed creation can be wrapped without a check.
  explicit Held(ZURIQALNETConnection* c = nullptr) : connection(c) {}
  ~Held() {
    if (connection != nullptr) connection->Release();
  }
  // A copy would release the same single reference a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ZURIQALNETConnection* connection;
};

// Makes the object by its class name, as the factory does, and hands the caller one reference to
// release. The result is null when creation fails, so callers check it before use.
ZURIQALNETConnection* Instantiate(const char* className) {
  void* object = nullptr;
  EXPECT_HR(S_OK, OZMInstantiateComponent(className, IID_ZURIQALNETConnection, &object));
  // The cast from void* is right only because the interface asked for by ID is this same type. A
  // different ID would need a different cast.
  return static_cast<ZURIQALNETConnection*>(object);
}

TEST(ZURQALNETComponentsTest, MetaClassFunctionsAgree) {
  ZURQALNETSocket socket;
  ZURQALNETPipe pipe;
  EXPECT_STREQ("ZURQALNETSocket", ZURQALNETSocket::ClassName());
  EXPECT_STREQ("ZURQALNETPipe", ZURQALNETPipe::ClassName());
  EXPECT_STREQ(ZURQALNETSocket::ClassName(), socket.IsA());
  EXPECT_STREQ(ZURQALNETPipe::ClassName(), pipe.IsA());
  // Pointers are compared, not contents: the static function and the object must give the one meta
  // object of the class, and repeated calls must give it again.
  EXPECT_EQ(ZURQALNETSocket::MetaObject(), socket.GetMetaObject());
  EXPECT_EQ(ZURQALNETSocket::MetaObject(), ZURQALNETSocket::MetaObject());
  EXPECT_EQ(ZURQALNETPipe::MetaObject(), pipe.GetMetaObject());
  EXPECT_FALSE(ZURQALNETSocket::ClassId() == ZURQALNETPipe::ClassId());
  // The addresses must match, which means the meta object refers to the class's own ID and holds
  // no copy of it.
  EXPECT_EQ(&ZURQALNETSocket::ClassId(), &ZURQALNETSocket::MetaObject()->GetClassId());
  // A class counts as a kind of its base as well as of itself, but not of the other class that
  // shares that base.
  EXPECT_EQ(1, socket.IsAKindOf("ZURIQALNETConnection"));
  EXPECT_EQ(1, pipe.IsAKindOf("ZURQALNETPipe"));
  EXPECT_EQ(0, pipe.IsAKindOf("ZURQALNETSocket"));
  // CreateItself gives null for both classes even though the registry can make them, so code that
  // needs an object has to go through the registry.
  EXPECT_EQ(nullptr, ZURQALNETSocket::CreateItself());
  EXPECT_EQ(nullptr, ZURQALNETPipe::CreateItself());
  // The BOA functions hand CreateItself's null on.
  EXPECT_EQ(nullptr, CreateBOAZURIQALNETConnectionZURQALNETSocket(nullptr, nullptr));
  EXPECT_EQ(nullptr, CreateBOAZURIQALNETConnectionZURQALNETPipe(nullptr, nullptr));
}

TEST(ZURQALNETComponentsTest, RegistryMakesBothClassesInTheirDefaultState) {
  Held socket(Instantiate("ZURQALNETSocket"));
  ASSERT_NE(nullptr, socket.connection);
  EXPECT_STREQ("ZURQALNETSocket", socket.connection->IsA());
  EXPECT_EQ(1u, socket.connection->GetRefCount());
  // The downcast relies on the IsA check above. It is needed because the test peer reads the state
  // of the concrete class, which the interface doesn't show.
  auto* server = static_cast<ZURQALNETSocket*>(socket.connection);
  // Until Initialize is called both ends of the port range are -1, which can't be confused with
  // the 0 that other tests pass as a range.
  EXPECT_EQ(-1, ZURQALNETSocketTestPeer::RangeStart(*server));
  EXPECT_EQ(-1, ZURQALNETSocketTestPeer::RangeEnd(*server));
  EXPECT_EQ("", ZURQALNETSocketTestPeer::PortFileName(*server));
  EXPECT_EQ(nullptr, ZURQALNETSocketTestPeer::Connector(*server));
  EXPECT_EQ(0, socket.connection->IsConnected());
  OZMUnicodeString text("kept");
  // With no client connected, Read and Write refuse the call at once instead of waiting for one.
  EXPECT_HR(E_INVALIDARG, socket.connection->Read(text));
  EXPECT_HR(E_INVALIDARG, socket.connection->Write("x"));

  Held pipe(Instantiate("ZURQALNETPipe"));
  ASSERT_NE(nullptr, pipe.connection);
  EXPECT_STREQ("ZURQALNETPipe", pipe.connection->IsA());
  EXPECT_EQ(0, pipe.connection->GetConnectionIdentifier());
}

TEST(ZURQALNETComponentsTest, CreationGivesNullWhenAllocationFails) {
  QALNET_SKIP_WITHOUT_TEST_HOOKS();
  qalnet_test::FailNextComponentAllocations(1);
  // Starts as a non-null value that is never dereferenced, so the null check below proves that the
  // failing call wrote to the output.
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_TRUE(
      FAILED(OZMInstantiateComponent("ZURQALNETSocket", IID_ZURIQALNETConnection, &object)));
  EXPECT_EQ(nullptr, object);
  qalnet_test::FailNextComponentAllocations(1);
  EXPECT_TRUE(FAILED(OZMInstantiateComponent("ZURQALNETPipe", IID_ZURIQALNETConnection, &object)));
  EXPECT_EQ(nullptr, object);
  // Sets the hook's count back to zero, so that a failure nobody used up can't hit an allocation
  // in a later test.
  qalnet_test::FailNextComponentAllocations(0);
}

// The pipe keeps no connection state that these calls could change: it reports being connected
// before Connect and after Close, and takes a folder such as /nowhere without complaint.
TEST(ZURQALNETPipeTest, EveryOperationSucceedsAndReadLeavesTheText) {
  ZURQALNETPipe pipe;
  EXPECT_EQ(1, pipe.IsConnected());
  const std::int32_t identifier = pipe.GetConnectionIdentifier();
  pipe.Initialize(1, 2);
  EXPECT_HR(S_OK, pipe.Connect("x.port", "/nowhere"));
  EXPECT_EQ(1, pipe.IsConnected());
  EXPECT_HR(S_OK, pipe.Write(""));
  EXPECT_HR(S_OK, pipe.Write("<response/>"));
  // Both an empty and a filled string are tried, because a Read that cleared its output would go
  // unnoticed with the empty one alone.
  for (const char* before : {"", "something"}) {
    OZMUnicodeString text(before);
    EXPECT_HR(S_OK, pipe.Read(text));
    EXPECT_EQ(before, text.GetUTF8());
  }
  EXPECT_HR(S_OK, pipe.Listen());
  pipe.Close();
  EXPECT_EQ(1, pipe.IsConnected());
  EXPECT_EQ(identifier, pipe.GetConnectionIdentifier());
}

TEST(ZURQALNETPipeTest, OnlyConnectListenAndCloseTraceOneEmptyStepEach) {
  ZURQALNETPipe pipe;
  // The capture starts after the pipe is built, so only the calls below can add lines.
  TraceCapture trace("ZURQALNET");
  // These five calls must leave no trace. The whole list of lines is compared at the end, so a
  // single line from one of them would fail the test.
  pipe.Initialize(0, 0);
  pipe.IsConnected();
  pipe.Write("x");
  OZMUnicodeString text;
  pipe.Read(text);
  pipe.GetConnectionIdentifier();
  pipe.Connect("", "");
  pipe.Listen();
  pipe.Close();
  EXPECT_EQ((std::vector<std::string>{"> ZURQALNETPipe::Connect", "< ZURQALNETPipe::Connect",
                                      "> ZURQALNETPipe::Listen", "< ZURQALNETPipe::Listen",
                                      "> ZURQALNETPipe::Close", "< ZURQALNETPipe::Close"}),
            trace.Lines());
}

class FactoryTest : public ::testing::Test {
 protected:
  // The factory is one object for the whole process. Deleting it after each test keeps one test
  // from being handed the factory of another, and costs nothing when the test has already deleted
  // it.
  void TearDown() override { ZURQALNETConnectionFactory::DeleteConnectionFactory(); }
};

// Only the exact text SOCKET gives the socket class. Every other non-empty type in the table gives
// a pipe and S_OK, so a misspelt type shows up as the wrong class and not as an error.
TEST_F(FactoryTest, TypeNameSelectsTheClass) {
  struct Case {
    const char* type;
    const char* className;
  };
  // The type is compared with its letter case.
  const std::vector<Case> cases = {{"SOCKET", "ZURQALNETSocket"},
                                   {"PIPE", "ZURQALNETPipe"},
                                   {"socket", "ZURQALNETPipe"},
                                   {"SOCKET ", "ZURQALNETPipe"},
                                   {"anything", "ZURQALNETPipe"}};
  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  ASSERT_NE(nullptr, factory);
  for (const Case& c : cases) {
    // A new capture in each round, so that the expected lines are those of one creation and not of
    // all the rounds before it.
    TraceCapture trace("ZURQALNETDetails");
    ZURIQALNETConnection* connection = nullptr;
    ASSERT_HR(S_OK, factory->CreateConnectionObject(c.type, connection)) << c.type;
    // Takes over the reference before the next assertion, which may leave the function early;
    // being null is no trouble for it.
    Held held(connection);
    ASSERT_NE(nullptr, connection);
    EXPECT_STREQ(c.className, connection->IsA()) << c.type;
    EXPECT_EQ(1u, connection->GetRefCount()) << "the factory keeps no reference";
    EXPECT_EQ((std::vector<std::string>{"> ZURQALNETConnectionFactory::CreateConnectionObject",
                                        "returns 0",
                                        "< ZURQALNETConnectionFactory::CreateConnectionObject"}),
              trace.Lines());
  }
}

TEST_F(FactoryTest, EmptyTypeIsRefusedAndLeavesTheOutputAlone) {
  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  ZURQALNETPipe pipe;
  // Points at a real object, so that both kinds of change to the output, to null or to a new
  // connection, would be seen.
  ZURIQALNETConnection* connection = &pipe;
  TraceCapture trace("ZURQALNETDetails");
  EXPECT_HR(E_INVALIDARG, factory->CreateConnectionObject("", connection));
  EXPECT_EQ(&pipe, connection);
  // There is no "returns" line between the two, unlike in the traces of the calls that get as far
  // as creating an object.
  EXPECT_EQ((std::vector<std::string>{"> ZURQALNETConnectionFactory::CreateConnectionObject",
                                      "< ZURQALNETConnectionFactory::CreateConnectionObject"}),
            trace.Lines());
}

TEST_F(FactoryTest, EveryCallGivesANewObjectAndReplacesTheOutput) {
  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  ZURIQALNETConnection* first = nullptr;
  ASSERT_HR(S_OK, factory->CreateConnectionObject("SOCKET", first));
  Held heldFirst(first);
  // The output starts out holding the first connection. The call overwrites the pointer without
  // releasing what it pointed to, so a caller who passes a used variable must hold that reference
  // elsewhere, as heldFirst does.
  ZURIQALNETConnection* second = first;
  ASSERT_HR(S_OK, factory->CreateConnectionObject("SOCKET", second));
  Held heldSecond(second);
  EXPECT_NE(first, second);

  // Connections outlive the factory.
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  // A call through the interface shows that the object still works once the factory that made it
  // is gone.
  EXPECT_EQ(0, first->IsConnected());
}

TEST_F(FactoryTest, FailedInstantiationIsTracedWithTheClassName) {
  QALNET_SKIP_WITHOUT_TEST_HOOKS();
  // The factory must be fetched before the hook is armed: its own creation goes through the same
  // allocations and would use up the one failure.
  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  ZURIQALNETConnection* connection = nullptr;
  TraceCapture trace("ZURQALNETDetails");
  qalnet_test::FailNextComponentAllocations(1);
  EXPECT_HR(E_FAIL, factory->CreateConnectionObject("SOCKET", connection));
  qalnet_test::FailNextComponentAllocations(0);
  EXPECT_EQ(nullptr, connection);
  // The trace holds the result as a signed decimal number: E_FAIL is 0x80004005, which reads as
  // -2147467259 in 32 bits.
  EXPECT_EQ((std::vector<std::string>{
                "> ZURQALNETConnectionFactory::CreateConnectionObject",
                " Failed in OZMInstantiateComponent for Command Handler : ZURQALNETSocket",
                "returns -2147467259", "< ZURQALNETConnectionFactory::CreateConnectionObject"}),
            trace.Lines());
}

TEST_F(FactoryTest, SingletonIsReusedDeletedAndMadeAgain) {
  ZURQALNETConnectionFactory::DeleteConnectionFactory();  // none: nothing happens
  ZURQALNETConnectionFactory* first = ZURQALNETConnectionFactory::GetConnectionFactory();
  ASSERT_NE(nullptr, first);
  // While a factory exists the same pointer comes back, so callers share it and none of them owns
  // it.
  EXPECT_EQ(first, ZURQALNETConnectionFactory::GetConnectionFactory());
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
}

TEST_F(FactoryTest, SingletonWithoutMemoryIsNullAndTriedAgain) {
  QALNET_SKIP_WITHOUT_TEST_HOOKS();
  // A factory left in place would be returned without any allocation, and the failure asked for
  // below would never happen.
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  qalnet_test::FailNextComponentAllocations(1);
  EXPECT_EQ(nullptr, ZURQALNETConnectionFactory::GetConnectionFactory()) << "no memory";
  // The single failure was used up by the call above, so this one succeeds without resetting the
  // hook. It also shows that the null was not remembered.
  ZURQALNETConnectionFactory* again = ZURQALNETConnectionFactory::GetConnectionFactory();
  EXPECT_NE(nullptr, again) << "the next call tries again";
}

}  // namespace
