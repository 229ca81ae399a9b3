// Section 3: setup, from the start of the server's Connect until the client
// has read the port file and is connected; plain sockets as the reference.
#include <unistd.h>

#include <cstdlib>

#include "BenchSections.h"

namespace qalnet_bench {

namespace {

// One setup: from the start of the server's setup until the client has read
// the port file and is connected (`*connected`), and until the server holds
// the accepted client (`*accepted`), in microseconds.
void SetupOnce(bool module, const TempDir& folder, Child& child, double* connected,
               double* accepted) {
  char ready = 0;
  if (::write(child.input, "g", 1) != 1 || ::read(child.output, &ready, 1) != 1)
    Fail("setup: the peer does not answer");
  std::int64_t start = 0;
  std::int64_t held = 0;
  std::string line;
  if (module) {
    ModuleServer server;
    start = NowNs();
    server.Connect(folder);
    held = NowNs();
    line = ReadLine(child.output);
  } else {
    start = NowNs();
    std::uint16_t port = 0;
    const int listener = PlainListen(&port);
    if (listener < 0 || !WriteFile(folder.File(kPortName), std::to_string(port)))
      Fail("plain setup failed");
    const int fd = PlainAccept(listener);
    held = NowNs();
    line = ReadLine(child.output);
    if (fd >= 0) ::close(fd);
    ::close(listener);
    ::unlink(folder.File(kPortName).c_str());
  }
  const double end = std::strtod(line.c_str(), nullptr);
  if (end <= 0) Fail("setup: no connection time");
  *connected = (end - static_cast<double>(start)) / 1e3;
  *accepted = static_cast<double>(held - start) / 1e3;
}

}  // namespace

// Module and plain setups take turns one by one, `plan.setups` of each; the
// medians are recorded.
void RunSetups(const Plan& plan) {
  TempDir moduleFolder;
  TempDir plainFolder;
  const std::string count = std::to_string(plan.setups);
  Child module = Spawn({"setup-module", moduleFolder.Path(), kPortName, count}, true);
  Child plain = Spawn({"setup-plain", plainFolder.Path(), kPortName, count}, true);
  Watchdog watchdog(plan.watchdogSeconds);
  std::vector<double> times[4];
  for (long rep = 0; rep < plan.setups; ++rep) {
    double connected = 0;
    double accepted = 0;
    SetupOnce(true, moduleFolder, module, &connected, &accepted);
    times[0].push_back(connected);
    times[1].push_back(accepted);
    SetupOnce(false, plainFolder, plain, &connected, &accepted);
    times[2].push_back(connected);
    times[3].push_back(accepted);
  }
  Finish(module, "setup, module");
  Finish(plain, "setup, plain");
  Record("setup.module", Quantile(times[0], 0.5));
  Record("setup.module.accepted", Quantile(times[1], 0.5));
  Record("setup.plain", Quantile(times[2], 0.5));
  Record("setup.plain.accepted", Quantile(times[3], 0.5));
}

void TableSetups(const Plan& plan, Table& table) {
  table.Section(
      "3. Setup: start of Connect until the client has read the port file and is connected");
  table.Row("module (median of " + std::to_string(plan.setups) + ", taking turns with plain)", "us",
            Values("setup.module"), 1);
  table.Row("plain: bind, listen, write file, read it, connect", "us", Values("setup.plain"), 1);
  table.Row("module / plain", "x", Ratio("setup.module", "setup.plain"), 2, "<= 1.50");
  table.Row("module: until Connect returns (client accepted, admitted)", "us",
            Values("setup.module.accepted"), 1);
  table.Row("plain: until accept returns", "us", Values("setup.plain.accepted"), 1);
}

}  // namespace qalnet_bench
