//===-- OZMAdmission.h - Taking a client and letting it in -----*- C++ -*-===//
///
/// \file
/// Taking a client from a listening socket and showing it to the
/// process-wide admission policy (same-user admission), and the reports of
/// clients the host never gets to serve, through the process-wide
/// connection observer. The waiting room of the first-speaker rule is
/// OZMWaitingRoom.h, the claim that resolves to the first client to speak
/// OZMClaim.h. Nothing here calls OZMSockets or OZMSocketConnector. Private
/// to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_ADMISSION_H
#define OZM_ADMISSION_H

#include "OZMConnectorTerms.h"
#include "OZMEndpoint.h"

namespace ozm_net {

/// Takes the next connection queued at `listener` without waiting (a client
/// that gave up in the queue is skipped) and, with `sameUser`, shows it to
/// the admission policy. 0 with `*accepted` set; a refusal
/// (OZMSOCK_E_REFUSED, OZMSOCK_E_OWNER_UNKNOWN), reported, with `*accepted`
/// set all the same; otherwise the system's error (kWouldBlock: none is
/// queued) with `*accepted` kNoHandle. Stores no error.
int TakeClient(Handle listener, bool sameUser, Handle* accepted);

/// Shows the accepted client `handle` to the admission policy: 0, or the
/// refusal (OZMSOCK_E_REFUSED, OZMSOCK_E_OWNER_UNKNOWN), reported. Stores no
/// error.
int AdmitClient(Handle handle);

/// The process-wide admission policy (null: the default) and connection
/// observer, as OZMSocketConnector sets them.
OZMAdmissionPolicy ExchangeAdmissionPolicy(OZMAdmissionPolicy policy);
OZMConnectionObserver ExchangeConnectionObserver(OZMConnectionObserver observer);

/// Tells the connection observer about `event` on the connection `handle`
/// (kNoHandle: an event of no one client, reported with port 0).
void ReportConnection(OZMConnectionEvent event, Handle handle);

}  // namespace ozm_net

#endif  // OZM_ADMISSION_H
