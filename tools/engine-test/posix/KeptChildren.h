// The kit's own child processes on POSIX systems (EngineStrangerPosix.cpp),
// which the end of an engine (EngineProcessPosix.cpp) neither kills nor
// reaps: the child subreaper takes every other child for the engine's.
#ifndef QALNET_TOOL_KEPT_CHILDREN_H
#define QALNET_TOOL_KEPT_CHILDREN_H

#include <sys/types.h>

namespace qalnet_tool {

/// Keeps the child `pid` out of what an engine's end kills and reaps.
void KeepChild(pid_t pid);
/// Gives the child `pid` back, once its owner has reaped it.
void ReleaseChild(pid_t pid);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_KEPT_CHILDREN_H
