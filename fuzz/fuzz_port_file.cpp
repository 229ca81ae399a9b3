// The client's port-file reader, fed arbitrary file contents.
//
// Input: the contents of the port file. Each input is written to a real file
// in a folder made once per process (under TMPDIR), read through the real
// reader, and compared with a reference parse. Then OpenConnection reads the
// same file: for a value outside 1..65535 it must fail without trying to
// connect; for a valid port it must try 127.0.0.1 at that port, once, and nothing else.
// This program's own connect() stands in for the system's and refuses every
// attempt, so nothing is ever connected to.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SocketTestPeer.h"
#include "ZURQALNETClientSocket.h"

namespace {

// What the connection attempts since the last reset asked for.
struct Attempts {
  int count = 0;
  bool allLoopback = true;
  std::vector<int> ports;
};
Attempts g_attempts;

std::string g_folder;
std::string g_portFile;

void RemoveFolder() {
  unlink(g_portFile.c_str());
  rmdir(g_folder.c_str());
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  QALNET_FUZZ_CHECK(fd >= 0, "the port file can be written");
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    QALNET_FUZZ_CHECK(written > 0, "the port file can be written");
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  close(fd);
}

struct Port {
  bool found;
  long value;
};

// The first line (through its '\n'), at most 9 bytes of it: white space, an
// optional sign, then decimal digits up to the first other byte. Digits that
// reach the ninth byte while the file goes on with a digit are a number cut
// short, which is refused.
Port ReferenceParse(const std::uint8_t* data, std::size_t size) {
  std::size_t end = 0;
  while (end < size && end < 9)
    if (data[end++] == '\n') break;
  std::size_t i = 0;
  while (i < end && (data[i] == ' ' || (data[i] >= '\t' && data[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < end && (data[i] == '+' || data[i] == '-')) negative = data[i++] == '-';
  const std::size_t digits = i;
  long value = 0;
  for (; i < end && data[i] >= '0' && data[i] <= '9'; ++i) value = value * 10 + (data[i] - '0');
  if (i == digits) return {false, 0};
  if (i == 9 && size > 9 && data[9] >= '0' && data[9] <= '9') return {false, 0};
  return {true, negative ? -value : value};
}

}  // namespace

// Takes the place of the system call for the whole process (the libraries'
// calls bind to the executable's definition first, so it must be visible to
// them): records the attempt and refuses it.
extern "C" __attribute__((visibility("default"))) int connect(int, const struct sockaddr* address,
                                                              socklen_t length) {
  ++g_attempts.count;
  if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    g_attempts.allLoopback &= ntohl(in.sin_addr.s_addr) == INADDR_LOOPBACK;
    g_attempts.ports.push_back(ntohs(in.sin_port));
  } else {
    g_attempts.allLoopback = false;
  }
  errno = ECONNREFUSED;
  return -1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* temp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/fuzz_port_file.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    std::perror("fuzz_port_file: mkdtemp");
    std::abort();
  }
  g_folder = name.data();
  g_portFile = g_folder + "/tarvex.port";
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteFile(g_portFile, data, size);
  const Port expected = ReferenceParse(data, size);

  ZURQALNETClientSocket client(OZMUnicodeString(g_portFile.c_str()));
  std::int32_t port = -77;
  const HRESULT read = ZURQALNETClientSocketTestPeer::ReadPortFromFile(client, port);
  if (expected.found) {
    QALNET_FUZZ_CHECK(read == S_OK, "a number at the start of the file is read");
    QALNET_FUZZ_CHECK(port == expected.value, "the number read is the one in the file");
  } else {
    QALNET_FUZZ_CHECK(FAILED(read), "a file without a number at its start is refused");
  }

  g_attempts = Attempts();
  QALNET_FUZZ_CHECK(FAILED(client.OpenConnection()), "every connection attempt is refused");
  QALNET_FUZZ_CHECK(client.IsSocketOpen() == 0, "no socket open after a failure");
  if (!expected.found || expected.value < 1 || expected.value > 65535) {
    QALNET_FUZZ_CHECK(g_attempts.count == 0, "no connection attempt without a valid port");
  } else {
    QALNET_FUZZ_CHECK(g_attempts.count == 1, "a valid port is tried once");
    QALNET_FUZZ_CHECK(g_attempts.allLoopback, "only 127.0.0.1 is tried");
    for (int tried : g_attempts.ports)
      QALNET_FUZZ_CHECK(tried == expected.value, "only the port in the file is tried");
  }
  return 0;
}
