// The decoy of host-moves.
#include "EngineDecoy.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "ThisProcess.h"

namespace qalnet_tool {
namespace {

// How long a receive waits before it looks whether the decoy stops (it is
// interrupted too), and the pause after a client that could not be taken.
constexpr std::int32_t kReceiveWaitSeconds = 1;
constexpr std::chrono::milliseconds kAcceptPause{10};
// The most it keeps of what it receives.
constexpr std::size_t kMostKept = 1 << 16;

}  // namespace

Decoy::Decoy(std::unique_ptr<OZMSocketConnector> connector) : _connector(std::move(connector)) {
  _seen.port = _connector->GetPort();
  _connector->SetWaitControl(&_control);
}

Decoy::~Decoy() {
  Stop();
}

bool Decoy::Start(std::string& error) {
  return StartThread(
      _thread, [this] { Run(); }, error);
}

Bystander Decoy::Stop() {
  _stopping = true;
  _control.Interrupt();
  if (_thread.joinable()) _thread.join();
  _connector.reset();
  return _seen;
}

void Decoy::Run() {
  while (!_stopping) {
    OZMSockets* client = nullptr;
    const int accepted = _connector->Accept(&client);
    if (accepted == 0 && client != nullptr) Read(*client);
    delete client;
    if (accepted != 0 && !_stopping) std::this_thread::sleep_for(kAcceptPause);
  }
}

void Decoy::Read(OZMSockets& client) {
  char buffer[4096];
  while (!_stopping) {
    std::uint32_t received = 0;
    const int result =
        client.SmartReceive(buffer, sizeof buffer, kReceiveWaitSeconds, &received, 0);
    if (result == OZMSOCK_RECEIVE_AGAIN) continue;
    if (result != 0) return;
    if (_seen.received.size() < kMostKept)
      _seen.received.append(buffer,
                            std::min<std::size_t>(received, kMostKept - _seen.received.size()));
  }
}

}  // namespace qalnet_tool
