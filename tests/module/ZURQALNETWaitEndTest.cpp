// Ending the waits of both ends: Interrupt from another thread or before the
// call, the wait limit, and what stays afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "OZMSockets.h"
#include "RawSocket.h"
#include "ServerFixture.h"
#include "SystemSockets.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURIQALNETConnectionControl.h"
#include "ZURQALNETClientSocket.h"
#include "ZURQALNETMessageReceiver.h"
#include "ZURQALNETSocket.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#endif

using qalnet_test::FileExists;
using qalnet_test::RawListener;
using qalnet_test::RawSocket;
using qalnet_test::ServerFixture;
using qalnet_test::TempDir;
using qalnet_test::WriteFileText;
using Step = ZURQALNETFailureStep;
using Clock = std::chrono::steady_clock;

namespace {

// A hang guard only: far longer than any wait here takes.
constexpr auto kHangBound = std::chrono::seconds(20);
constexpr std::int32_t kLimitMs = 300;

//===-- The receive loop keeps a message across an ended wait ---------------===//

// A socket whose receives give, in turn, the bytes or results of a script.
class ScriptedSocket {
 public:
  struct Turn {
    int result;
    std::string bytes;
  };
  explicit ScriptedSocket(std::vector<Turn> turns) : _turns(std::move(turns)) {}

  int ReceiveView(std::uint32_t, std::int32_t, const char** bytes, std::uint32_t* available) {
    *bytes = nullptr;
    *available = 0;
    if (_next == _turns.size()) return OZMSOCK_E_PEER_CLOSED;
    const Turn& turn = _turns[_next++];
    if (turn.result != 0) return turn.result;
    _view = turn.bytes;
    *bytes = _view.data();
    *available = static_cast<std::uint32_t>(_view.size());
    return 0;
  }
  void ConsumeView(std::uint32_t count) {
    // What a receive does not take comes again at the next.
    if (count < _view.size()) _turns.insert(_turns.begin() + _next, {0, _view.substr(count)});
  }

 private:
  std::vector<Turn> _turns;
  std::size_t _next = 0;
  std::string _view;
};

TEST(ZURQALNETEndedWaitReceiveTest, MessageCutByAnEndedWaitComesOutWhole) {
  // A character and the terminator, each cut at every byte by the ended
  // wait: the next Receive (with the receiver moved, as a Read keeps it)
  // goes on with the held-back bytes and the terminator's tail.
  const std::string message =
      "<q t=\"a\xE2\x82\xAC"
      "b\"/>";
  for (int ended : {OZMSOCK_E_INTERRUPTED, OZMSOCK_E_WAIT_LIMIT}) {
    for (std::size_t cut = 1; cut < message.size(); ++cut) {
      SCOPED_TRACE("cut after byte " + std::to_string(cut) + ", result " + std::to_string(ended));
      ScriptedSocket socket({{0, message.substr(0, cut)}, {ended, ""}, {0, message.substr(cut)}});
      ZURQALNETMessageReceiver first("/>");
      ASSERT_EQ(ended, first.Receive(socket, 0, [](std::size_t) {}));
      ZURQALNETMessageReceiver kept(std::move(first));
      ASSERT_EQ(0, kept.Receive(socket, 0, [](std::size_t) {}));
      EXPECT_EQ(message, kept.Text().GetUTF8());
    }
  }
}

TEST(ZURQALNETEndedWaitReceiveTest, OtherFailuresStillEndTheMessage) {
  // A cut character at a real failure becomes U+FFFD: the text shows all.
  ScriptedSocket socket({{0, "<a \xE2\x82"}, {OZMSOCK_E_PEER_CLOSED, ""}});
  ZURQALNETMessageReceiver receiver("/>");
  EXPECT_EQ(OZMSOCK_E_PEER_CLOSED, receiver.Receive(socket, 0, [](std::size_t) {}));
  EXPECT_EQ("<a \xEF\xBF\xBD", receiver.Text().GetUTF8());
}

//===-- Helpers -------------------------------------------------------------===//

// Runs `operation` on a thread of its own and gives its result; when it has
// not ended within kHangBound, that is a failure, and `release` makes it
// end so that the thread can be joined.
HRESULT RunBounded(
    const std::function<HRESULT()>& operation, const std::function<void()>& release,
    const std::function<void()>& meanwhile = [] {}) {
  std::future<HRESULT> done = std::async(std::launch::async, operation);
  meanwhile();
  if (done.wait_for(kHangBound) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not end";
    release();
  }
  return done.get();
}

// Lets the operation reach its wait (a kept Interrupt ends it all the same
// when it comes first), then interrupts it.
std::function<void()> InterruptSoon(const std::function<void()>& interrupt) {
  return [interrupt] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    interrupt();
  };
}

