// The layer's one wait over the test backend: a control whose wake-up
// handle cannot be made still ends waits, and a first-speaker wait whose
// newcomer gave up before it was taken keeps to its own time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "FaultyCalls.h"
#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "OZMWaitControl.h"
#include "RawSocket.h"
#include "SocketFaults.h"

namespace {

using qalnet_test::Call;
using qalnet_test::kFailure;
using qalnet_test::RawSocket;
using qalnet_test::SocketFaultTest;

// Without a wake-up handle a wait looks at the request every few
// milliseconds: an Interrupt from another thread and the wait limit end it
// all the same, and each wait tries to make the handle again.
TEST_F(SocketFaultTest, WaitWithoutWakeHandleStillEnds) {
  RawSocket peer;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(BytesWaiting(peer, &server, "x"));
  char byte;
  std::uint32_t received = 0;
  ASSERT_EQ(0, server->SmartReceive(&byte, 1, 1, &received, 0));
  OZMWaitControl control;
  server->SetWaitControl(&control);
  _faults.Fail(Call::kMakeWake, kFailure, 2);

  // The Interrupt comes once the wait has looked twice: it is in its loop
  // of short looks.
  const int looks = _faults.Count(Call::kWaitAny) + 2;
  std::thread interrupter([&] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (_faults.Count(Call::kWaitAny) < looks && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control.Interrupt();
  });
  EXPECT_EQ(OZMSOCK_E_INTERRUPTED, server->SmartReceive(&byte, 1, 0, &received, 0));
  interrupter.join();

  control.SetWaitLimit(100);
  const auto begun = std::chrono::steady_clock::now();
  control.BeginOperation();
  EXPECT_EQ(OZMSOCK_E_WAIT_LIMIT, server->SmartReceive(&byte, 1, 0, &received, 0));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(100));
  EXPECT_EQ(2, _faults.Count(Call::kMakeWake));
  control.EndOperation();

  ASSERT_TRUE(peer.SendAll("y"));
  ASSERT_EQ(0, server->SmartReceive(&byte, 1, 5, &received, 0));
  EXPECT_EQ('y', byte);
}

// What the system does when a client resets while it waits in the queue
// (BSD, Windows): the listener showed it, and accept finds it gone.
int AcceptOfAClientThatGaveUp(ozm_net::Handle listener, ozm_net::Handle* accepted) {
  const int result = ozm_net::SystemCalls().accept(listener, accepted);
  if (result != 0) return result;
  ozm_net::SystemCalls().close(*accepted);
  *accepted = ozm_net::kNoHandle;
  return qalnet_test::ErrorsOf(ozm_net::ErrorKind::kPeerGaveUp).front().number;
}

// The first-bytes wait takes newcomers from the listener; one that is gone
// by the time it is taken sends it back to the wait, which still ends at
// its own time-out.
TEST_F(SocketFaultTest, FirstBytesWaitOutlivesANewcomerThatGaveUp) {
  RawSocket silent;
  std::unique_ptr<OZMSockets> server;
  ASSERT_NO_FATAL_FAILURE(RawPair(silent, &server));
  RawSocket leaving;
  ASSERT_TRUE(leaving.Connect(_port));
  ASSERT_TRUE(qalnet_test::WaitReadable(Connector().GetHandler(), qalnet_test::kWaitMs));
  const ozm_net::SocketCalls table = _faults.Table();
  _faults.Table().accept = AcceptOfAClientThatGaveUp;
  char byte;
  std::uint32_t received = 0;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(OZMSOCK_RECEIVE_AGAIN, server->SmartReceive(&byte, 1, 1, &received, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
  _faults.Table().accept = table.accept;
  ASSERT_TRUE(silent.SendAll("<z/>"));
  char bytes[8];
  ASSERT_EQ(0, server->SmartReceive(bytes, sizeof bytes, 5, &received, 0));
  EXPECT_EQ("<z/>", std::string(bytes, received));
}

}  // namespace
