// The host of one case of qalnet-host --test-engine: it serves the way the
// module's "SOCKET" connection does, over parts of its own, so that it can
// send a reply cut anywhere, inside a character too (a string of the platform
// holds valid UTF-8 only, and the connection's Write sends strings).
#ifndef QALNET_TOOL_ENGINE_CASE_HOST_H
#define QALNET_TOOL_ENGINE_CASE_HOST_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "EngineCases.h"
#include "EngineDecoy.h"
#include "EngineProcess.h"
#include "EngineReport.h"
#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "OZMUnicodeString.h"
#include "OZMWaitControl.h"

namespace qalnet_tool {

/// Serves one case on a thread of its own (Run) until Stop: a listening
/// socket on a port the system picks, with the protections the module's
/// server socket switches on (only this user's clients, none speaking HTTP,
/// TLS or STUN, the first of them to speak served); the port and this
/// process's ID published in the case's folder by the module's own
/// discovery files; requests read by the module's receiver up to "/>"; and
/// for each the case's reply, sent in its pieces on the accepted connection.
/// A client that goes away, or that the listening socket refuses, makes it
/// wait for the next one. When it stops serving it removes its files.
///
/// Where the case says so it serves only kLateHost after Run starts (over a
/// stale port file), writes its port in the case's form, and after its
/// first reply restarts or moves (Move). The clients it takes are counted
/// through the connectors' admission policy (CountClientsTaken), which sees
/// each one, silent ones too.
class CaseHost {
 public:
  /// Serves case `c` in `folder`, an existing folder that stays until Stop.
  CaseHost(const Case& c, std::string folder);
  ~CaseHost();
  CaseHost(const CaseHost&) = delete;
  CaseHost& operator=(const CaseHost&) = delete;

  /// Serves until Stop, or until the host cannot serve: no port could be
  /// listened on, or the files could not be written (Record's problem says
  /// which, with the system's text).
  void Run();

  /// Waits until the host serves (its files are in place), it has stopped,
  /// or `deadline` passes; whether it serves.
  bool WaitUntilServing(Clock::time_point deadline);

  /// Ends Run, which `thread` runs (if it does), and joins it: the stop is
  /// noted and the wait in progress, if any, ends.
  void Stop(std::thread& thread);

  /// What the host did; after Stop.
  const HostRecord& Record() const { return _record; }

  /// Makes the process-wide admission policy the module's default, counting
  /// the clients each thread's connectors take. Call it before the first
  /// host serves.
  static void CountClientsTaken();

 private:
  bool Stopping();
  // Waits `pause` unless stopped first; false when stopped.
  bool Pause(std::chrono::milliseconds pause);
  // Notes what keeps the host from serving, and stops it; false.
  bool Fail(const std::string& problem);

  // Listens on a new port and publishes it; false when it cannot.
  bool Open();
  // After the first reply: restarts or moves as the case says; false when
  // the host cannot serve again.
  bool AfterFirstReply();
  // Opens the new port, closes the client and leaves the old listening
  // socket to a decoy.
  bool MoveBesideDecoy();
  // Closes the client and the listening socket, and removes the files.
  void Close();
  // Takes the next client; false when none was taken.
  bool Accept();
  // Reads the client's next request; false when it has gone or the host
  // stops.
  bool ReadRequest();
  // Sends `reply` in the case's pieces; false when the client has gone or
  // the host stops.
  bool Send(const std::string& reply);

  const Case& _case;
  const std::string _folder;
  const OZMUnicodeString _portFile;
  const OZMUnicodeString _processIdFile;
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _stopping = false;
  bool _serving = false;
  // Ends the waits of the listening socket and its clients; it outlives both.
  OZMWaitControl _control;
  std::unique_ptr<OZMSocketConnector> _connector;
  std::unique_ptr<OZMSockets> _client;
  std::unique_ptr<Decoy> _decoy;
  long _takenBeforeOpen = 0;  // this thread's clients taken before the last Open
  HostRecord _record;
};

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_CASE_HOST_H
