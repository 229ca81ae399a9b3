// OZMWaitControl over real sockets on the loopback interface: each wait of
// the layer (a receive, a send to a peer that does not read, a connect to a
// full queue, an accept, the first-speaker wait) ended by an Interrupt from
// another thread, by one made before it, and by the wait limit; the object
// goes on afterwards with nothing lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackConnector.h"
#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "OZMWaitControl.h"
#include "RawSocket.h"
#include "SystemSockets.h"
#include "TestSystem.h"

namespace {

using Clock = std::chrono::steady_clock;
using qalnet_test::kLayerIPv4;
using qalnet_test::kWaitMs;
using qalnet_test::LoopbackConnector;
using qalnet_test::RawSocket;
using qalnet_test::ReceiveCount;

constexpr std::int32_t kLimitMs = 150;

// One wait of the layer: Prepare makes the situation in which Wait waits
// (with `control` attached), Wait is the operation, and Check shows that the
// object goes on with nothing lost.
class Situation {
 public:
  virtual ~Situation() = default;
  virtual void Prepare(OZMWaitControl* control) = 0;
  virtual int Wait() = 0;
  virtual void Check() = 0;
};

// A served client that says nothing more; the receive waits. Bytes already
// in the read-ahead are handed out first and come after the ended wait.
class ReceiveWait : public Situation, LoopbackConnector {
 public:
  ReceiveWait() : LoopbackConnector(0) {}
  void Prepare(OZMWaitControl* control) override {
    ASSERT_NO_FATAL_FAILURE(Declare());
    ASSERT_NO_FATAL_FAILURE(RawPair(_peer, &_server));
    _server->SetWaitControl(control);
    ASSERT_TRUE(_peer.SendAll("<ahead/>"));
    ASSERT_TRUE(qalnet_test::WaitReadable(_server->GetHandler(), kWaitMs));
    char first[2];
    std::uint32_t received = 0;
    ASSERT_EQ(0, _server->SmartReceive(first, sizeof first, 5, &received, 0));
    ASSERT_EQ("<a", std::string(first, received));
  }
  int Wait() override {
    if (!_aheadTaken) {
      // What the read-ahead holds comes without a wait.
      char rest[16];
      std::uint32_t received = 0;
      if (_server->SmartReceive(rest, sizeof rest, 0, &received, 0) != 0) return -100;
      if (std::string(rest, received) != "head/>") return -101;
      _aheadTaken = true;
    }
    char byte;
    std::uint32_t received = 0;
    return _server->SmartReceive(&byte, 1, 0, &received, 0);
  }
  void Check() override {
    ASSERT_TRUE(_peer.SendAll("<next/>"));
    EXPECT_EQ("<next/>", ReceiveCount(*_server, 7));
  }

 private:
  RawSocket _peer;
  std::unique_ptr<OZMSockets> _server;
  bool _aheadTaken = false;
};

// A send of more than the connection holds to a peer that does not read.
// Every byte that the ended sends report as gone arrives, in order, and the
// rest follows.
class SendWait : public Situation, LoopbackConnector {
 public:
  SendWait() : LoopbackConnector(0), _message(32 << 20, '\0') {
    for (std::size_t i = 0; i < _message.size(); ++i) _message[i] = static_cast<char>(i % 251);
  }
  void Prepare(OZMWaitControl* control) override {
    ASSERT_NO_FATAL_FAILURE(Declare());
    ASSERT_NO_FATAL_FAILURE(RawPair(_peer, &_server));
    _server->SetWaitControl(control);
  }
  int Wait() override {
    std::uint32_t sent = 0;
    const int result = _server->BasicSend(
        _message.data() + _offset, static_cast<std::uint32_t>(_message.size() - _offset), &sent);
    _offset += sent;
    return result;
  }
  void Check() override {
    ASSERT_LT(_offset, _message.size()) << "the connection took every byte: nothing waited";
    std::string got;
    std::thread reader([&] { got = _peer.ReceiveCount(_message.size(), kWaitMs); });
    std::uint32_t sent = 0;
    const int result = _server->BasicSend(
        _message.data() + _offset, static_cast<std::uint32_t>(_message.size() - _offset), &sent);
    reader.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(_message.size() - _offset, sent);
    EXPECT_TRUE(got == _message) << "the stream differs from what was sent";
  }

