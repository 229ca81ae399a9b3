// What the socket layer's contract and fault tests share: the system's
// numbers for the failures the layer tells apart, and a fixture with a
// listening connector over the test backend.
#ifndef QALNET_TEST_SOCKET_FAULTS_H
#define QALNET_TEST_SOCKET_FAULTS_H

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <cerrno>
#endif

#include <memory>
#include <string>
#include <vector>

#include "FaultyCalls.h"
#include "LoopbackConnector.h"
#include "OZMSocketSystem.h"
#include "OZMSockets.h"
#include "OZMSpinWait.h"
#include "RawSocket.h"
#include "SystemSockets.h"
#include "TestSystem.h"

namespace qalnet_test {

// The system's own numbers for the failures the layer tells apart, and what
// they mean to it.
struct SystemError {
  const char* name;
  int number;
  ozm_net::ErrorKind kind;
};
inline const SystemError kSystemErrors[] = {
#if defined(_WIN32)
    {"WSAEINTR", WSAEINTR, ozm_net::ErrorKind::kInterrupted},
    {"WSAEWOULDBLOCK", WSAEWOULDBLOCK, ozm_net::ErrorKind::kWouldBlock},
    {"WSAETIMEDOUT", WSAETIMEDOUT, ozm_net::ErrorKind::kWouldBlock},
    {"WSAECONNABORTED", WSAECONNABORTED, ozm_net::ErrorKind::kPeerGaveUp},
    {"WSAECONNRESET", WSAECONNRESET, ozm_net::ErrorKind::kPeerGaveUp},
    {"WSAECONNREFUSED", WSAECONNREFUSED, ozm_net::ErrorKind::kOther},
    {"WSAEMFILE", WSAEMFILE, ozm_net::ErrorKind::kOutOfHandles},
    {"WSAENOBUFS", WSAENOBUFS, ozm_net::ErrorKind::kOutOfHandles},
    {"WSAEACCES", WSAEACCES, ozm_net::ErrorKind::kOther},
#else
    {"EINTR", EINTR, ozm_net::ErrorKind::kInterrupted},
    {"EAGAIN", EAGAIN, ozm_net::ErrorKind::kWouldBlock},
    {"EWOULDBLOCK", EWOULDBLOCK, ozm_net::ErrorKind::kWouldBlock},
    {"ECONNABORTED", ECONNABORTED, ozm_net::ErrorKind::kPeerGaveUp},
    {"ECONNRESET", ECONNRESET, ozm_net::ErrorKind::kPeerGaveUp},
    {"ECONNREFUSED", ECONNREFUSED, ozm_net::ErrorKind::kOther},
    {"EMFILE", EMFILE, ozm_net::ErrorKind::kOutOfHandles},
    {"ENFILE", ENFILE, ozm_net::ErrorKind::kOutOfHandles},
    {"EACCES", EACCES, ozm_net::ErrorKind::kOther},
    {"ETIMEDOUT", ETIMEDOUT, ozm_net::ErrorKind::kOther},  // SO_RCVTIMEO gives EAGAIN
#endif
};

inline std::vector<SystemError> ErrorsOf(ozm_net::ErrorKind kind) {
  std::vector<SystemError> errors;
  for (const SystemError& error : kSystemErrors) {
    if (error.kind == kind) errors.push_back(error);
  }
  return errors;
}

// A failure the layer only reports.
inline const int kFailure = kErrorConnectionRefused;
inline const int kInterrupted = ErrorsOf(ozm_net::ErrorKind::kInterrupted).front().number;

// A last socket error no operation of the tests causes.
inline constexpr int kEarlierError = 0x0BAD;

class SocketFaultTest : public ::testing::Test, public LoopbackConnector {
 protected:
  void SetUp() override {
    // The receive cases are about the blocking wait and receive: no spin
    // before them, unless a case asks for one.
    ozm_net::SetSpinCeilingNs(0);
    ASSERT_NO_FATAL_FAILURE(Declare());
    _port = Port();
    OZMSetLastSocketError(kEarlierError);
  }

  // A plain client, accepted by the layer, with `bytes` sent and waiting. It
  // has spoken before (a request, received), so the receives that follow are
  // those of a client being served, not the wait for a first byte.
  void BytesWaiting(RawSocket& peer, std::unique_ptr<OZMSockets>* server,
                    const std::string& bytes) {
    ASSERT_NO_FATAL_FAILURE(RawPair(peer, server));
    ASSERT_TRUE(peer.SendAll("<a/>"));
    char first[4] = {};
    std::uint32_t received = 0;
    ASSERT_EQ(0, (*server)->SmartReceive(first, sizeof first, 5, &received, 0));
    ASSERT_EQ("<a/>", std::string(first, received));
    ASSERT_TRUE(peer.SendAll(bytes));
    ASSERT_TRUE(WaitReadable((*server)->GetHandler(), kWaitMs));
  }

  void TearDown() override { ozm_net::SetSpinCeilingNs(_spinCeiling); }

  FaultyCalls _faults;
  std::uint16_t _port = 0;
  const std::int64_t _spinCeiling = ozm_net::SpinCeilingNs();
};

}  // namespace qalnet_test

#endif  // QALNET_TEST_SOCKET_FAULTS_H
