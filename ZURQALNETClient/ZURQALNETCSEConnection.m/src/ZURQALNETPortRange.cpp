//===-- ZURQALNETPortRange.cpp - The server's choice of port --------------===//
#include "ZURQALNETPortRange.h"

#include <exception>

#include "OZMSocketConnector.h"
#include "OZMUnicodeString.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETFailureRecorder.h"

namespace {

constexpr std::int32_t kDefaultRangeStart = 2000;
constexpr std::int32_t kDefaultRangeEnd = 5000;
// No candidate above the largest TCP port can be declared, so the scan ends
// there: the result is the same and an end near the top of the integer range
// does not scan for hours.
constexpr std::int32_t kHighestPort = 65535;

// Listening sockets: the system-assigned probe queues up to 10 clients, a
// range probe 1; both are IPv4 (family 2).
constexpr std::int32_t kAssignedBacklog = 10;
constexpr std::int32_t kRangeBacklog = 1;
constexpr std::int32_t kFamilyIPv4 = 2;

// The module's protections, on at every listening socket it makes: only the
// user's own processes are admitted, a client speaking HTTP, TLS or STUN is
// refused, and of the clients that connect the first to speak is served. A
// connector that cannot set them up fails its Declare. Its waits, and those
// of the clients it hands out, answer to `control`.
OZMSocketConnector* NewProtectedConnector(std::uint16_t port, std::int32_t backlog,
                                          OZMWaitControl* control) {
  OZMSocketConnector* connector = new OZMSocketConnector(port, backlog, kFamilyIPv4);
  connector->Protect(OZMSocketConnector::kAllProtections);  // before Declare: cannot fail
  connector->SetWaitControl(control);
  return connector;
}

void TraceDeclared(ZURQALNETClientTrace& trace, std::int32_t port) {
  trace << " Declared Socket Server on available Port = " << port << "\n";
}

ZURQALNETOpenedPort AssignedPort(OZMWaitControl* control, ZURQALNETClientTrace& trace,
                                 ZURQALNETFailure& lastFailure) {
  trace << "Taking a system assigned free port ... "
        << "\n";
  OZMSocketConnector* connector = NewProtectedConnector(0, kAssignedBacklog, control);
  const int declared = connector->Declare(nullptr);
  if (declared == 0) {
    const std::int32_t port = static_cast<std::int32_t>(connector->GetPort());
    TraceDeclared(trace, port);
    return {connector, S_OK, port};
  }
  ZURQALNETRecord(lastFailure,
                  ZURQALNETSocketCause(ZURQALNETFailureStep::kNoFreePort, E_FAIL, declared));
  trace << " Failed in Declare for OZMSocketConnector. \n";
  ZURQALNETTraceError(trace, lastFailure);
  delete connector;
  return {nullptr, E_FAIL, 0};
}

ZURQALNETOpenedPort ScannedPort(std::int32_t first, std::int32_t last, OZMWaitControl* control,
                                ZURQALNETClientTrace& trace, ZURQALNETFailure& lastFailure) {
  trace << "Searching for a free port in range [" << first << "," << last << "] ... "
        << "\n";
  ZURQALNETOpenedPort opened = {nullptr, E_FAIL, 0};
  // The last failed Declare's error; 0 (the thread's last socket error)
  // while none failed, or when a declared port was not the candidate.
  int declared = 0;
  const std::int32_t lastCandidate = last < kHighestPort ? last : kHighestPort;
  try {
    for (std::int32_t candidate = first; candidate <= lastCandidate; ++candidate) {
      opened.connector =
          NewProtectedConnector(static_cast<std::uint16_t>(candidate), kRangeBacklog, control);
      declared = opened.connector->Declare(nullptr);
      if (declared == 0 && static_cast<std::int32_t>(opened.connector->GetPort()) == candidate) {
        TraceDeclared(trace, candidate);
        return {opened.connector, S_OK, candidate};
      }
      delete opened.connector;
      opened.connector = nullptr;
    }
  } catch (const std::exception& exception) {
    ZURQALNETRecord(lastFailure,
                    ZURQALNETSocketCause(ZURQALNETFailureStep::kNoFreePort, E_FAIL, declared));
    trace << " Exception:" << OZMUnicodeString(exception.what()) << "\n";
  }
  if (opened.connector == nullptr) {
    ZURQALNETRecord(lastFailure,
                    ZURQALNETSocketCause(ZURQALNETFailureStep::kNoFreePort, E_FAIL, declared));
    trace << " Cannot create OZMSocketConnector within port-range [" << first << "," << last
          << "].\n";
    ZURQALNETTraceError(trace, lastFailure);
  }
  return opened;
}

}  // namespace

ZURQALNETOpenedPort ZURQALNETOpenPort(std::int32_t& first, std::int32_t& last,
                                      OZMWaitControl* control, ZURQALNETClientTrace& trace,
                                      ZURQALNETFailure& lastFailure) {
  if (first < 0 || last < 0) {
    first = kDefaultRangeStart;
    last = kDefaultRangeEnd;
  } else if (first == 0 || last < first) {
    return AssignedPort(control, trace, lastFailure);
  }
  return ScannedPort(first, last, control, trace, lastFailure);
}

std::uint32_t ZURQALNETProbeFreePort() {
  OZMSocketConnector connector(0, kAssignedBacklog, kFamilyIPv4);
  connector.Declare(nullptr);
  return connector.GetPort();
}
