// The tools' report of a QALNET_TRACE that names channels this process does
// not have.
#ifndef QALNET_TOOL_TRACE_CHANNELS_H
#define QALNET_TOOL_TRACE_CHANNELS_H

namespace qalnet_tool {

/// Says once on standard error which names in QALNET_TRACE are no trace
/// channel of this process, and which names are: "TOOL: QALNET_TRACE names
/// no trace channel NAME; known: all, ...". Nothing when every name is one,
/// or QALNET_TRACE is unset. Cannot fail.
void ReportUnknownTraceChannels(const char* tool);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_TRACE_CHANNELS_H
