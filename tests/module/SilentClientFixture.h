// A server socket whose tests watch which clients the layer passes over:
// one read at a time on a thread of its own, or a whole host that serves
// client after client.
#ifndef QALNET_TEST_SILENT_CLIENT_FIXTURE_H
#define QALNET_TEST_SILENT_CLIENT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "LoopbackConnector.h"
#include "ServerFixture.h"

namespace qalnet_test {

class SilentClientTest : public ServerFixture {
 protected:
  void TearDown() override {
    if (_reader.joinable()) _reader.join();  // a failed check left a read running
    if (_host.joinable()) StopServing();
  }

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

  // Serves on a thread of its own as qalnet-host does, on the ports `first`
  // to `last` (0 0: one the system picks): answers each request with
  // <response>REQUEST</response> and listens again when a client goes,
  // until a client asks "<stop/>". Gives the port, 0 when none was
  // published.
  std::uint16_t StartServing(int first, int last) {
    server.Initialize(first, last);
    _host = std::thread([this] {
      bool haveClient = SUCCEEDED(server.Connect("", ""));
      for (int turn = 0; turn < 100000; ++turn) {
        if (!haveClient && FAILED(server.Listen())) continue;
        haveClient = true;
        OZMUnicodeString request;
        if (FAILED(server.Read(request))) {
          haveClient = false;
          continue;
        }
        if (request.GetUTF8() == "<stop/>") break;
        const std::string reply = "<response>" + request.GetUTF8() + "</response>";
        if (FAILED(server.Write(reply.c_str()))) haveClient = false;
      }
    });
    _servingPort = WaitForPortFile(profile.File("tarvex.port"));
    return _servingPort;
  }
  // Ends the serving thread; every client of the test must have closed.
  void StopServing() {
    RawSocket stop;
    EXPECT_TRUE(stop.Connect(_servingPort) && stop.SendAll("<stop/>"));
    _host.join();
  }

  // The clients the layer has passed over since the test began.
  PassedOverCounter passedOver;

 private:
  std::thread _reader;
  std::thread _host;
  std::uint16_t _servingPort = 0;
  HRESULT _readResult = E_FAIL;
  OZMUnicodeString _request;
};

}  // namespace qalnet_test

#endif  // QALNET_TEST_SILENT_CLIENT_FIXTURE_H