// The failure an ended wait leaves: its step, the layer's code, and the
// result the operation gave.
template <typename End>
void ExpectEnded(End& end, Step step, HRESULT result) {
  ZURQALNETFailure failure{};
  ASSERT_HR(S_OK, end.GetLastFailure(&failure));
  EXPECT_EQ(static_cast<int>(step), static_cast<int>(failure.step));
  EXPECT_HR(result, failure.result);
  EXPECT_EQ(step == Step::kInterrupted ? OZMSOCK_E_INTERRUPTED : OZMSOCK_E_WAIT_LIMIT,
            failure.systemError);
}

// More than the system's buffers of a loopback connection take: a Write of
// it waits for the peer to read.
const OZMUnicodeString& LongMessage() {
  static const OZMUnicodeString text(std::string(64 * 1024 * 1024, 'x').c_str());
  return text;
}

// How an operation's wait is ended.
enum class EndBy { kInterruptMeanwhile, kInterruptBefore, kWaitLimit };
const EndBy kEveryEnd[] = {EndBy::kInterruptMeanwhile, EndBy::kInterruptBefore, EndBy::kWaitLimit};

const char* Name(EndBy end) {
  switch (end) {
    case EndBy::kInterruptMeanwhile:
      return "Interrupt from another thread";
    case EndBy::kInterruptBefore:
      return "Interrupt before the call";
    case EndBy::kWaitLimit:
      return "the wait limit";
  }
  return "";
}

// Runs `operation` ended by `end` on `target` (a socket or a client) and
// checks that it ended, not before the limit, for the reason: with E_FAIL,
// or with the layer's code where the operation gives it (`givesLayerCode`:
// Listen gives the accept's result). False when it did not fail: what was to
// follow it does not apply.
template <typename Target>
bool EndOne(Target& target, EndBy end, const std::function<HRESULT()>& operation,
            const std::function<void()>& release, bool givesLayerCode = false) {
  target.SetWaitLimit(end == EndBy::kWaitLimit ? kLimitMs : 0);
  if (end == EndBy::kInterruptBefore) target.Interrupt();
  const Clock::time_point start = Clock::now();
  const HRESULT result = RunBounded(operation, release,
                                    end == EndBy::kInterruptMeanwhile
                                        ? InterruptSoon([&target] { target.Interrupt(); })
                                        : std::function<void()>([] {}));
  const auto waited = Clock::now() - start;
  target.SetWaitLimit(0);
  const Step step = end == EndBy::kWaitLimit ? Step::kWaitLimit : Step::kInterrupted;
  HRESULT expected = E_FAIL;
  if (givesLayerCode) {
    expected = static_cast<HRESULT>(step == Step::kWaitLimit ? OZMSOCK_E_WAIT_LIMIT
                                                             : OZMSOCK_E_INTERRUPTED);
  }
  EXPECT_HR(expected, result);
  ExpectEnded(target, step, expected);
  if (end == EndBy::kWaitLimit) {
    EXPECT_GE(waited, std::chrono::milliseconds(kLimitMs)) << "ended before the limit";
  }
  return FAILED(result);
}

//===-- The server ----------------------------------------------------------===//

class ServerWaitTest : public ServerFixture {
 protected:
  std::uint16_t Port() { return static_cast<std::uint16_t>(server.GetConnectionIdentifier()); }

  // A client that has made one whole exchange: the server reads it plainly.
  void Served(RawSocket& client) {
    ASSERT_HR(S_OK, ConnectClient(client));
    ASSERT_TRUE(client.SendAll("<a/>"));
    OZMUnicodeString request;
    ASSERT_HR(S_OK, server.Read(request));
    ASSERT_HR(S_OK, server.Write("<response></response>"));
    ASSERT_EQ("<response></response>", client.ReceiveUntil("</response>"));
  }

  // One exchange that must work on the client `client` afterwards.
  void ExpectExchange(RawSocket& client, const std::string& request) {
    ASSERT_TRUE(client.SendAll(request));
    OZMUnicodeString text;
    ASSERT_HR(S_OK, server.Read(text));
    EXPECT_EQ(request, text.GetUTF8());
    ASSERT_HR(S_OK, server.Write("<response>ok</response>"));
    EXPECT_EQ("<response>ok</response>", client.ReceiveUntil("</response>"));
  }
};

