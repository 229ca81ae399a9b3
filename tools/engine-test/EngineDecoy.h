// The decoy of host-moves: a program of the engine's own user that listens
// on the port the host has left.
#ifndef QALNET_TOOL_ENGINE_DECOY_H
#define QALNET_TOOL_ENGINE_DECOY_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "EngineReport.h"
#include "OZMSocketConnector.h"
#include "OZMWaitControl.h"

namespace qalnet_tool {

/// Takes over a host's listening socket once the host has moved, on a
/// thread of its own: it takes each client, as the host would (the same
/// user's, the first to speak), reads what it sends and answers nothing.
class Decoy {
 public:
  /// The decoy of `connector`, the listening socket the host has left (its
  /// clients already closed); nothing runs until Start.
  explicit Decoy(std::unique_ptr<OZMSocketConnector> connector);
  /// Stops it, if it runs.
  ~Decoy();
  Decoy(const Decoy&) = delete;
  Decoy& operator=(const Decoy&) = delete;

  /// Starts its thread; false, with the system's text in `error`, when
  /// there is none.
  bool Start(std::string& error);

  /// Ends its thread and closes the socket; the port and what its clients
  /// sent, in the order it arrived.
  Bystander Stop();

 private:
  void Run();
  // Reads what `client` sends until it closes or the decoy stops.
  void Read(OZMSockets& client);

  OZMWaitControl _control;
  std::unique_ptr<OZMSocketConnector> _connector;
  std::atomic<bool> _stopping{false};
  std::thread _thread;
  Bystander _seen;
};

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_DECOY_H
