// Connections that send nothing hold no claim on the server: a browser's
// preconnect to the host's port must not lock the engine out. The first
// client to send a byte is served; one that has sent a byte keeps the server
// until its request is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "RawSocket.h"
#include "SilentClientFixture.h"
#include "SystemSockets.h"
#include "TestSupport.h"

using qalnet_test::RawSocket;
using qalnet_test::SilentClientTest;

namespace {

// However many silent connections came first, the one that speaks is served
// and answered. The silent ones wait their turn, none passed over while
// there is room: the next Listen hands out the oldest of them, and Close
// closes those still waiting.
TEST_F(SilentClientTest, FirstClientToSpeakIsServedAndTheSilentOnesWait) {
  for (const int silentCount : {1, 3, 12}) {
    SCOPED_TRACE(silentCount);
    passedOver.Reset();
    std::vector<RawSocket> silent(static_cast<std::size_t>(silentCount));
    ASSERT_HR(S_OK, ConnectClient(silent[0]));
    StartRead();
    for (std::size_t i = 1; i < silent.size(); ++i) ASSERT_TRUE(silent[i].Connect(Port()));
    RawSocket engine;
    ASSERT_TRUE(engine.Connect(Port()));
    ASSERT_TRUE(engine.SendAll("<request id=\"1\"/>"));
    ASSERT_HR(S_OK, FinishRead());
    EXPECT_EQ("<request id=\"1\"/>", Request());
    ASSERT_HR(S_OK, server.Write("<response/>"));
    EXPECT_EQ("<response/>", engine.ReceiveUntil("<response/>"));
    EXPECT_EQ(0, passedOver.Get());
    for (int i = 0; i < silentCount; ++i) {
      EXPECT_FALSE(silent[static_cast<std::size_t>(i)].PeerClosed(100)) << i;
    }

    // The engine goes away; the host reads nothing more and listens again.
    engine.Close();
    StartRead();
    EXPECT_HR(E_FAIL, FinishRead());
    // A waiting client's turn comes: each one still open asks, and the one
    // the next Listen hands out is served.
    ASSERT_HR(S_OK, server.Listen());
    std::vector<std::string> asked;
    for (int i = 0; i < silentCount; ++i) {
      asked.push_back("<request id=\"" + std::to_string(i) + "\"/>");
      ASSERT_TRUE(silent[static_cast<std::size_t>(i)].SendAll(asked.back()));
    }
    StartRead();
    ASSERT_HR(S_OK, FinishRead());
    EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), Request())) << Request();
    server.Close();
    for (RawSocket& peer : silent) EXPECT_TRUE(peer.PeerClosed()) << "a waiting client stays open";
  }
}

// The client shut down after a silent client gave way is the one served.
TEST_F(SilentClientTest, ShutdownTraceNamesTheClientServed) {
  RawSocket silent;
  ASSERT_HR(S_OK, ConnectClient(silent));
  StartRead();
  RawSocket engine;
  ASSERT_TRUE(engine.Connect(Port()));
  ASSERT_TRUE(engine.SendAll("<a/>"));
  ASSERT_HR(S_OK, FinishRead());
  const std::string served = " port(transport protocol port number) = " +
                             std::to_string(ntohs(qalnet_test::LocalName(engine.Fd()).sin_port));
  qalnet_test::TraceCapture trace("ZURQALNETDetails");
  server.Close();
  const std::vector<std::string>& lines = trace.Lines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), served));
}

// A client of another protocol that speaks first does not cost the engine
// its place: it is refused, and the engine, which waited, is served next.
TEST_F(SilentClientTest, ForeignSpeakerFirstLeavesTheWaitingEngineItsTurn) {
  RawSocket web;
  ASSERT_HR(S_OK, ConnectClient(web));
  StartRead();
  RawSocket engine;
  ASSERT_TRUE(engine.Connect(Port()));
  ASSERT_TRUE(web.SendAll("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_HR(E_FAIL, FinishRead());
  ASSERT_HR(S_OK, server.Listen());
  ASSERT_TRUE(engine.SendAll("<a/>"));
  StartRead();
  ASSERT_HR(S_OK, FinishRead());
  EXPECT_EQ("<a/>", Request());
  server.Close();
}

// A silent client that goes away gives way to one still waiting, and with
// none left the read fails as for any client that closes without a word.
TEST_F(SilentClientTest, SilentClientThatClosesGivesWay) {
  RawSocket first;
  ASSERT_HR(S_OK, ConnectClient(first));
  StartRead();
  RawSocket second;
  ASSERT_TRUE(second.Connect(Port()));
  first.Close();
  ASSERT_TRUE(second.SendAll("<b/>"));
  ASSERT_HR(S_OK, FinishRead());
  EXPECT_EQ("<b/>", Request());
  EXPECT_EQ(0, passedOver.Get());
  server.Close();

  RawSocket alone;
  ASSERT_HR(S_OK, ConnectClient(alone));
  StartRead();
  alone.Close();
  EXPECT_HR(E_FAIL, FinishRead());
}

// A client that has sent part of its request keeps the server while it is
// quiet: a second client that speaks meanwhile waits its turn.
TEST_F(SilentClientTest, ClientThatHasSpokenKeepsTheServer) {
  RawSocket engine;
  ASSERT_HR(S_OK, ConnectClient(engine));
  ASSERT_TRUE(engine.SendAll("<request part=\"1\""));
  StartRead();
  RawSocket other;
  ASSERT_TRUE(other.Connect(Port()));
  ASSERT_TRUE(other.SendAll("<other/>"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(engine.SendAll(" part=\"2\"/>"));
  ASSERT_HR(S_OK, FinishRead());
  EXPECT_EQ("<request part=\"1\" part=\"2\"/>", Request());
  EXPECT_FALSE(other.PeerClosed(100)) << "the waiting client was dropped";
  EXPECT_EQ(0, passedOver.Get());
  server.Close();
}

}  // namespace
