// What the tests of the command-line tools share: where the tools are, and a
// host started and announced.
#ifndef QALNET_TEST_TOOL_RUNS_H
#define QALNET_TEST_TOOL_RUNS_H

#include <memory>
#include <string>
#include <vector>

#include "TestSystem.h"

namespace qalnet_test {

const std::string kHost = QALNET_HOST_TOOL;
const std::string kClient = QALNET_CLIENT_TOOL;

// A qalnet-host with `args`, once it has said where it listens.
struct StartedHost {
  std::unique_ptr<Process> process;
  std::string announcement;  // its first line of output
  int port = 0;              // from the announcement; 0 when there was none
};
StartedHost StartHost(const std::vector<std::string>& args);

// Sends one request to the host at `port` over a socket of its own and
// gives the reply; "" when none came.
std::string Exchange(int port, const std::string& request);

// The command line of `tool` with `args`.
std::vector<std::string> Command(const std::string& tool, const std::vector<std::string>& args);

// The port in a host's announcement; 0 when it is none.
int AnnouncedPort(const std::string& announcement);

// The number in `text` from `position` on; 0 when there is none.
int NumberAt(const std::string& text, std::size_t position);

#if !defined(_WIN32)
// What a sanitizer's runtime opens in the tools beside their own descriptors.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRuntimeDescriptors = 4;
#else
constexpr int kRuntimeDescriptors = 0;
#endif

// `command` run with at most `descriptors` open descriptors, and none open
// but the standard streams when it starts (a test runner's own are closed).
std::vector<std::string> Limited(int descriptors, const std::vector<std::string>& command);
#endif

}  // namespace qalnet_test

#endif  // QALNET_TEST_TOOL_RUNS_H
