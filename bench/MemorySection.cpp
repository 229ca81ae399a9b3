// Section 5: the peak resident memory of a fresh server and a fresh client
// process for one reply, the module's against plain sockets'.
#include <unistd.h>

#include <cstdlib>

#include "BenchSections.h"

namespace qalnet_bench {

namespace {

// The peak resident size in KiB that a peer's "peak KIB" line gives.
double PeakOf(const std::string& output) {
  const std::size_t at = output.find("peak ");
  if (at == std::string::npos) Fail("memory: the peer gave no peak");
  return std::strtod(output.c_str() + at + 5, nullptr);
}

// Peak resident sizes of a fresh server and a fresh client process for one
// reply of `size` bytes. Each peer reports its own high-water mark (VmHWM):
// after exec the kernel's ru_maxrss still holds the peak of the process
// before it, here the harness with its cached replies.
void Memory(const Plan& plan, bool module, std::size_t size) {
  TempDir folder;
  const std::string portFile = folder.File(kPortName);
  Watchdog watchdog(plan.watchdogSeconds);
  Child server = module ? Spawn({"serve-module", folder.Path(), std::to_string(size)})
                        : Spawn({"serve-plain", portFile, std::to_string(size)});
  Child client;
  if (module) {
    client = Spawn({"big-module", portFile, std::to_string(size), "1", "0"});
  } else {
    long port = 0;
    for (int tries = 0; tries < 20000 && port == 0; ++tries) {
      port = std::strtol(ReadFile(portFile).c_str(), nullptr, 10);
      if (port == 0) ::usleep(500);
    }
    if (port == 0) Fail("memory, plain: no port file");
    client = Spawn({"big-plain", std::to_string(port), std::to_string(size), "1", "0", "65536"});
  }
  const double clientKiB = PeakOf(Finish(client, "memory, client"));
  const double serverKiB = PeakOf(Finish(server, "memory, server"));
  const std::string key = std::string("mem.") + (module ? "module." : "plain.") + SizeName(size);
  Record(key + ".server", serverKiB / 1024);
  Record(key + ".client", clientKiB / 1024);
}

}  // namespace

void RunMemory(const Plan& plan) {
  for (std::size_t size : plan.memorySizes) {
    Memory(plan, true, size);
    Memory(plan, false, size);
  }
}

void TableMemory(const Plan& plan, Table& table) {
  table.Section("5. Peak resident memory (VmHWM) of a fresh server and client process, one reply");
  for (const char* kind : {"module", "plain"}) {
    for (std::size_t size : plan.memorySizes) {
      const std::string key = std::string("mem.") + kind + "." + SizeName(size);
      const std::string who = std::string(kind) == "module" ? "module" : "plain 64 KiB";
      table.Row(SizeName(size) + ": " + who + " server", "MiB", Values(key + ".server"), 1);
      table.Row(SizeName(size) + ": " + who + " client", "MiB", Values(key + ".client"), 1);
    }
  }
  const double big = 16.0;
  for (const char* side : {"server", "client"}) {
    const std::vector<double>& peak = Values(std::string("mem.module.16 MiB.") + side);
    std::vector<double> share;
    for (double value : peak) share.push_back(value / big);
    table.Row(std::string("16 MiB: module ") + side + " peak / message size", "x", share, 2,
              std::string(side) == "client" ? "<= 1.50" : "<= 3.00");
    table.Row(
        std::string("16 MiB: module ") + side + " growth over 1 KiB / message size", "x",
        Paired(std::string("mem.module.16 MiB.") + side, std::string("mem.module.1 KiB.") + side,
               [big](double a, double b) { return (a - b) / big; }),
        2);
  }
}

}  // namespace qalnet_bench
