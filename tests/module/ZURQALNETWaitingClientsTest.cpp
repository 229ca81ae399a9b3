// Clients that wait their turn while the server waits for a first byte:
// none is closed while it may still be about to speak, and a client that
// has spoken is never closed; only one that has stayed silent for the grace
// time gives way, and only to a new connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "OZMSocketConnector.h"
#include "RawSocket.h"
#include "SilentClientFixture.h"
#include "TestSupport.h"

using qalnet_test::RawSocket;

namespace {

constexpr auto kGrace = std::chrono::milliseconds(OZMSocketConnector::kSilentGraceMs);

// Connects, sends `request` at once (or `delay` after connecting) and gives
// the reply, empty when none came.
std::string Ask(std::uint16_t port, const std::string& request,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  RawSocket client;
  if (!client.Connect(port)) return std::string();
  std::this_thread::sleep_for(delay);
  if (!client.SendAll(request)) return std::string();
  return client.ReceiveUntil("</response>", 10000);
}

std::string NumberedRequest(int n) {
  return "<request n=\"" + std::to_string(n) + "\"/>";
}

std::string Reply(const std::string& request) {
  return "<response>" + request + "</response>";
}

class WaitingClientsTest : public qalnet_test::SilentClientTest {
 protected:
  // The server holds `silent[0]` as its client and waits for its first
  // byte; every other of the silent clients is taken while it waits, as
  // many as the room holds. `*oldestConnects` is a time before the first of
  // those was taken.
  void FillWithSilentClients(std::vector<RawSocket>* silent,
                             std::chrono::steady_clock::time_point* oldestConnects = nullptr) {
    _port = StartServing(0, 0);
    ASSERT_NE(0, _port);
    silent->resize(OZMSocketConnector::MostWaitingNow() + 1);
    for (std::size_t i = 0; i < silent->size(); ++i) {
      if (i == 1 && oldestConnects != nullptr) *oldestConnects = std::chrono::steady_clock::now();
      ASSERT_TRUE((*silent)[i].Connect(_port));
    }
  }
  std::uint16_t _port = 0;
};

// A burst of clients, all connected before any of them speaks and each
// speaking right after, is served whole, round after round, on a port of a
// range (a backlog of 1) as on one the system picks: none is passed over
// or closed unserved.
TEST_F(WaitingClientsTest, BurstOfClientsThatSpeakRightAfterConnectingIsServedWhole) {
  constexpr int kClients = 20;
  constexpr int kRounds = 5;
  const int rangeStart = qalnet_test::UnusedPort();
  for (const bool range : {false, true}) {
    SCOPED_TRACE(range ? "range port" : "system port");
    passedOver.Reset();
    const std::uint16_t port =
        range ? StartServing(rangeStart, std::min(rangeStart + 10, 65535)) : StartServing(0, 0);
    ASSERT_NE(0, port);
    int served = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<RawSocket> clients(kClients);
      for (RawSocket& client : clients) ASSERT_TRUE(client.Connect(port));
      // Each one says it has no more to send, so that the server goes on to
      // the next once it has answered.
      for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(clients[static_cast<std::size_t>(i)].SendAll(NumberedRequest(i)));
        clients[static_cast<std::size_t>(i)].ShutdownWrite();
      }
      for (int i = 0; i < kClients; ++i) {
        const std::string reply = clients[static_cast<std::size_t>(i)].ReceiveUntil("</response>");
        if (reply == Reply(NumberedRequest(i))) ++served;
      }
    }
    EXPECT_EQ(kClients * kRounds, served);
    EXPECT_EQ(0, passedOver.Get());
    StopServing();
    server.Close();
  }
}

// An engine that connects and speaks a little later is served though
// silent connections arrive right after it, round after round.
TEST_F(WaitingClientsTest, EngineThatSpeaksLateAmongSilentClientsIsServed) {
  constexpr int kSilentPerRound = 15;
  const std::uint16_t port = StartServing(0, 0);
  ASSERT_NE(0, port);
  std::vector<RawSocket> silent(1);
  ASSERT_TRUE(silent[0].Connect(port));  // the server's first client, silent
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RawSocket engine;
    ASSERT_TRUE(engine.Connect(port));
    const auto speak = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    for (int i = 0; i < kSilentPerRound; ++i) {
      silent.emplace_back();
      ASSERT_TRUE(silent.back().Connect(port));
    }
    std::this_thread::sleep_until(speak);
    const std::string request = "<engine round=\"" + std::to_string(round) + "\"/>";
    ASSERT_TRUE(engine.SendAll(request));
    EXPECT_EQ(Reply(request), engine.ReceiveUntil("</response>", 10000));
  }
  EXPECT_EQ(0, passedOver.Get());
  silent.clear();
}

// While as many clients wait as may, all silent for less than the grace
// time, a new connection stays in the system's queue, though it has spoken;
// once the grace time has run out the oldest waiting client gives way to
// it (not the server's own client).
TEST_F(WaitingClientsTest, NewConnectionWaitsInTheQueueUntilTheGraceTimeRunsOut) {
  std::vector<RawSocket> silent;
  std::chrono::steady_clock::time_point oldestConnects;
  ASSERT_NO_FATAL_FAILURE(FillWithSilentClients(&silent, &oldestConnects));
  EXPECT_EQ(Reply("<late/>"), Ask(_port, "<late/>"));
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(1, passedOver.Get());
  // Neither before the oldest waiting client's grace time ran out.
  EXPECT_GE(passedOver.First(), oldestConnects + kGrace);
  EXPECT_GE(answered, oldestConnects + kGrace);
  for (std::size_t i = 0; i < silent.size(); ++i) {
    EXPECT_EQ(i == 1, silent[i].PeerClosed(i == 1 ? 5000 : 0)) << i;
  }
  silent.clear();
}

// Silent past the grace time, the waiting clients stay while no new
// connection comes; and the oldest of them, the one that would give way,
// is served once it speaks, though a new connection waits behind it. The
// new connection then has the place it left.
TEST_F(WaitingClientsTest, SilentPastTheGraceTimeGivesWayOnlyToANewConnection) {
  std::vector<RawSocket> silent;
  ASSERT_NO_FATAL_FAILURE(FillWithSilentClients(&silent));
  std::this_thread::sleep_for(kGrace + kGrace / 4);
  EXPECT_EQ(0, passedOver.Get());
  for (std::size_t i = 0; i < silent.size(); ++i) EXPECT_FALSE(silent[i].PeerClosed(0)) << i;

  ASSERT_TRUE(silent[1].SendAll("<oldest/>"));
  std::string reply;
  std::thread late([&] { reply = Ask(_port, "<late/>"); });
  EXPECT_EQ(Reply("<oldest/>"), silent[1].ReceiveUntil("</response>", 10000));
  silent[1].Close();
  late.join();
  EXPECT_EQ(Reply("<late/>"), reply);
  EXPECT_EQ(0, passedOver.Get());
  silent.clear();
}

}  // namespace