TEST_F(ServerWaitTest, ConnectEndsAndListenTakesTheNextClient) {
  for (EndBy end : kEveryEnd) {
    SCOPED_TRACE(Name(end));
    server.Initialize(0, 0);
    RawSocket released;
    if (!EndOne(
            server, end, [this] { return server.Connect("", ""); },
            [&] { released.Connect(qalnet_test::WaitForPortFile(profile.File("tarvex.port"))); })) {
      server.Close();
      continue;
    }
    EXPECT_EQ(0, server.IsConnected());
    // The start stays: port and files, and Listen takes a client.
    EXPECT_TRUE(FileExists(profile.File("tarvex.port")));
    EXPECT_TRUE(FileExists(profile.File("tarvex.processid")));
    RawSocket client;
    ASSERT_HR(S_OK, ListenForClient(client));
    ExpectExchange(client, "<after/>");
    server.Close();
  }
}

TEST_F(ServerWaitTest, ListenEndsAndWaitsAgain) {
  RawSocket first;
  ASSERT_NO_FATAL_FAILURE(Served(first));
  for (EndBy end : kEveryEnd) {
    SCOPED_TRACE(Name(end));
    RawSocket released;
    if (!EndOne(
            server, end, [this] { return server.Listen(); }, [&] { released.Connect(Port()); },
            true))
      continue;
    RawSocket client;
    ASSERT_HR(S_OK, ListenForClient(client));
    ExpectExchange(client, "<after/>");
  }
}

TEST_F(ServerWaitTest, ReadEndsAndTheNextReadGoesOnWithTheRequest) {
  RawSocket client;
  ASSERT_NO_FATAL_FAILURE(Served(client));
  // Cut before the first byte, inside a character and inside the terminator.
  const std::string request = "<q t=\"\xC3\xA9\"/>";
  constexpr std::size_t kRoom = 1 << 20;
  for (EndBy end : kEveryEnd) {
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, request.size() - 1}) {
      SCOPED_TRACE(std::string(Name(end)) + ", cut after byte " + std::to_string(cut));
      ASSERT_TRUE(client.SendAll(request.substr(0, cut)));
      OZMUnicodeString text("left from before");
      text.Reserve(kRoom);
      if (!EndOne(
              server, end, [&] { return server.Read(text); },
              [&] { client.SendAll(request.substr(cut)); }))
        continue;
      EXPECT_TRUE(text.IsEmpty());
      // With nothing to go on with, the memory stays the caller's to keep or
      // give back.
      if (cut == 0) {
        EXPECT_GE(text.Capacity(), kRoom);
      }
      EXPECT_EQ(1, server.IsConnected());
      ASSERT_TRUE(client.SendAll(request.substr(cut)));
      ASSERT_HR(S_OK, server.Read(text));
      EXPECT_EQ(request, text.GetUTF8());
      ASSERT_HR(S_OK, server.Write("<response></response>"));
      ASSERT_EQ("<response></response>", client.ReceiveUntil("</response>"));
    }
  }
}

TEST_F(ServerWaitTest, ListenDropsARequestKeptOfTheClientBefore) {
  RawSocket first;
  ASSERT_NO_FATAL_FAILURE(Served(first));
  ASSERT_TRUE(first.SendAll("<half of the first client's"));
  OZMUnicodeString text;
  if (!EndOne(
          server, EndBy::kInterruptMeanwhile, [&] { return server.Read(text); },
          [&] { first.SendAll("/>"); }))
    return;
  RawSocket second;
  ASSERT_HR(S_OK, ListenForClient(second));
  ExpectExchange(second, "<second/>");
}

TEST_F(ServerWaitTest, WriteEndsAndDropsTheClientWhoseReplyWasCut) {
  for (EndBy end : kEveryEnd) {
    SCOPED_TRACE(Name(end));
    RawSocket client;  // never reads: the reply fills the system's buffers
    ASSERT_NO_FATAL_FAILURE(Served(client));
    if (!EndOne(
            server, end, [this] { return server.Write(LongMessage()); }, [&] { client.Close(); })) {
      server.Close();
      continue;
    }
    EXPECT_EQ(0, server.IsConnected()) << "part of the reply went";
    RawSocket next;
    ASSERT_HR(S_OK, ListenForClient(next));
    ExpectExchange(next, "<next/>");
    server.Close();
  }
}

TEST_F(ServerWaitTest, InterruptIsSpentByTheWaitItEnds) {
  RawSocket client;
  ASSERT_NO_FATAL_FAILURE(Served(client));
  server.Interrupt();
  server.Interrupt();  // requests before one wait ends count as one
  OZMUnicodeString text;
  const HRESULT read =
      RunBounded([&] { return server.Read(text); }, [&] { client.SendAll("<released/>"); });
  EXPECT_HR(E_FAIL, read);
  if (FAILED(read)) ExpectExchange(client, "<then/>");
}