 private:
  RawSocket _peer;
  std::unique_ptr<OZMSockets> _server;
  std::string _message;
  std::size_t _offset = 0;
};

// A connect to a connector whose queue is full (it never accepts): the
// system leaves it unanswered. An ended connect leaves the socket closed,
// and the socket connects afterwards.
class ConnectWait : public Situation {
 public:
  ConnectWait() : _full(0, 1, kLayerIPv4) {}
  void Prepare(OZMWaitControl* control) override {
    ASSERT_EQ(0, _full.Declare(nullptr));
    // Fill the queue: connects that go through until one is left waiting.
    OZMWaitControl probe;
    probe.SetWaitLimit(300);
    for (int i = 0; i < 16 && !_queueFull; ++i) {
      auto filler = std::make_unique<OZMSockets>(-1, nullptr);
      filler->SetWaitControl(&probe);
      probe.BeginOperation();
      const int result = filler->Connect(_full.GetPort(), "127.0.0.1");
      if (result == OZMSOCK_E_WAIT_LIMIT) {
        _queueFull = true;
      } else if (result == 0) {
        _fillers.push_back(std::move(filler));
      } else {
        std::printf("note: the system refuses a connect to a full queue (%d)\n", result);
        return;
      }
    }
    ASSERT_TRUE(_queueFull) << "the queue never filled";
    _client.SetWaitControl(control);
  }
  int Wait() override {
    const int result = _client.Connect(_full.GetPort(), "127.0.0.1");
    if (result != 0 && _client.GetHandler() != -1) return -100;  // left open
    return result;
  }
  void Check() override {
    LoopbackConnector open(0);
    ASSERT_NO_FATAL_FAILURE(open.Declare());
    ASSERT_EQ(0, _client.Connect(open.Port(), "127.0.0.1"));
    std::unique_ptr<OZMSockets> server;
    ASSERT_NO_FATAL_FAILURE(open.AcceptOne(&server));
    ASSERT_EQ(0, _client.BasicSend("up/>", 4));
    EXPECT_EQ("up/>", ReceiveCount(*server, 4));
  }
  bool Skipped() const { return !_queueFull; }

 private:
  OZMSocketConnector _full;
  std::vector<std::unique_ptr<OZMSockets>> _fillers;
  bool _queueFull = false;
  OZMSockets _client{-1, nullptr};
};

// An accept with no client: an ended one hands out nothing, and the
// connector takes the next client.
class AcceptWait : public Situation, LoopbackConnector {
 public:
  void Prepare(OZMWaitControl* control) override {
    ASSERT_NO_FATAL_FAILURE(Declare());
    Connector().SetWaitControl(control);
  }
  int Wait() override {
    OZMSockets* client = reinterpret_cast<OZMSockets*>(&_sentinel);
    const int result = Connector().Accept(&client);
    if (result != 0 && client != nullptr) return -100;
    delete client;
    return result;
  }
  void Check() override {
    RawSocket peer;
    std::unique_ptr<OZMSockets> server;
    ASSERT_NO_FATAL_FAILURE(RawPair(peer, &server));
    ASSERT_TRUE(peer.SendAll("<hi/>"));
    EXPECT_EQ("<hi/>", ReceiveCount(*server, 5));
  }

 private:
  int _sentinel = 0;
};

// The first-speaker wait: a client that has not spoken yet. The undecided
// start stays: the client's bytes come after the ended wait, on its own
// connection.
class FirstSpeakerWait : public Situation, LoopbackConnector {
 public:
  void Prepare(OZMWaitControl* control) override {
    ASSERT_NO_FATAL_FAILURE(Declare());
    Connector().SetWaitControl(control);
    ASSERT_NO_FATAL_FAILURE(RawPair(_peer, &_server));
  }
  int Wait() override {
    char byte;
    std::uint32_t received = 0;
    return _server->SmartReceive(&byte, 1, 0, &received, 0);
  }
  void Check() override {
    ASSERT_TRUE(_peer.SendAll("<first/>"));
    EXPECT_EQ("<first/>", ReceiveCount(*_server, 8));
    EXPECT_FALSE(_server->TakeClientChange());
  }

