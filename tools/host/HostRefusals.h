// qalnet-host's report of the clients it never serves (refused by the
// admission check, speaking another protocol, or passed over because they
// sent nothing while too many others waited): one line on standard error for
// each, at most a few per second, and a count of the rest; and a line when
// it runs out of file descriptors for new clients, once each time it does.
#ifndef QALNET_HOST_REFUSALS_H
#define QALNET_HOST_REFUSALS_H

namespace qalnet_tool {

/// Starts reporting, with at most `linesPerSecond` lines a second. Call once,
/// before the first accept.
void ReportRefusedClients(int linesPerSecond = 5);

/// Whether the admission check refused a client since the last call.
bool TakeAdmissionRefusal();

/// Says how many refused clients were not shown, if any; call when a client
/// has been served and at the end.
void FlushRefusals();

}  // namespace qalnet_tool

#endif  // QALNET_HOST_REFUSALS_H
