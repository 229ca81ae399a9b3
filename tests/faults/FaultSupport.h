// Helpers for the fault tests: ports held by plain listeners, descriptor
// counts, and waits for a file's text. (Child processes: TestSystem.h.)
#ifndef QALNET_TEST_FAULT_SUPPORT_H
#define QALNET_TEST_FAULT_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qalnet_test {

// A plain listener on 127.0.0.1:port (0: the system picks one). It does not
// set SO_REUSEADDR, so no other socket can listen on the port while it lives.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  bool Held() const { return _fd >= 0; }
  std::uint16_t Port() const { return _port; }

 private:
  int _fd = -1;
  std::uint16_t _port = 0;
};

// `count` consecutive ports, each held by this process; empty when no such
// run was found (ports taken by other programs make a try start again).
std::vector<std::unique_ptr<HeldPort>> HoldConsecutivePorts(int count);

// The number of descriptors (handles to files and sockets on Windows) this
// process has open.
std::size_t OpenDescriptorCount();

// Waits until the file at `path` holds exactly `text`; false after
// `timeoutMs`.
bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs = 5000);

}  // namespace qalnet_test

#endif  // QALNET_TEST_FAULT_SUPPORT_H
