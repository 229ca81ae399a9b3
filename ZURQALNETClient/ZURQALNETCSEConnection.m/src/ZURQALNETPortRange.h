//===-- ZURQALNETPortRange.h - The server's choice of port -----*- C++ -*-===//
///
/// \file
/// How the server socket opens its listening port from the range that
/// Initialize stored: a negative bound means "not set", and the range 2000
/// to 5000 is used and stored; a start of 0, or an end below the start, asks
/// the system for a free port; otherwise the range is scanned upward, both
/// ends included, and the first port that can be declared wins. Every
/// listening socket made here carries the module's protections and answers
/// to the server's wait control.
///
/// Private to the module.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_PORT_RANGE_H
#define ZURQALNET_PORT_RANGE_H

#include <cstdint>

#include "OZMTypes.h"
#include "ZURIQALNETConnectionControl.h"

class OZMSocketConnector;
class OZMWaitControl;
class ZURQALNETClientTrace;

/// What opening the port gave.
struct ZURQALNETOpenedPort {
  /// The listening socket, the caller's to delete; null when none.
  OZMSocketConnector* connector;
  /// S_OK when `connector` listens on `port`; E_FAIL otherwise.
  HRESULT result;
  /// The port listened on (S_OK only).
  std::int32_t port;
};

/// Opens the listening port by the rule above, `first` and `last` being the
/// stored range (the default range is stored back into them), and traces
/// each step to `trace`. A failure is recorded in `lastFailure` and its error
/// traced from there. E_FAIL leaves no connector, except when a standard
/// exception ends the scan after a probe's connector was made: that one
/// stays, not listening, and is given back. Other exceptions pass to the
/// caller.
ZURQALNETOpenedPort ZURQALNETOpenPort(std::int32_t& first, std::int32_t& last,
                                      OZMWaitControl* control, ZURQALNETClientTrace& trace,
                                      ZURQALNETFailure& lastFailure);

/// Opens a listening socket that the system assigns a port, as the system
/// assigned probe does but without the module's protections or a wait
/// control, and closes it again: the port, 0 when none could be declared.
std::uint32_t ZURQALNETProbeFreePort();

#endif  // ZURQALNET_PORT_RANGE_H
