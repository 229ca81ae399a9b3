#include "HostRefusals.h"

#include <cstdio>
#include <string>

#include "OZMSocketCalls.h"
#include "OZMSocketConnector.h"

namespace qalnet_tool {
namespace {

// Why a client was refused, by the socket error that says so. A new reason
// for refusing a client is one more entry.
struct RefusalReason {
  int error;
  const char* text;
};
const RefusalReason kRefusalReasons[] = {
    {OZMSOCK_E_REFUSED, "another user's, or gone before the check"},
    {OZMSOCK_E_FOREIGN_PROTOCOL, "it speaks HTTP or TLS, not this protocol"},
};

// The last client the admission check was shown, and whether it was refused
// since the last TakeAdmissionRefusal. Accepts run on the host's one serving
// thread, which alone reads these.
std::string g_lastClient;
bool g_refused = false;

bool AdmitAndNote(const OZMSockets& client) {
  const bool admitted = OZMSocketConnector::AdmitSameUserLoopbackClient(client);
  OZMSockAddrIn peer{};
  char address[22] = "?";
  if (client.GetPeerAddress(peer)) inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  g_lastClient = std::string(address) + ":" + std::to_string(client.GetPort());
  if (!admitted) g_refused = true;
  return admitted;
}

}  // namespace

void NoteAdmissions() {
  OZMSocketConnector::SetAdmissionPolicy(&AdmitAndNote);
}

int TakeAdmissionRefusal() {
  const bool refused = g_refused;
  g_refused = false;
  return refused ? OZMSOCK_E_REFUSED : 0;
}

bool RefusalLog::Report(int error) {
  const RefusalReason* reason = nullptr;
  for (const RefusalReason& entry : kRefusalReasons)
    if (entry.error == error) reason = &entry;
  if (reason == nullptr) return false;

  const auto now = std::chrono::steady_clock::now();
  while (!_shown.empty() && now - _shown.front() >= std::chrono::seconds(1)) _shown.pop_front();
  if (static_cast<int>(_shown.size()) >= _linesPerSecond) {
    ++_notShown;
    return true;
  }
  Flush();
  std::fprintf(stderr, "qalnet-host: refused the client at %s: %s\n", g_lastClient.c_str(),
               reason->text);
  _shown.push_back(now);
  return true;
}

void RefusalLog::Flush() {
  if (_notShown == 0) return;
  std::fprintf(stderr, "qalnet-host: %ld more refused clients not shown\n", _notShown);
  _notShown = 0;
}

}  // namespace qalnet_tool
