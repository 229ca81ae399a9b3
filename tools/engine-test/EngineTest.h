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
/// USERPROFILE and HOME name, with its standard input empty. The host answers
/// each request with a reply of its own, cut and timed as the case says; the
/// engine passes a case when it prints exactly those replies, one a line,
/// and ends with status 0 within the case's time limit. Prints "pass CASE",
/// "FAIL CASE: WHAT HAPPENED" or, for the cases where an engine may choose,
/// "note CASE: WHAT IT CHOSE", then "N passed, N failed". Gives 0 when no
/// case failed, else 1.
int TestEngine(const std::vector<std::string>& command);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_TEST_H
