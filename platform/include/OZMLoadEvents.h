//===-- OZMLoadEvents.h - What libraries did while loading -----*- C++ -*-===//
///
/// \file
/// A process-wide, ordered record of the static set-up and tear-down that
/// libraries perform: trace channels built and destroyed, component classes
/// registered. It lets a test see the order in which a library's units ran,
/// which the build fixes (docs/design.md, "The units' static set-up").
///
/// Events are short texts: "channel+ NAME", "channel- NAME",
/// "dictionary CLASS INTERFACE", "creation CLASS". The record is thread-safe
/// and keeps at most the first 4096 events.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_LOAD_EVENTS_H
#define OZM_LOAD_EVENTS_H

#include <string>
#include <vector>

#include "OZMTypes.h"

/// Appends one event.
OZM_PLATFORM_API void OZMRecordLoadEvent(const std::string& event);
/// All events so far, oldest first.
OZM_PLATFORM_API std::vector<std::string> OZMLoadEvents();

#endif  // OZM_LOAD_EVENTS_H
