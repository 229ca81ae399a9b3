/*
 * Occupies loopback ports with listening sockets and polls process and file state for the fault
 * tests. Each HeldPort owns its socket until destroyed, so a failed try at a consecutive run frees
 * its ports when its vector goes out of scope.
 */
#include "FaultSupport.h"

#include <chrono>
#include <thread>

#include "SystemSockets.h"
#include "TempDir.h"
#include "TestSystem.h"

namespace qalnet_test {

using Clock = std::chrono::steady_clock;

HeldPort::HeldPort(std::uint16_t port) {
  _fd = NewSocket(AF_INET);
  if (_fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(_fd, 1) != 0) {
    CloseSocket(_fd);
    _fd = -1;
    return;
  }
  _port = ntohs(LocalName(_fd).sin_port);
}

HeldPort::~HeldPort() {
  CloseSocket(_fd);
}

std::vector<std::unique_ptr<HeldPort>> HoldConsecutivePorts(int count) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::vector<std::unique_ptr<HeldPort>> ports;
    ports.push_back(std::make_unique<HeldPort>(0));
    if (!ports[0]->Held()) continue;
    const int first = ports[0]->Port();
    // With count 3 and first 65534 the last port would be 65536, which the cast below turns into
    // 0, a request for any port.
    if (first + count - 1 > 65535) continue;
    for (int k = 1; k < count; ++k) {
      ports.push_back(std::make_unique<HeldPort>(static_cast<std::uint16_t>(first + k)));
      if (!ports.back()->Held()) break;
    }
    // The size alone is not enough: when the last port fails, the vector is full but its back is
    // not held.
    if (static_cast<int>(ports.size()) == count && ports.back()->Held()) return ports;
  }
  return {};
}

std::size_t OpenDescriptorCount() {
  const int count = OpenHandleCount();
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ReadFileText(path) != text) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace qalnet_test
