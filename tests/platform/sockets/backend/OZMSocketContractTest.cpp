// The socket layer's rules over its table of system calls, on real sockets on
// the loopback interface, that hold over the system's own backend and over
// the test backend alike (which changes the thread's last error in every
// call, as the Windows calls do). The failures on demand are in
// OZMSocketFaultTest.cpp and OZMSocketConnectorFaultTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FaultyCalls.h"
#include "LoopbackConnector.h"
#include "OZMSocketConnector.h"
#include "OZMSocketSystem.h"
#include "OZMSockets.h"
#include "RawSocket.h"
#include "SocketFaults.h"
#include "SystemSockets.h"
#include "TestSystem.h"

namespace {

using qalnet_test::FaultyCalls;
using qalnet_test::kEarlierError;
using qalnet_test::RawSocket;
using qalnet_test::SystemError;

TEST(SocketBackendTest, KindOfNamesEachSystemError) {
  for (const SystemError& error : qalnet_test::kSystemErrors) {
    EXPECT_EQ(error.kind, ozm_net::SystemCalls().kindOf(error.number)) << error.name;
  }
}

// The wait tells each socket that is ready, not only the first, with a
// wake-up handle and without one: two of four accepted sockets have bytes,
// and with the wake-up signalled alone it names none.
TEST(SocketBackendTest, WaitTellsEverySocketThatIsReady) {
  qalnet_test::LoopbackConnector connector(0);
  ASSERT_NO_FATAL_FAILURE(connector.Declare());
  RawSocket peers[4];
  std::unique_ptr<OZMSockets> servers[4];
  ozm_net::Handle handles[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(connector.RawPair(peers[i], &servers[i]));
    handles[i] = servers[i]->GetHandler();
  }
  const ozm_net::SocketCalls& calls = ozm_net::SystemCalls();
  ozm_net::WakeHandle wakeRead = ozm_net::kNoWake;
  ozm_net::WakeHandle wakeWrite = ozm_net::kNoWake;
  ASSERT_EQ(0, calls.makeWake(&wakeRead, &wakeWrite));
  calls.signalWake(wakeWrite);
  std::size_t ready = 99;
  bool each[4] = {true, true, true, true};
  EXPECT_EQ(0, calls.waitAny(handles, 4, wakeRead, ozm_net::WaitFor::kRead, 1000, &ready, each));
  EXPECT_EQ(4u, ready);
  EXPECT_EQ((std::vector<bool>{false, false, false, false}), std::vector<bool>(each, each + 4));
  calls.clearWake(wakeRead);

  ASSERT_TRUE(peers[1].SendAll("a") && peers[3].SendAll("b"));
  ASSERT_TRUE(qalnet_test::WaitReadable(handles[1], qalnet_test::kWaitMs));
  ASSERT_TRUE(qalnet_test::WaitReadable(handles[3], qalnet_test::kWaitMs));
  for (const ozm_net::WakeHandle wake : {ozm_net::kNoWake, wakeRead}) {
    SCOPED_TRACE(wake == ozm_net::kNoWake ? "no wake-up handle" : "a wake-up handle");
    std::fill(each, each + 4, false);
    EXPECT_EQ(0, calls.waitAny(handles, 4, wake, ozm_net::WaitFor::kRead, 1000, &ready, each));
    EXPECT_EQ(1u, ready);
    EXPECT_EQ((std::vector<bool>{false, true, false, true}), std::vector<bool>(each, each + 4));
  }
  calls.closeWake(wakeRead, wakeWrite);
}

//===-- Over the system's backend and the test backend ---------------------===//

// The test backend changes the thread's last error in every call, as the
// Windows calls do, and injects nothing.
class SocketContractTest : public ::testing::TestWithParam<bool>,
                           public qalnet_test::LoopbackConnector {
 protected:
  SocketContractTest() : _faults(GetParam() ? new FaultyCalls : nullptr) {}
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Declare()); }
  std::unique_ptr<FaultyCalls> _faults;
};

// The last socket error after each successful operation is the one before it.
TEST_P(SocketContractTest, SuccessLeavesTheLastErrorAsItWas) {
  std::vector<std::string> changedBy;
  auto check = [&changedBy](const char* operation) {
    const int error = OZMGetLastSocketError();
    if (error != kEarlierError) changedBy.push_back(operation + (" " + std::to_string(error)));
    OZMSetLastSocketError(kEarlierError);
  };
  OZMSetLastSocketError(kEarlierError);
  {
    OZMSocketConnector connector(0, 1, qalnet_test::kLayerIPv4);
    const int declared = connector.Declare(nullptr);
    check("Declare");
    ASSERT_EQ(0, declared);
    const std::uint16_t port = connector.GetPort();
    check("OZMSocketConnector::GetPort");

    OZMSockets client(-1, nullptr);
    const int connected = client.Connect(port, "localhost");
    check("Connect");
    ASSERT_EQ(0, connected);
    ASSERT_TRUE(qalnet_test::WaitReadable(connector.GetHandler(), qalnet_test::kWaitMs));
    OZMSockets* acceptedRaw = nullptr;
    const int accepted = connector.Accept(&acceptedRaw);
    check("Accept");
    ASSERT_EQ(0, accepted);
    std::unique_ptr<OZMSockets> server(acceptedRaw);

    (void)client.GetPort();
    check("GetPort");
    OZMSockAddrIn address{};
    (void)server->GetPeerAddress(address);
    check("GetPeerAddress");
    EXPECT_EQ(0, client.BasicSend("ping", 4));
    check("BasicSend");
    char buffer[8];
    std::uint32_t received = 0;
    EXPECT_EQ(0, server->SmartReceive(buffer, sizeof buffer, 5, &received, 0));
    check("SmartReceive");
    EXPECT_EQ(0, client.Close());
    check("Close");
    server.reset();
    check("~OZMSockets");
  }
  check("~OZMSocketConnector");
  EXPECT_TRUE(changedBy.empty()) << ::testing::PrintToString(changedBy);
}

// Failures with causes of their own store the error they give.
TEST_P(SocketContractTest, FailureStoresItsError) {
  OZMSetLastSocketError(kEarlierError);
  OZMSocketConnector taken(Port(), 1, qalnet_test::kLayerIPv4);
  EXPECT_EQ(qalnet_test::kErrorAddressInUse, taken.Declare(nullptr));
  EXPECT_EQ(qalnet_test::kErrorAddressInUse, OZMGetLastSocketError());

  OZMSockets client(-1, nullptr);
  OZMSetLastSocketError(kEarlierError);
  EXPECT_EQ(qalnet_test::kErrorConnectionRefused,
            client.Connect(qalnet_test::UnusedPort(), "127.0.0.1"));
  EXPECT_EQ(qalnet_test::kErrorConnectionRefused, OZMGetLastSocketError());

  RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
  peer.Close();
  char byte;
  std::uint32_t received = 0;
  OZMSetLastSocketError(kEarlierError);
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, server->SmartReceive(&byte, 1, 5, &received, 0));
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, OZMGetLastSocketError());
}

INSTANTIATE_TEST_SUITE_P(Backends, SocketContractTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& backend) {
                           return backend.param ? "TestBackend" : "SystemBackend";
                         });
}  // namespace
