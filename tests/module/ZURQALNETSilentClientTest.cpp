// Connections that send nothing hold no claim on the server: a browser's
// preconnect to the host's port must not lock the engine out. The first
// client to send a byte is served; one that has sent a byte keeps the server
// until its request is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "OZMSocketConnector.h"
#include "RawSocket.h"
#include "ServerFixture.h"
#include "SystemSockets.h"
#include "TestSupport.h"

using qalnet_test::RawSocket;
using qalnet_test::ServerFixture;

namespace {

// Counts what the layer reports about clients the host never serves.
std::atomic<int> g_passedOver{0};
void CountPassedOver(OZMSocketConnector::ConnectionEvent event, std::uint16_t /*port*/) {
  if (event == OZMSocketConnector::ConnectionEvent::kPassedOver) ++g_passedOver;
}

class SilentClientTest : public ServerFixture {
 protected:
  void SetUp() override {
    g_passedOver = 0;
    _previous = OZMSocketConnector::SetConnectionObserver(&CountPassedOver);
  }
  void TearDown() override { OZMSocketConnector::SetConnectionObserver(_previous); }

  std::uint16_t Port() { return static_cast<std::uint16_t>(server.GetConnectionIdentifier()); }

  // Reads one request on a thread of its own, as the host does.
  void StartRead() {
    _reader = std::thread([this] { _readResult = server.Read(_request); });
  }
  HRESULT FinishRead() {
    _reader.join();
    return _readResult;
  }
  std::string Request() { return _request.GetUTF8(); }

 private:
  OZMSocketConnector::ConnectionObserver _previous = nullptr;
  std::thread _reader;
  HRESULT _readResult = E_FAIL;
  OZMUnicodeString _request;
};

// However many silent connections came first, the one that speaks is served
// and answered; the silent ones are closed once it has spoken.
TEST_F(SilentClientTest, FirstClientToSpeakIsServed) {
  for (const int silentCount : {1, 3, 9}) {
    SCOPED_TRACE(silentCount);
    g_passedOver = 0;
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
    for (RawSocket& peer : silent) EXPECT_TRUE(peer.PeerClosed()) << "a silent client stays open";
    EXPECT_EQ(silentCount, g_passedOver.load());
    // The client shut down is the one served.
    qalnet_test::TraceCapture trace("ZURQALNETDetails");
    server.Close();
    const std::string served = " port(transport protocol port number) = " +
                               std::to_string(ntohs(qalnet_test::LocalName(engine.Fd()).sin_port));
    const std::vector<std::string>& lines = trace.Lines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), served));
  }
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
  EXPECT_EQ(0, g_passedOver.load());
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
  EXPECT_EQ(0, g_passedOver.load());
  server.Close();
}

}  // namespace
