// Peers in python processes of their own, possibly of another user: a
// listener that prints its port, accepts one connection and then prints how
// many bytes came on it until the client closed or went quiet for a second
// (0 when no client came within 5 seconds); and a flood of connections. POSIX
// only (a wine prefix has no python).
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
import encodings.idna, os, socket, sys
user = int(sys.argv[1])
if user >= 0:
    os.setgroups([]); os.setgid(user); os.setuid(user)
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(('127.0.0.1', 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
server.settimeout(5.0)
try:
    connection, _ = server.accept()
except socket.timeout:
    print(0, flush=True)
    sys.exit(0)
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

// Starts a flood as the user `uid` (-1: this process's): every 10 ms it
// opens `connections` connections to 127.0.0.1:`port` without waiting for
// them and then closes them, for `seconds`; it prints "flooding" first and
// the rounds made at the end.
inline std::unique_ptr<Process> StartPythonFlood(int uid, int port, int connections,
                                                 double seconds) {
  static const char kScript[] = R"(
import encodings.idna, os, socket, sys, time
user, port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
if user >= 0:
    os.setgroups([]); os.setgid(user); os.setuid(user)
print("flooding", flush=True)
until = time.monotonic() + seconds
rounds = 0
while time.monotonic() < until:
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(('127.0.0.1', port))
        except OSError:
            pass
        held.append(s)
    time.sleep(0.01)
    for s in held:
        s.close()
    rounds += 1
print(rounds, flush=True)
)";
  return std::make_unique<Process>(
      std::vector<std::string>{"python3", "-c", kScript, std::to_string(uid), std::to_string(port),
                               std::to_string(connections), std::to_string(seconds)});
}

}  // namespace qalnet_test

#endif  // !_WIN32
#endif  // QALNET_TEST_PYTHON_LISTENER_H
