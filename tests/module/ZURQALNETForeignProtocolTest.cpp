// Clients that speak HTTP, TLS or STUN: a web page in the user's browser can
// make it send an HTTP request, a relay's STUN messages, or ICE checks over
// TCP (STUN behind a 2-byte length), to any local port. The accepted socket
// tells them by the first bytes of the stream, and the server's Read fails on
// them; bytes that only resemble those starts flow unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackConnector.h"
#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "RawSocket.h"
#include "ServerFixture.h"
#include "SystemSockets.h"
#include "TestSupport.h"
#include "TestSystem.h"

using qalnet_test::RawSocket;
using qalnet_test::ServerFixture;
using qalnet_test::TraceCapture;

namespace {

const char kRefusedLine[] = " Refused: the client speaks HTTP, TLS or STUN, not this protocol";

// A browser's ICE check over TCP: the frame's length (0x64), then a STUN
// Binding request (type 0x0001, length 0x50, the cookie, a transaction ID).
const std::string kIceTcpCheck("\x00\x64\x00\x01\x00\x50\x21\x12\xA4\x42txn-id-12345", 22);

//===-- The accepted socket ------------------------------------------------===//

class StreamStartTest : public ::testing::Test {
 protected:
  StreamStartTest() : _connector(0, 5, 2) {}
  void SetUp() override {
    _connector.Protect(OZMSocketConnector::kAllProtections);
    ASSERT_EQ(0, _connector.Declare(nullptr));
  }

  // `peer` connects; its accepted end goes into `accepted`.
  void Accept(RawSocket& peer, std::unique_ptr<OZMSockets>* accepted) {
    ASSERT_TRUE(peer.Connect(_connector.GetPort()));
    ASSERT_TRUE(qalnet_test::WaitReadable(_connector.GetHandler(), 5000)) << "no client to accept";
    OZMSockets* client = nullptr;
    ASSERT_EQ(0, _connector.Accept(&client));
    accepted->reset(client);
  }

  OZMSocketConnector _connector;
};

using qalnet_test::ReceivePiece;

// Receives until a call fails; gives that result.
int ReceiveToTheEnd(OZMSockets& socket, std::string* got) {
  int result = 0;
  for (int calls = 0; calls < 100 && (result == 0 || result == OZMSOCK_RECEIVE_AGAIN); ++calls) {
    result = ReceivePiece(socket, got);
  }
  return result;
}

TEST_F(StreamStartTest, HttpRequestLinesAndTlsRecordsAreRefusedForGood) {
  const std::string starts[] = {
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "OPTIONS * HTTP/1.1",
      "POST /api HTTP/1.1\r\nContent-Length: 10\r\n\r\n<Command/>",
      "PUT / ",
      "DELETE / ",
      "HEAD / ",
      "PATCH / ",
      "CONNECT 127.0.0.1:443 HTTP/1.1",
      "TRACE / ",
      std::string("\x16\x03\x01\x00\xC8\x01\x00\x00\xC4\x03\x03", 11),  // a ClientHello
      std::string("\x16\x03\x00", 3),
      std::string("\x16\x03\x04", 3),
      // STUN: a Binding request, and a relay's Allocate request over TCP.
      std::string("\x00\x01\x00\x00\x21\x12\xA4\x42txn-id-12345", 20),
      std::string("\x00\x03\x00\x08\x21\x12\xA4\x42txn-id-12345\x00\x19\x00\x04\x06\x00\x00\x00",
                  28),
      kIceTcpCheck,
  };
  for (const std::string& start : starts) {
    SCOPED_TRACE(::testing::PrintToString(start));
    RawSocket peer;
    std::unique_ptr<OZMSockets> accepted;
    ASSERT_NO_FATAL_FAILURE(Accept(peer, &accepted));
    ASSERT_TRUE(peer.SendAll(start));
    std::string got;
    EXPECT_EQ(OZMSOCK_E_FOREIGN_PROTOCOL, ReceivePiece(*accepted, &got));
    EXPECT_EQ(OZMSOCK_E_FOREIGN_PROTOCOL, OZMGetLastSocketError());
    ASSERT_TRUE(peer.SendAll("<more/>"));
    EXPECT_EQ(OZMSOCK_E_FOREIGN_PROTOCOL, ReceivePiece(*accepted, &got));
    EXPECT_EQ("", got);
  }
}

TEST_F(StreamStartTest, LookAlikesAndShortStartsFlowUnchanged) {
  const std::string streams[] = {
      "<GET/>",
      "GETX",
      "GET/>",
      "get / HTTP/1.1\r\n",
      " GET / HTTP/1.1\r\n",
      "POSTS /",
      "<a/>GET / HTTP/1.1\r\n",
      "GE",  // the start of a method when the peer closes
      std::string("\x16\x03", 2),
      std::string("\x16\x03\x05", 3),
      std::string("\x16\x04\x01", 3),
      std::string("\x17\x03\x03", 3),
      std::string("\x00\x01\x00\x00\x21\x12\xA4\x43txn-id-12345", 20),  // not the cookie
      std::string("\x40\x01\x00\x00\x21\x12\xA4\x42", 8),               // not a STUN type
      "<ab",  // could start a STUN message when the peer closes
      "x",    // could start an ICE-TCP frame when the peer closes
      std::string("\x00\x64\x00\x01\x00\x50\x21\x12\xA4\x43", 10),  // not the cookie
      "/>",
      "",
  };
  for (const std::string& stream : streams) {
    SCOPED_TRACE(::testing::PrintToString(stream));
    RawSocket peer;
    std::unique_ptr<OZMSockets> accepted;
    ASSERT_NO_FATAL_FAILURE(Accept(peer, &accepted));
    ASSERT_TRUE(peer.SendAll(stream));
    peer.Close();
    std::string got;
    EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, ReceiveToTheEnd(*accepted, &got));
    EXPECT_EQ(stream, got);
  }
}

