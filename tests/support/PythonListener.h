// A listener in a python process of its own, possibly of another user: it
// prints its port, accepts one connection and then prints how many bytes came
// on it until the client closed or went quiet for a second. POSIX only (a
// wine prefix has no python).
#ifndef QALNET_TEST_PYTHON_LISTENER_H
#define QALNET_TEST_PYTHON_LISTENER_H

#if !defined(_WIN32)

#include <memory>
#include <string>

#include "TestSystem.h"

namespace qalnet_test {

// Whether python3 can be run.
inline bool HavePython() {
  Process probe({"python3", "-c", "pass"});
  return probe.Wait() == 0;
}

// Starts the listener as the user `uid` (-1: this process's; another user
// needs root).
inline std::unique_ptr<Process> StartPythonListener(int uid) {
  static const char kScript[] = R"(
import os, socket, sys
user = int(sys.argv[1])
if user >= 0:
    os.setgroups([]); os.setgid(user); os.setuid(user)
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(('127.0.0.1', 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
connection, _ = server.accept()
connection.settimeout(1.0)
received = 0
try:
    while True:
        data = connection.recv(4096)
        if not data:
            break
        received += len(data)
except socket.timeout:
    pass
print(received, flush=True)
)";
  return std::make_unique<Process>(
      std::vector<std::string>{"python3", "-c", kScript, std::to_string(uid)});
}

}  // namespace qalnet_test

#endif  // !_WIN32
#endif  // QALNET_TEST_PYTHON_LISTENER_H
