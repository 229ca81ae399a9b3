// qalnet-host --test-engine: a host that is legal but unkind, for checking an
// engine.
#ifndef QALNET_TOOL_ENGINE_TEST_H
#define QALNET_TOOL_ENGINE_TEST_H

#include <string>
#include <vector>

namespace qalnet_tool {

/// Runs the engine that `command` starts (the program, then its arguments)
/// once per case, each time against a host that serves as the module's
/// "SOCKET" connection does (EngineCaseHost.h) in a fresh folder that
/// USERPROFILE and HOME name, with the case's requests on its standard input
/// (InputRequests). The host answers each request with a reply of its own,
/// cut and timed as the case says, and finds the engine as the case says;
/// the engine passes a case when it prints exactly those replies, one a
/// line, and ends with status 0 within the case's time limit (Judge). Prints
/// a line per case (EngineReport), then the counts. Gives 0 when no case
/// failed, else 1.
int TestEngine(const std::vector<std::string>& command);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_TEST_H