//===-- The client ----------------------------------------------------------===//

#if !defined(_WIN32)
// A listener whose accept queue is full: a connect to it waits (the system
// drops its SYN) until a queued connection is accepted.
class FullListener {
 public:
  FullListener() : _fd(qalnet_test::NewSocket(AF_INET)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(_fd, 0) != 0 ||
        getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    _port = ntohs(address.sin_port);
    // Connections that are never accepted, until one stays unanswered.
    for (int i = 0; i < 16 && !_full; ++i) {
      const int queued = qalnet_test::NewSocket(AF_INET);
      fcntl(queued, F_SETFL, fcntl(queued, F_GETFL) | O_NONBLOCK);
      connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address);
      _queued.push_back(queued);
      pollfd connected = {queued, POLLOUT, 0};
      _full = poll(&connected, 1, 300) == 0;
    }
  }
  ~FullListener() {
    for (int queued : _queued) qalnet_test::CloseSocket(queued);
    for (int accepted : _accepted) qalnet_test::CloseSocket(accepted);
    qalnet_test::CloseSocket(_fd);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  std::uint16_t Port() const { return _port; }
  bool Full() const { return _full; }
  // Accepts what is queued, so that a waiting connect goes through.
  void Drain() {
    while (qalnet_test::WaitReadable(_fd, 2000)) {
      const int accepted = qalnet_test::AcceptSocket(_fd);
      if (accepted < 0) break;
      _accepted.push_back(accepted);
    }
  }

 private:
  int _fd;
  std::uint16_t _port = 0;
  bool _full = false;
  std::vector<int> _queued;
  std::vector<int> _accepted;
};
#endif

class ClientWaitTest : public ::testing::Test {
 protected:
  // `client` connected to `listener`, its accepted end in `accepted`.
  void Connect(ZURQALNETClientSocket& client, RawSocket& accepted) {
    ASSERT_HR(S_OK, client.OpenConnection());
    accepted = _listener.Accept();
    ASSERT_TRUE(accepted.IsOpen());
  }

  TempDir _folder;
  RawListener _listener;
  const std::string _path = _folder.File("tarvex.port");
};

#if !defined(_WIN32)
TEST_F(ClientWaitTest, OpenConnectionEnds) {
  for (EndBy end : kEveryEnd) {
    SCOPED_TRACE(Name(end));
    FullListener full;
    if (!full.Full()) {
      GTEST_SKIP() << "the system answers every connect here";
    }
    ASSERT_TRUE(WriteFileText(_path, std::to_string(full.Port())));
    ZURQALNETClientSocket client(_path.c_str());
    if (!EndOne(
            client, end, [&] { return client.OpenConnection(); }, [&] { full.Drain(); }))
      continue;
    EXPECT_EQ(0, client.IsSocketOpen());
  }
}
#endif

TEST_F(ClientWaitTest, ReadEndsKeepsThePartialReplyAndTheConnection) {
  ASSERT_TRUE(WriteFileText(_path, std::to_string(_listener.Port())));
  ZURQALNETClientSocket client(_path.c_str());
  RawSocket server;
  ASSERT_NO_FATAL_FAILURE(Connect(client, server));
  const std::string reply = "<response>\xE2\x82\xAC</response>";
  for (EndBy end : kEveryEnd) {
    for (std::size_t cut : {std::size_t{11}, reply.size() - 1}) {
      SCOPED_TRACE(std::string(Name(end)) + ", cut after byte " + std::to_string(cut));
      ASSERT_TRUE(server.SendAll(reply.substr(0, cut)));
      OZMUnicodeString text("unchanged");
      if (!EndOne(
              client, end, [&] { return client.Read(text); },
              [&] { server.SendAll(reply.substr(cut)); }))
        continue;
      EXPECT_EQ("unchanged", text.GetUTF8());
      EXPECT_EQ(1, client.IsSocketOpen());
      ASSERT_TRUE(server.SendAll(reply.substr(cut)));
      ASSERT_HR(S_OK, client.Read(text));
      EXPECT_EQ(reply, text.GetUTF8());
    }
  }
}

