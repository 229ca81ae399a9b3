// The host's help text, kept apart from the program that prints it.
#ifndef QALNET_HOST_HELP_H
#define QALNET_HOST_HELP_H

namespace qalnet_tool {

/// What `qalnet-host --help` prints: the usage lines, what the host does,
/// its options, how it stops and its exit status.
extern const char kHostUsage[];

}  // namespace qalnet_tool

#endif  // QALNET_HOST_HELP_H
