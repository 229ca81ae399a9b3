// A server socket in a temporary profile folder, and plain clients for it.
#ifndef QALNET_TEST_SERVER_FIXTURE_H
#define QALNET_TEST_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "RawSocket.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "ZURQALNETSocket.h"

namespace qalnet_test {

// The port a published port file names; 0 when the file does not appear
// within a few seconds.
inline std::uint16_t WaitForPortFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::string text = ReadFileText(path);
    if (!text.empty()) return static_cast<std::uint16_t>(std::atoi(text.c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

class ServerFixture : public ::testing::Test {
 protected:
  // Starts `Connect` on a system-assigned port in the profile folder, lets a
  // plain client connect through the published port file, and gives
  // Connect's result.
  HRESULT ConnectClient(RawSocket& client) {
    server.Initialize(0, 0);
    HRESULT result = E_FAIL;
    std::thread host([&] { result = server.Connect("", ""); });
    const std::uint16_t port = WaitForPortFile(profile.File("tarvex.port"));
    const bool connected = port != 0 && client.Connect(port);
    host.join();
    EXPECT_TRUE(connected);
    return result;
  }

  // Runs `Listen` while a new plain client connects; gives Listen's result.
  HRESULT ListenForClient(RawSocket& client) {
    HRESULT result = E_FAIL;
    std::thread host([&] { result = server.Listen(); });
    const bool connected =
        client.Connect(static_cast<std::uint16_t>(server.GetConnectionIdentifier()));
    host.join();
    EXPECT_TRUE(connected);
    return result;
  }

  ProfileDir profile;
  ZURQALNETSocket server;
};

}  // namespace qalnet_test

#endif  // QALNET_TEST_SERVER_FIXTURE_H