 private:
  RawSocket _peer;
  std::unique_ptr<OZMSockets> _server;
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Situation>()> make;
};
const Kind kKinds[] = {
    {"receive", [] { return std::make_unique<ReceiveWait>(); }},
    {"send", [] { return std::make_unique<SendWait>(); }},
    {"connect", [] { return std::make_unique<ConnectWait>(); }},
    {"accept", [] { return std::make_unique<AcceptWait>(); }},
    {"first speaker", [] { return std::make_unique<FirstSpeakerWait>(); }},
};

// Runs `body` over each kind of wait, prepared with a control of its own
// (a kind the system cannot make is left out), then checks that the object
// goes on.
void ForEachWait(const std::function<void(Situation&, OZMWaitControl&)>& body) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    OZMWaitControl control;
    std::unique_ptr<Situation> situation = kind.make();
    situation->Prepare(&control);
    if (::testing::Test::HasFatalFailure()) return;
    const auto* connect = dynamic_cast<const ConnectWait*>(situation.get());
    if (connect != nullptr && connect->Skipped()) continue;
    body(*situation, control);
    situation->Check();
  }
}

// An Interrupt from another thread ends the wait in progress.
TEST(WaitControlTest, InterruptFromAnotherThreadEndsEachWait) {
  ForEachWait([](Situation& situation, OZMWaitControl& control) {
    std::thread interrupter([&control] {
      // Most likely while the wait sleeps (one made before it would end it
      // too, as the next test shows).
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      control.Interrupt();
    });
    OZMSetLastSocketError(0);
    const int result = situation.Wait();
    const int lastError = OZMGetLastSocketError();  // before the join's system calls
    interrupter.join();
    EXPECT_EQ(OZMSOCK_E_INTERRUPTED, result);
    EXPECT_EQ(OZMSOCK_E_INTERRUPTED, lastError);
    EXPECT_FALSE(control.TakeInterrupt()) << "the wait took the request";
  });
}

// An Interrupt made before the call ends its wait at once, and only that
// one: the next wait runs until its limit.
TEST(WaitControlTest, InterruptBeforeTheCallEndsTheNextWaitOnly) {
  ForEachWait([](Situation& situation, OZMWaitControl& control) {
    control.Interrupt();
    control.Interrupt();  // requests before one wait ends count as one
    EXPECT_EQ(OZMSOCK_E_INTERRUPTED, situation.Wait());
    control.SetWaitLimit(kLimitMs);
    control.BeginOperation();
    EXPECT_EQ(OZMSOCK_E_WAIT_LIMIT, situation.Wait());
    control.EndOperation();
  });
}

// The wait limit ends a wait once it has passed since BeginOperation, not
// before; EndOperation lifts it.
TEST(WaitControlTest, WaitLimitEndsEachWaitAfterTheLimit) {
  ForEachWait([](Situation& situation, OZMWaitControl& control) {
    control.SetWaitLimit(kLimitMs);
    EXPECT_EQ(kLimitMs, control.GetWaitLimit());
    const Clock::time_point begun = Clock::now();
    control.BeginOperation();
    OZMSetLastSocketError(0);
    EXPECT_EQ(OZMSOCK_E_WAIT_LIMIT, situation.Wait());
    const int lastError = OZMGetLastSocketError();
    EXPECT_GE(Clock::now() - begun, std::chrono::milliseconds(kLimitMs));
    EXPECT_EQ(OZMSOCK_E_WAIT_LIMIT, lastError);
    control.EndOperation();
  });
}

}  // namespace

