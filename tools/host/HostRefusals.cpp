#include "HostRefusals.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>

#include "OZMSocketConnector.h"
#include "ThisProcess.h"

namespace qalnet_tool {
namespace {

using Event = OZMSocketConnector::ConnectionEvent;

// Why a client was not served, by what the socket layer reports. A new
// reason is one more entry.
struct Reason {
  Event event;
  const char* text;
};
const Reason kReasons[] = {
    {Event::kRefused, "another user's"},
    {Event::kGoneBeforeCheck, "it went away before it could be checked"},
    {Event::kForeignProtocol, "it speaks HTTP, TLS or STUN/ICE, not this protocol"},
    {Event::kPassedOver, "it sent nothing while too many others waited"},
    {Event::kOwnerUnknown, "its owner could not be looked up"},
    {Event::kOutOfDescriptors, "new clients are taken in the place of the ones silent the longest"},
};

// The layer reports on the host's one serving thread, which alone uses
// these.
int g_linesPerSecond = 5;
std::deque<std::chrono::steady_clock::time_point> g_shown;  // lines of the last second
long g_notShown = 0;
bool g_admissionRefused = false;

void Report(Event event, std::uint16_t clientPort) {
  const char* text = "not served";
  for (const Reason& reason : kReasons) {
    if (reason.event == event) text = reason.text;
  }
  if (event == Event::kRefused || event == Event::kOwnerUnknown || event == Event::kGoneBeforeCheck)
    g_admissionRefused = true;

  const auto now = std::chrono::steady_clock::now();
  while (!g_shown.empty() && now - g_shown.front() >= std::chrono::seconds(1)) g_shown.pop_front();
  if (static_cast<int>(g_shown.size()) >= g_linesPerSecond) {
    ++g_notShown;
    return;
  }
  FlushRefusals();
  if (event == Event::kOutOfDescriptors) {
    std::fprintf(stderr, "qalnet-host: %s: %s\n", OutOfDescriptorsText().c_str(), text);
  } else {
    const char* verb = event == Event::kPassedOver ? "passed over" : "refused";
    std::fprintf(stderr, "qalnet-host: %s the client at 127.0.0.1:%u: %s\n", verb,
                 static_cast<unsigned>(clientPort), text);
  }
  g_shown.push_back(now);
}

}  // namespace

void ReportRefusedClients(int linesPerSecond) {
  g_linesPerSecond = linesPerSecond;
  OZMSocketConnector::SetConnectionObserver(&Report);
}

bool TakeAdmissionRefusal() {
  const bool refused = g_admissionRefused;
  g_admissionRefused = false;
  return refused;
}

void FlushRefusals() {
  if (g_notShown == 0) return;
  std::fprintf(stderr, "qalnet-host: %ld more clients not served, not shown\n", g_notShown);
  g_notShown = 0;
}

}  // namespace qalnet_tool