TEST_F(ClientWaitTest, WriteEndsAndClosesTheConnectionWhoseRequestWasCut) {
  ASSERT_TRUE(WriteFileText(_path, std::to_string(_listener.Port())));
  for (EndBy end : kEveryEnd) {
    SCOPED_TRACE(Name(end));
    ZURQALNETClientSocket client(_path.c_str());
    RawSocket server;  // never reads
    ASSERT_NO_FATAL_FAILURE(Connect(client, server));
    if (!EndOne(
            client, end, [&] { return client.Write(LongMessage()); }, [&] { server.Close(); }))
      continue;
    EXPECT_EQ(0, client.IsSocketOpen());
  }
}

//===-- Interrupts racing a serving loop ------------------------------------===//

TEST(ZURQALNETWaitStressTest, InterruptsRacingAHostLoseNoRequestAndNoClient) {
  constexpr int kInterrupts = 10000;
  constexpr int kRequestsPerClient = 50;
  const auto deadline = Clock::now() + std::chrono::seconds(60);  // a hang guard
  const int handlesBefore = qalnet_test::OpenHandleCount();
  std::atomic<bool> clientDone{false};
  std::atomic<bool> interruptsDone{false};
  std::atomic<int> answered{0};
  std::atomic<int> hostFailures{0};
  int sent = 0;
  int replies = 0;
  int clientFailures = 0;
  {
    qalnet_test::ProfileDir profile;
    ZURQALNETSocket server;
    server.Initialize(0, 0);
    server.SetWaitLimit(1000);  // every wait ends now and then: the loop checks its deadline

    std::thread host([&] {
      auto waitForClient = [&](HRESULT first) {
        for (HRESULT result = first; FAILED(result) && !clientDone && Clock::now() < deadline;)
          result = server.Listen();
      };
      waitForClient(server.Connect("", ""));
      OZMUnicodeString request;
      while (server.IsConnected() == 1 && Clock::now() < deadline) {
        const HRESULT read = server.Read(request);
        ZURQALNETFailure failure{};
        server.GetLastFailure(&failure);
        if (SUCCEEDED(read)) {
          HRESULT written = E_FAIL;
          // A reply this short never waits; an ended wait before any byte
          // went leaves the client to be written to again.
          const std::string reply = "<response>" + request.GetUTF8() + "</response>";
          while (FAILED(written = server.Write(reply.c_str())) && server.IsConnected() == 1 &&
                 Clock::now() < deadline) {
          }
          if (FAILED(written)) ++hostFailures;
          ++answered;
        } else if (failure.step == Step::kPeerClosed) {
          if (clientDone) break;
          waitForClient(E_FAIL);
        } else if (failure.step != Step::kInterrupted && failure.step != Step::kWaitLimit) {
          ++hostFailures;
          break;
        }
      }
      server.Close();
    });

    std::thread interrupter([&] {
      for (int i = 0; i < kInterrupts && Clock::now() < deadline; ++i) {
        server.Interrupt();
        if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      interruptsDone = true;
    });

    std::thread client([&] {
      const std::uint16_t port = qalnet_test::WaitForPortFile(profile.File("tarvex.port"));
      ZURQALNETClientSocket engine(profile.File("tarvex.port").c_str());
      engine.SetWaitLimit(10000);  // a reply that never comes is a failure, not a hang
      // Clients until the interrupts are over (a few at least, so that
      // Listen meets them too), each one connecting anew.
      int clients = 0;
      for (bool last = port == 0; !last; ++clients) {
        if (FAILED(engine.OpenConnection())) {
          ++clientFailures;
          break;
        }
        for (int i = 0; i < kRequestsPerClient && clientFailures == 0; ++i) {
          const std::string request = "<r n=\"" + std::to_string(sent) + "\"/>";
          OZMUnicodeString reply;
          ++sent;
          if (FAILED(engine.Write(request.c_str())) || FAILED(engine.Read(reply)) ||
              reply.GetUTF8() != "<response>" + request + "</response>") {
            ++clientFailures;
          } else {
            ++replies;
          }
        }
        last = (interruptsDone && clients >= 4) || clientFailures != 0 || Clock::now() >= deadline;
        if (last) clientDone = true;  // before the close that the host sees
        engine.CloseConnection();
      }
      clientDone = true;
    });

    interrupter.join();
    client.join();
    host.join();
  }
  EXPECT_LT(Clock::now(), deadline) << "the loop did not end in time";
  EXPECT_EQ(0, clientFailures);
  EXPECT_EQ(0, hostFailures.load());
  EXPECT_EQ(sent, replies);
  EXPECT_EQ(sent, answered.load()) << "every request answered exactly once";
  EXPECT_GT(sent, 0);
  if (handlesBefore >= 0) {
    EXPECT_EQ(handlesBefore, qalnet_test::OpenHandleCount()) << "descriptors left";
  }
}

}  // namespace
