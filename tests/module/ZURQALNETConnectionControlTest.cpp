// The connection's control interface: reaching it through QueryInterface,
// and the failures both ends keep as values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackConnector.h"
#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "PythonListener.h"
#include "RawSocket.h"
#include "ServerFixture.h"
#include "SystemSockets.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURIQALNETConnectionControl.h"
#include "ZURQALNETClientSocket.h"
#include "ZURQALNETConnectionFactory.h"
#include "ZURQALNETSocket.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "ChildClient.h"
#endif

using qalnet_test::FileExists;
using qalnet_test::MakeDirectory;
using qalnet_test::RawListener;
using qalnet_test::RawSocket;
using qalnet_test::ServerFixture;
using qalnet_test::TempDir;
using qalnet_test::WriteFileText;
using Step = ZURQALNETFailureStep;

namespace {

//===-- QueryInterface -----------------------------------------------------===//

class ControlInterfaceTest : public ::testing::Test {
 protected:
  // Removes the process-wide factory that Create brings into being; connections already made are
  // not affected by it.
  void TearDown() override { ZURQALNETConnectionFactory::DeleteConnectionFactory(); }

  // Goes through the factory, as a user of the module would. The caller owns the one reference
  // returned, and gets null if the creation failed.
  ZURIQALNETConnection* Create(const char* type) {
    ZURIQALNETConnection* connection = nullptr;
    EXPECT_HR(S_OK, ZURQALNETConnectionFactory::GetConnectionFactory()->CreateConnectionObject(
                        type, connection));
    return connection;
  }
};

// Follows the reference count through both interfaces. They belong to one object, so each
// QueryInterface, AddRef and Release must move the same count, whichever pointer it is called on.
TEST_F(ControlInterfaceTest, SocketGivesTheControlOfTheSameObjectWithOneCount) {
  ZURIQALNETConnection* connection = Create("SOCKET");
  ASSERT_NE(nullptr, connection);
  ZURIQALNETConnectionControl* control = nullptr;
  ASSERT_HR(S_OK, connection->QueryInterface(IID_ZURIQALNETConnectionControl,
                                             reinterpret_cast<void**>(&control)));
  ASSERT_NE(nullptr, control);
  EXPECT_EQ(2u, connection->GetRefCount()) << "the reference the query handed out";

  // One identity: IUnknown from either interface is the same address, and
  // the connection interface from the control is the connection.
  void* fromConnection = nullptr;
  void* fromControl = nullptr;
  void* connectionFromControl = nullptr;
  ASSERT_HR(S_OK, connection->QueryInterface(IID_IUnknown, &fromConnection));
  ASSERT_HR(S_OK, control->QueryInterface(IID_IUnknown, &fromControl));
  ASSERT_HR(S_OK, control->QueryInterface(IID_ZURIQALNETConnection, &connectionFromControl));
  EXPECT_EQ(fromConnection, fromControl);
  EXPECT_EQ(static_cast<void*>(connection), connectionFromControl);
  // One reference from the creation, one for the control and three from the queries just made. The
  // lines below then go 4, 5, 4, 3, which leaves `connection`, `control` and `fromControl` each
  // holding one.
  EXPECT_EQ(5u, connection->GetRefCount());
  EXPECT_EQ(4u, control->Release()) << "AddRef and Release of the control count the object's";
  EXPECT_EQ(5u, control->AddRef());
  EXPECT_EQ(4u, static_cast<ZURIQALNETConnection*>(connectionFromControl)->Release());
  EXPECT_EQ(3u, static_cast<IUnknown*>(fromConnection)->Release());

  // The control works on that object: a Read without a client is its failure.
  OZMUnicodeString text;
  EXPECT_HR(E_INVALIDARG, connection->Read(text));
  // Read was called on the connection and the failure is fetched from the control, so a match
  // shows that both work on the same state.
  ZURQALNETFailure failure{};
  ASSERT_HR(S_OK, control->GetLastFailure(&failure));
  EXPECT_EQ(Step::kNotReady, failure.step);

  // The last reference may go through either interface.
  EXPECT_EQ(2u, static_cast<IUnknown*>(fromControl)->Release());
  EXPECT_EQ(1u, connection->Release());
  // The count reaches zero here and the object is gone, so neither pointer may be used afterwards.
  EXPECT_EQ(0u, control->Release());
}

TEST_F(ControlInterfaceTest, PipeHasNoControl) {
  ZURIQALNETConnection* connection = Create("PIPE");
  ASSERT_NE(nullptr, connection);
  // The variable's own address serves as a start value that can't be null, so the check below
  // shows that the refused query cleared the output.
  void* control = &control;
  EXPECT_HR(E_NOINTERFACE, connection->QueryInterface(IID_ZURIQALNETConnectionControl, &control));
  EXPECT_EQ(nullptr, control);
  // A refused query must not add a reference, or this object would never be freed by its single
  // Release.
  EXPECT_EQ(1u, connection->GetRefCount());
  connection->Release();
}

// Both ends are plain local objects here, used without a factory or reference counting. The same
// rules hold for each: a null output is E_POINTER, a negative wait limit is E_INVALIDARG, and zero
// is a valid limit.
TEST(ZURQALNETControlContractTest, ArgumentsOfBothEnds) {
  ZURQALNETSocket server;
  ZURQALNETClientSocket client("");
  EXPECT_HR(E_POINTER, server.QueryInterface(IID_ZURIQALNETConnectionControl, nullptr));
  EXPECT_HR(E_POINTER, server.GetLastFailure(nullptr));
  EXPECT_HR(E_POINTER, client.GetLastFailure(nullptr));
  EXPECT_HR(E_INVALIDARG, server.SetWaitLimit(-1));
  EXPECT_HR(E_INVALIDARG, client.SetWaitLimit(-1));
  EXPECT_HR(S_OK, server.SetWaitLimit(0));
  EXPECT_HR(S_OK, client.SetWaitLimit(100));

  // Before any failure: nothing.
  ZURQALNETFailure failure;
  // Set to a real step first, so that reading kNone afterwards proves the call filled the
  // structure in even though there was nothing to report.
  failure.step = Step::kWaitLimit;
  ASSERT_HR(S_OK, server.GetLastFailure(&failure));
  EXPECT_EQ(Step::kNone, failure.step);
  EXPECT_EQ(0, failure.systemError);
  EXPECT_STREQ("", failure.text);
  failure.step = Step::kWaitLimit;
  ASSERT_HR(S_OK, client.GetLastFailure(&failure));
  EXPECT_EQ(Step::kNone, failure.step);
}

//===-- Failures as values -------------------------------------------------===//

// What a failure must hold. `systemError` kAnyError: some error the layer
// can describe (the number differs between systems).
constexpr std::int32_t kAnyError = 1 << 30;
// Holds no text, because ExpectFailure works out the wanted text from `systemError`.
struct Expected {
  Step step;
  HRESULT result;
  std::int32_t systemError;
};

// The text the failure must carry for its error: the layer's socket error
// text, or the system's text of a file error.
std::string SocketErrorText(int error) {
  char text[512];
  // The buffer's size goes along with it, and the text is copied into the returned string before
  // the buffer goes out of scope.
  OZMDescribeSocketError(error, text, sizeof text);
  return text;
}

// Checks all four parts of a failure. `fileError` tells which source the number came from, since
// the same number can mean one thing to the file system and another to the socket layer.
void ExpectFailure(const ZURQALNETFailure& failure, const Expected& expected, bool fileError) {
  // The steps are compared as integers so that a mismatch is printed as two readable numbers.
  EXPECT_EQ(static_cast<int>(expected.step), static_cast<int>(failure.step));
  EXPECT_HR(expected.result, failure.result);
  if (expected.systemError == kAnyError) {
    EXPECT_NE(0, failure.systemError);
  } else {
    EXPECT_EQ(expected.systemError, failure.systemError);
  }
  // Zero is handled first: a failure without a system error must carry an empty text, whichever
  // source `fileError` names.
  const std::string text = failure.systemError == 0 ? ""
                           : fileError ? qalnet_test::SystemErrorText(failure.systemError)
                                       : SocketErrorText(failure.systemError);
  EXPECT_EQ(text, failure.text);
#if !defined(_WIN32)
  // (Under wine some socket errors have no text.)
  if (failure.systemError != 0) {
    EXPECT_STRNE("", failure.text);
  }
#endif
}

// Returns a copy, so the caller can compare it after later calls have replaced the failure kept in
// the object.
ZURQALNETFailure LastFailure(ZURQALNETSocket& server) {
  ZURQALNETFailure failure{};
  EXPECT_HR(S_OK, server.GetLastFailure(&failure));
  return failure;
}

ZURQALNETFailure LastFailure(const ZURQALNETClientSocket& client) {
  ZURQALNETFailure failure{};
  EXPECT_HR(S_OK, client.GetLastFailure(&failure));
  return failure;
}

// Refuses every client, for the length of a test.
bool RefuseEveryone(std::int32_t) {
  return false;
}

class ServerFailureTest : public ServerFixture {
 protected:
  // A client that has made one whole exchange with the server.
  void Exchange(RawSocket& client) {
    // A failing ASSERT leaves only this function, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_HR(S_OK, ConnectClient(client));
    ASSERT_TRUE(client.SendAll("<a/>"));
    OZMUnicodeString request;
    ASSERT_HR(S_OK, server.Read(request));
  }
};

// One server object goes through all the cases, so each round has to undo what the round before
// did to it: Initialize resets the range and Close ends the start.
TEST_F(ServerFailureTest, StartFailuresNameTheirStepAndTheSystemError) {
  struct Case {
    const char* name;
    // Prepares the failure in the fresh `folder`; gives Connect's folder
    // argument.
    std::function<std::string(ZURQALNETSocket&, const TempDir&, RawListener&)> prepare;
    Expected expected;
    bool fileError;
  };
  const std::vector<Case> cases = {
      {"the one port of the range is taken",
       [](ZURQALNETSocket& socket, const TempDir& folder, RawListener& taken) {
         // First and last port are the same, and `taken` is listening on it. With a range of one
         // the search has nowhere else to go.
         socket.Initialize(taken.Port(), taken.Port());
         return folder.Path();
       },
       {Step::kNoFreePort, E_FAIL, qalnet_test::kErrorAddressInUse},
       false},
      {"the folder does not exist",
       [](ZURQALNETSocket&, const TempDir& folder, RawListener&) { return folder.File("missing"); },
       {Step::kPortFile, E_FAIL, qalnet_test::kErrorNoSuchFolder},
       true},
      {"a folder in the port file's place",
       [](ZURQALNETSocket&, const TempDir& folder, RawListener&) {
         // A folder with this name can't be opened as a file for writing. The error number for
         // that depends on the system, so the row accepts any number but zero.
         EXPECT_TRUE(MakeDirectory(folder.File("tarvex.port")));
         return folder.Path();
       },
       {Step::kPortFile, E_FAIL, kAnyError},
       true},
      {"a folder in the process-ID file's place",
       [](ZURQALNETSocket&, const TempDir& folder, RawListener&) {
         EXPECT_TRUE(MakeDirectory(folder.File("tarvex.processid")));
         return folder.Path();
       },
       {Step::kProcessIdFile, E_FAIL, kAnyError},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawListener taken;
    TempDir dir;
    // The first case narrows the range to a taken port. Without this reset the later cases would
    // fail at the port search and never reach their files.
    server.Initialize(0, 0);
    // The string is kept in a variable because Connect is given a pointer into it.
    const std::string folder = c.prepare(server, dir, taken);
    EXPECT_HR(E_FAIL, server.Connect("", folder.c_str()));
    ExpectFailure(LastFailure(server), c.expected, c.fileError);
    server.Close();
  }
}

TEST_F(ServerFailureTest, RefusedClientIsTheAcceptsFailure) {
  // The refusal holds only while this object lives, so it has to be declared before the first
  // client connects and stay in scope to the end.
  qalnet_test::PolicyScope refuse(&RefuseEveryone);
  RawSocket first;
  EXPECT_HR(E_FAIL, ConnectClient(first));
  // Connect itself reports the general E_FAIL, so the failure's system error is the one place
  // where the caller can learn that the client was refused.
  ExpectFailure(LastFailure(server), {Step::kRefusedOtherUser, E_FAIL, OZMSOCK_E_REFUSED}, false);
  EXPECT_TRUE(FileExists(profile.File("tarvex.port"))) << "the start stays";

  // Listen gives the accept's own result, and so does its failure.
  RawSocket second;
  const HRESULT listened = ListenForClient(second);
  EXPECT_HR(static_cast<HRESULT>(OZMSOCK_E_REFUSED), listened);
  ExpectFailure(LastFailure(server), {Step::kRefusedOtherUser, listened, OZMSOCK_E_REFUSED}, false);
}

// The three clients differ only in how they end the conversation, and Read returns E_FAIL for all
// of them. Telling them apart is what the step and the system error are for.
TEST_F(ServerFailureTest, ReadFailuresNameWhatTheClientDid) {
  struct Case {
    const char* name;
    std::function<void(RawSocket&)> act;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"speaks HTTP",
       [](RawSocket& client) { EXPECT_TRUE(client.SendAll("GET / HTTP/1.1\r\n\r\n")); },
       {Step::kForeignProtocol, E_FAIL, OZMSOCK_E_FOREIGN_PROTOCOL}},
      {"closes inside a request",
       [](RawSocket& client) {
         // The request is begun but not finished, so the close that follows comes in the middle of
         // it.
         EXPECT_TRUE(client.SendAll("<b"));
         client.Close();
       },
       {Step::kPeerClosed, E_FAIL, OZMSOCK_E_PEER_CLOSED}},
      {"resets the connection",
       [](RawSocket& client) {
         // Lingering switched on with a time of zero makes the close drop the connection with a
         // reset instead of ending it in the normal way, so the server sees an error and not an
         // end of data.
         const linger reset{1, 0};
         EXPECT_EQ(0, setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER,
                                 reinterpret_cast<const char*>(&reset), sizeof reset));
         client.Close();
       },
       {Step::kReceiving, E_FAIL, qalnet_test::kErrorConnectionReset}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(_WIN32)
    // Under wine a reset reads as the peer's close.
    if (c.expected.step == Step::kReceiving) continue;
#endif
    RawSocket client;
    // The HTTP client must not exchange anything first: its request line has to be the first thing
    // the server gets from it.
    if (c.expected.step == Step::kForeignProtocol) {
      ASSERT_HR(S_OK, ConnectClient(client));
    } else {
      // The client has spoken: it is the one served, whatever it does next.
      ASSERT_NO_FATAL_FAILURE(Exchange(client));
    }
    // The client acts before the server reads. The bytes and the close wait in the server's
    // socket, so one thread is enough for the test.
    c.act(client);
    OZMUnicodeString request;
    EXPECT_HR(E_FAIL, server.Read(request));
    ExpectFailure(LastFailure(server), c.expected, false);
    server.Close();
  }
}

// Walks one server through its states and makes a call that doesn't fit in each. No system call
// failed in these cases, so the system error is 0 and the text is empty.
TEST_F(ServerFailureTest, CallsThatDoNotFitTheStateAreNotReady) {
  OZMUnicodeString text;
  // Nothing has been started yet. Read answers with E_INVALIDARG and Listen with E_FAIL, and the
  // failure's result follows the call that made it.
  EXPECT_HR(E_INVALIDARG, server.Read(text));
  ExpectFailure(LastFailure(server), {Step::kNotReady, E_INVALIDARG, 0}, false);
  EXPECT_HR(E_FAIL, server.Listen());
  ExpectFailure(LastFailure(server), {Step::kNotReady, E_FAIL, 0}, false);

  RawSocket client;
  ASSERT_HR(S_OK, ConnectClient(client));
  EXPECT_HR(E_FAIL, server.Connect("", "")) << "listening already";
  ExpectFailure(LastFailure(server), {Step::kNotReady, E_FAIL, 0}, false);
  // A success clears nothing.
  ASSERT_TRUE(client.SendAll("<a/>"));
  // The failure checked next is still the one from the refused Connect, so a caller must look at a
  // call's own result first: a stored failure doesn't mean that the latest call failed.
  ASSERT_HR(S_OK, server.Read(text));
  ExpectFailure(LastFailure(server), {Step::kNotReady, E_FAIL, 0}, false);

  server.Close();
  EXPECT_HR(E_INVALIDARG, server.Write("<response/>"));
  // The result is now E_INVALIDARG where it was E_FAIL before, which shows that a new failure
  // replaces the old one.
  ExpectFailure(LastFailure(server), {Step::kNotReady, E_INVALIDARG, 0}, false);
}

// The rows follow the order in which an open proceeds: no path, no file, no number in it, a number
// that is no port, and finally nobody at the port. The first four belong to the port file step;
// only the last reaches the connect.
TEST(ZURQALNETClientFailureTest, OpenConnectionFailuresNameTheirStep) {
  TempDir folder;
  const std::string port = folder.File("tarvex.port");
  struct Case {
    const char* name;
    std::string path;
    std::string content;  // written to `path` when not empty
    Expected expected;
    bool fileError;
  };
  const std::vector<Case> cases = {
      {"no path", "", "", {Step::kPortFile, E_FAIL, 0}, false},
      {"a folder that does not exist",
       folder.File("missing") + qalnet_test::kPathSeparator + "tarvex.port",
       "",
       {Step::kPortFile, E_FAIL, qalnet_test::kErrorNoSuchFolder},
       true},
      {"no number", port, "port 2000", {Step::kPortFile, E_FAIL, 0}, false},
      {"a number outside the ports", port, "70000", {Step::kPortFile, E_FAIL, 0}, false},
      {"nothing listens",
       port,
       std::to_string(qalnet_test::UnusedPort()),
       {Step::kConnecting, E_FAIL, qalnet_test::kErrorConnectionRefused},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty content means that no file is written. The row with the missing folder depends on
    // this, since writing there would fail the test's own setup.
    if (!c.content.empty()) {
      ASSERT_TRUE(WriteFileText(c.path, c.content));
    }
    // A new client for every row, so that a failure left from an earlier one can't pass for this
    // row's.
    ZURQALNETClientSocket client(c.path.c_str());
    EXPECT_HR(c.expected.result, client.OpenConnection());
    ExpectFailure(LastFailure(client), c.expected, c.fileError);
  }
}

TEST(ZURQALNETClientFailureTest, ReadAndWriteFailuresNameTheirStep) {
  TempDir folder;
  RawListener server;
  const std::string path = folder.File("tarvex.port");
  ASSERT_TRUE(WriteFileText(path, std::to_string(server.Port())));
  ZURQALNETClientSocket client(path.c_str());
  OZMUnicodeString reply;
  EXPECT_HR(E_FAIL, client.Write("<a/>"));
  // The step is the same as for a server called too early, but here the system error is the
  // layer's own code for a socket that isn't open, and not 0.
  ExpectFailure(LastFailure(client), {Step::kNotReady, E_FAIL, OZMSOCK_E_NOT_OPEN}, false);

  ASSERT_HR(S_OK, client.OpenConnection());
  RawSocket accepted = server.Accept();
  ASSERT_TRUE(accepted.IsOpen());
  // The reply breaks off before its end tag, so the close that follows counts as the peer leaving
  // and not as the end of a reply.
  ASSERT_TRUE(accepted.SendAll("<response>cut"));
  accepted.Close();
  EXPECT_HR(E_FAIL, client.Read(reply));
  // This replaces the failure of the Write above: the client keeps just the latest one.
  ExpectFailure(LastFailure(client), {Step::kPeerClosed, E_FAIL, OZMSOCK_E_PEER_CLOSED}, false);
  EXPECT_EQ(0, client.IsSocketOpen());
}

#if !defined(_WIN32)
TEST(ZURQALNETClientFailureTest, AnotherUsersServerIsRefused) {
  // Changing to another user's ID needs root, so the test is skipped, not failed, when run by an
  // ordinary user.
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can run a listener as another user";
  }
  if (!qalnet_test::HavePython()) {
    GTEST_SKIP() << "no python3 for a listener in another process";
  }
  // The listener has to be a process of its own, because the client judges the user that owns the
  // other end and a listener in this process would belong to the same user.
  const std::unique_ptr<qalnet_test::Process> listener =
      qalnet_test::StartPythonListener(static_cast<int>(qalnet_test::kNobody));
  // The child prints its port as its first line. Reading it also makes the test wait until the
  // listener has a port; an empty line means that it did not start, and its error output is shown.
  const std::string port = listener->ReadLine();
  ASSERT_FALSE(port.empty()) << listener->Err();
  TempDir folder;
  const std::string path = folder.File("tarvex.port");
  ASSERT_TRUE(WriteFileText(path, port));
  ZURQALNETClientSocket client(path.c_str());
  // The port file is good and something listens there, so the refusal can only come from who runs
  // the listener.
  EXPECT_HR(E_FAIL, client.OpenConnection());
  ExpectFailure(LastFailure(client), {Step::kRefusedOtherUser, E_FAIL, OZMSOCK_E_REFUSED}, false);
  // Waits for the child, so that it doesn't outlast the test.
  listener->Wait();
}
#endif

}  // namespace
