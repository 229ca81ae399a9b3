// A connector of the socket layer listening on 127.0.0.1 at a port the
// system picks, and the connections tests make to it: through the layer or
// from a plain socket, accepted without ever blocking for good.
#ifndef QALNET_TEST_LOOPBACK_CONNECTOR_H
#define QALNET_TEST_LOOPBACK_CONNECTOR_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "RawSocket.h"
#include "SystemSockets.h"

namespace qalnet_test {

// Receives from `socket` until `count` bytes arrived, a wait of 5 s ran out
// or a call failed; gives what arrived.
inline std::string ReceiveCount(OZMSockets& socket, std::size_t count) {
  std::string text;
  char buffer[4096];
  while (text.size() < count) {
    std::uint32_t received = 0;
    const int result = socket.SmartReceive(buffer, sizeof buffer, 5, &received, 0);
    text.append(buffer, received);
    if (result != 0) break;
  }
  return text;
}

// The only address family a connector takes.
constexpr std::int32_t kLayerIPv4 = 2;
// How long a test waits for a connection or bytes that must come.
constexpr int kWaitMs = 5000;

class LoopbackConnector {
 public:
  // A connector with the `protections` (of OZMSocketConnector::Protection)
  // on; by default all of them, as the module has them.
  explicit LoopbackConnector(unsigned protections = OZMSocketConnector::kAllProtections)
      : _connector(0, 5, kLayerIPv4) {
    _connector.Protect(protections);
  }

  // Starts listening (a fatal failure when it cannot).
  void Declare() { ASSERT_EQ(0, _connector.Declare(nullptr)); }

  // Accepts a client that has already connected; Accept must give
  // `expected`, and a client with it.
  void AcceptOne(std::unique_ptr<OZMSockets>* accepted, int expected = 0) {
    ASSERT_TRUE(WaitReadable(_connector.GetHandler(), kWaitMs)) << "no client to accept";
    OZMSockets* client = nullptr;
    ASSERT_EQ(expected, _connector.Accept(&client));
    ASSERT_NE(nullptr, client);
    accepted->reset(client);
  }

  // A connection from `client` to the connector, accepted into `server`.
  void ConnectPair(OZMSockets& client, std::unique_ptr<OZMSockets>* server) {
    ASSERT_EQ(0, client.Connect(Port(), "127.0.0.1"));
    AcceptOne(server);
  }

  // A plain peer connected to the connector, its accepted end in `server`.
  void RawPair(RawSocket& peer, std::unique_ptr<OZMSockets>* server) {
    ASSERT_TRUE(peer.Connect(Port()));
    AcceptOne(server);
  }

  std::uint16_t Port() const { return _connector.GetPort(); }
  OZMSocketConnector& Connector() { return _connector; }

 private:
  OZMSocketConnector _connector;
};

// A test whose connector listens from its start.
class ListeningConnectorTest : public ::testing::Test, public LoopbackConnector {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Declare()); }
};

// Installs an admission policy for the scope and puts the previous one back.
class PolicyScope {
 public:
  explicit PolicyScope(OZMSocketConnector::AdmissionPolicy policy)
      : _previous(OZMSocketConnector::SetAdmissionPolicy(policy)) {}
  ~PolicyScope() { OZMSocketConnector::SetAdmissionPolicy(_previous); }
  PolicyScope(const PolicyScope&) = delete;
  PolicyScope& operator=(const PolicyScope&) = delete;
  OZMSocketConnector::AdmissionPolicy Previous() const { return _previous; }

 private:
  OZMSocketConnector::AdmissionPolicy _previous;
};

// Counts, while it lives, the clients the layer passes over (one counter at
// a time); the observer before it comes back afterwards.
class PassedOverCounter {
 public:
  PassedOverCounter() {
    Reset();
    _previous = OZMSocketConnector::SetConnectionObserver(&Count);
  }
  ~PassedOverCounter() { OZMSocketConnector::SetConnectionObserver(_previous); }
  PassedOverCounter(const PassedOverCounter&) = delete;
  PassedOverCounter& operator=(const PassedOverCounter&) = delete;
  int Get() const { return Total().load(); }
  void Reset() {
    Total() = 0;
    FirstNs() = 0;
  }
  // When the first of them was passed over, on the steady clock.
  std::chrono::steady_clock::time_point First() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(FirstNs().load()));
  }

 private:
  static std::atomic<int>& Total() {
    static std::atomic<int> total{0};
    return total;
  }
  static std::atomic<std::int64_t>& FirstNs() {
    static std::atomic<std::int64_t> first{0};
    return first;
  }
  static void Count(OZMSocketConnector::ConnectionEvent event, std::uint16_t /*port*/) {
    if (event != OZMSocketConnector::ConnectionEvent::kPassedOver) return;
    if (Total()++ == 0) {
      FirstNs() = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    }
  }
  OZMSocketConnector::ConnectionObserver _previous = nullptr;
};

// One receive of a piece, as the server's Read makes it, appended to `got`.
inline int ReceivePiece(OZMSockets& socket, std::string* got, std::int32_t waitSeconds = 5) {
  char buffer[500];
  std::uint32_t received = 0;
  const int result = socket.SmartReceive(buffer, sizeof buffer, waitSeconds, &received, 0);
  got->append(buffer, received);
  return result;
}

// A policy that admits every client.
inline bool AdmitAll(std::int32_t) {
  return true;
}

}  // namespace qalnet_test

#endif  // QALNET_TEST_LOOPBACK_CONNECTOR_H