// A view shows nothing of a start that is not decided yet: only the whole
// start once it is the module's own, and nothing of another protocol's.
TEST_F(StreamStartTest, ViewShowsTheStartOnlyOnceItIsDecided) {
  struct Case {
    std::string second;
    int result;
    std::string shown;
  };
  const Case cases[] = {
      {"T/>", 0, "GET/>"},
      {"T / HTTP/1.1\r\n", OZMSOCK_E_FOREIGN_PROTOCOL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    RawSocket peer;
    std::unique_ptr<OZMSockets> accepted;
    ASSERT_NO_FATAL_FAILURE(Accept(peer, &accepted));
    // The rest comes once the view has taken the first two bytes and waits.
    ASSERT_TRUE(peer.SendAll("GE"));
    const int fd = accepted->GetHandler();
    ASSERT_TRUE(qalnet_test::WaitForQueuedBytes(fd, 2));
    std::thread rest([&] {
      EXPECT_TRUE(qalnet_test::WaitForQueuedBytes(fd, 0)) << "the view never took \"GE\"";
      peer.SendAll(c.second);
    });
    const char* bytes = nullptr;
    std::uint32_t available = 0;
    EXPECT_EQ(c.result, accepted->ReceiveView(UINT32_MAX, 5, &bytes, &available));
    rest.join();
    EXPECT_EQ(c.shown, std::string(bytes == nullptr ? "" : bytes, available));
  }
}

TEST(StreamStartClientTest, ClientEndsTakeAnyStart) {
  qalnet_test::RawListener listener;
  OZMSockets client(-1, nullptr);
  ASSERT_EQ(0, client.Connect(listener.Port(), "127.0.0.1"));
  RawSocket server = listener.Accept();
  ASSERT_TRUE(server.IsOpen());
  const std::string reply = "HTTP/1.1 200 OK\r\n";
  ASSERT_TRUE(server.SendAll("GET " + reply));
  server.Close();
  std::string got;
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, ReceiveToTheEnd(client, &got));
  EXPECT_EQ("GET " + reply, got);
}

//===-- The server, against real HTTP and TLS clients ----------------------===//

// The clients are python3's, which the POSIX side has and a Windows machine
// (or a wine prefix) does not.
#if !defined(_WIN32)

