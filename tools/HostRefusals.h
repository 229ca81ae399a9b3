// qalnet-host's report of refused clients: one line on standard error for
// each, at most a few per second.
#ifndef QALNET_HOST_REFUSALS_H
#define QALNET_HOST_REFUSALS_H

#include <chrono>
#include <deque>

namespace qalnet_tool {

/// Makes the connector's admission check note each client it is shown; the
/// default check still decides. Call once, before the first accept.
void NoteAdmissions();

/// Why the clients noted since the last call were refused, as a socket
/// error code (OZMSOCK_E_REFUSED when the admission check refused one), or
/// 0; starts a new note. Call before and after each Connect or Listen.
int TakeAdmissionRefusal();

class RefusalLog {
 public:
  explicit RefusalLog(int linesPerSecond = 5) : _linesPerSecond(linesPerSecond) {}

  /// When `error` (a socket error code, as WSAGetLastError gives it after a
  /// failed accept or read) says that a client was refused, reports it and
  /// gives true; false for any other error.
  bool Report(int error);
  /// Says how many refusals were not shown, if any; call when a client has
  /// been served and at the end.
  void Flush();

 private:
  int _linesPerSecond;
  std::deque<std::chrono::steady_clock::time_point> _shown;  // lines of the last second
  long _notShown = 0;
};

}  // namespace qalnet_tool

#endif  // QALNET_HOST_REFUSALS_H