namespace {

// 10,000 Interrupts from a second thread race the receives and accepts of
// one connection's thread while two others send bytes and connect clients:
// every byte comes, in order, every client is taken, and no descriptor is
// left behind.
TEST(WaitControlStressTest, InterruptsRacingReceivesAndAcceptsLoseNothing) {
  constexpr int kInterrupts = 10000;
  constexpr std::size_t kBytes = 20000;
  constexpr int kClients = 100;
  const int handlesBefore = qalnet_test::OpenHandleCount();
  {
    OZMWaitControl control;
    // A wait that the bytes or the client it waits for did not end (a lost
    // wake-up) ends at the limit and is counted: none may on POSIX systems;
    // under wine, whose event waits are an emulation, the count is reported,
    // not judged. Either way nothing may be lost.
    control.SetWaitLimit(5000);
    LoopbackConnector listening(0);
    ASSERT_NO_FATAL_FAILURE(listening.Declare());
    RawSocket peer;
    std::unique_ptr<OZMSockets> server;
    ASSERT_NO_FATAL_FAILURE(listening.RawPair(peer, &server));
    listening.Connector().SetWaitControl(&control);
    server->SetWaitControl(&control);

    std::thread interrupter([&control] {
      for (int i = 0; i < kInterrupts; ++i) {
        control.Interrupt();
        if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::this_thread::yield();
      }
    });
    // The bytes and the clients come from a thread each, so that neither
    // waits for the other: the loop below waits for one while the other may
    // be held back.
    std::thread sender([&peer] {
      for (std::size_t sent = 0; sent < kBytes;) {
        std::string piece;
        for (int i = 0; i < 200 && sent < kBytes; ++i, ++sent) {
          piece += static_cast<char>(sent % 251);
        }
        if (!peer.SendAll(piece)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::vector<RawSocket> clients(kClients);
    // The clients the loop below has taken. The connecting thread keeps at
    // most a few connections ahead of it: the connector's queue holds 5, and
    // a connect to a full queue waits a second for the system's retry.
    std::atomic<int> taken{0};
    std::thread connecting([&] {
      for (int round = 0; round < kClients; ++round) {
        const Clock::time_point waited = Clock::now();
        while (round - taken.load() > 2 && Clock::now() - waited < std::chrono::seconds(10)) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (!clients[round].Connect(listening.Port())) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });

    std::string got;
    int accepted = 0;
    int interrupted = 0;
    int limited = 0;
    const Clock::time_point start = Clock::now();
    while ((got.size() < kBytes || accepted < kClients) &&
           Clock::now() - start < std::chrono::seconds(60)) {
      control.BeginOperation();
      int result = 0;
      if (got.size() < kBytes) {
        char buffer[512];
        std::uint32_t received = 0;
        result = server->SmartReceive(buffer, sizeof buffer, 0, &received, 0);
        got.append(buffer, received);
      }
      if (result == OZMSOCK_E_INTERRUPTED) ++interrupted;
      if (result == OZMSOCK_E_WAIT_LIMIT) ++limited;
      if (result != 0 && result != OZMSOCK_E_INTERRUPTED && result != OZMSOCK_E_WAIT_LIMIT) break;
      if (accepted < kClients) {
        OZMSockets* client = nullptr;
        result = listening.Connector().Accept(&client);
        if (result == 0) taken.store(++accepted);
        delete client;
        if (result == OZMSOCK_E_INTERRUPTED) ++interrupted;
        if (result == OZMSOCK_E_WAIT_LIMIT) ++limited;
        if (result != 0 && result != OZMSOCK_E_INTERRUPTED && result != OZMSOCK_E_WAIT_LIMIT) break;
      }
    }
    control.EndOperation();
    interrupter.join();
    sender.join();
    connecting.join();
    EXPECT_EQ(kClients, accepted);
    ASSERT_EQ(kBytes, got.size());
    for (std::size_t i = 0; i < kBytes; ++i) {
      ASSERT_EQ(static_cast<char>(i % 251), got[i]) << "byte " << i;
    }
    std::printf("%d waits ended by an Interrupt, %d by the limit\n", interrupted, limited);
#if !defined(_WIN32)
    EXPECT_EQ(0, limited) << "waits that their bytes or client did not end";
#endif
  }
#if !defined(_WIN32)
  EXPECT_EQ(handlesBefore, qalnet_test::OpenHandleCount());
#else
  (void)handlesBefore;
#endif
}

}  // namespace