// python3 running a client script with the port as its argument.
std::unique_ptr<qalnet_test::Process> PythonClient(const char* script, std::uint16_t port) {
  return std::make_unique<qalnet_test::Process>(
      std::vector<std::string>{"python3", "-c", script, std::to_string(port)});
}

// Whether python3 with the modules the scripts use can be run.
bool PythonAvailable() {
  return PythonClient("import http.client, socket, ssl, sys", 0)->Wait() == 0;
}

const char kHttpClient[] = R"(
import http.client, sys
c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)
c.request('POST', '/', body='<Command name="run"/>', headers={'Content-Type': 'text/plain'})
c.getresponse()
)";

const char kTlsClient[] = R"(
import socket, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
connection = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
context.wrap_socket(connection, server_hostname='localhost')
)";

class ForeignClientTest : public ServerFixture {
 protected:
  // Publishes a port and runs `script` against it; true once Connect has
  // taken the python client.
  bool ConnectPython(std::unique_ptr<qalnet_test::Process>* python, const char* script) {
    server.Initialize(0, 0);
    HRESULT result = E_FAIL;
    std::atomic<bool> done{false};
    std::thread host([&] {
      result = server.Connect("", "");
      done = true;
    });
    const std::uint16_t port = qalnet_test::WaitForPortFile(profile.File("tarvex.port"));
    if (port != 0) *python = PythonClient(script, port);
    const bool started = port != 0;
    for (int i = 0; i < 1000 && started && !done && !(*python)->HasEnded(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
      RawSocket unblock;  // Connect waits for a client: give it one
      unblock.Connect(port);
    }
    host.join();
    EXPECT_TRUE(started);
    EXPECT_HR(S_OK, result);
    return started && result == S_OK;
  }
};

TEST_F(ForeignClientTest, HttpAndTlsClientsFailTheReadAndTheNextClientIsServed) {
  if (!PythonAvailable()) GTEST_SKIP() << "python3 with http.client and ssl is not here";
  const struct {
    const char* name;
    const char* script;
  } clients[] = {{"HTTP POST", kHttpClient}, {"TLS ClientHello", kTlsClient}};
  for (const auto& client : clients) {
    SCOPED_TRACE(client.name);
    std::unique_ptr<qalnet_test::Process> python;
    ASSERT_TRUE(ConnectPython(&python, client.script));

    TraceCapture trace("ZURQALNETDetails");
    OZMUnicodeString text("left from before");
    EXPECT_HR(E_FAIL, server.Read(text));
    EXPECT_TRUE(text.IsEmpty()) << text.GetUTF8();
    const std::vector<std::string>& lines = trace.Lines();
    const auto refused = std::find(lines.begin(), lines.end(), kRefusedLine);
    ASSERT_NE(lines.end(), refused);
    ASSERT_LT(refused + 2, lines.end());
    EXPECT_EQ(" Message received so far: ", refused[1]);
    EXPECT_EQ("", refused[2]);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     " Receive : Failed in Server Socket Read : Error " +
                                         std::to_string(OZMSOCK_E_FOREIGN_PROTOCOL)));

    RawSocket next;
    ASSERT_HR(S_OK, ListenForClient(next));
    ASSERT_TRUE(next.SendAll("<ping/>"));
    EXPECT_HR(S_OK, server.Read(text));
    EXPECT_EQ("<ping/>", text.GetUTF8());
    server.Close();
    python->Wait(10000);
  }
}

#else
class ForeignClientTest : public ServerFixture {};
#endif  // !_WIN32

TEST_F(ForeignClientTest, ReceiveFailureOtherThanForeignHasNoRefusedLine) {
  RawSocket client;
  ASSERT_HR(S_OK, ConnectClient(client));
  ASSERT_TRUE(client.SendAll("<part"));
  client.Close();
  TraceCapture trace("ZURQALNETDetails");
  OZMUnicodeString text;
  EXPECT_HR(E_FAIL, server.Read(text));
  const std::vector<std::string>& lines = trace.Lines();
  EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), kRefusedLine));
}

}  // namespace
