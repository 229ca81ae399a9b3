// What the two command-line tools share.
#ifndef QALNET_TOOL_SUPPORT_H
#define QALNET_TOOL_SUPPORT_H

#include <string>

namespace qalnet_tool {

/// The port file the module writes for a port file name and a folder, each
/// possibly empty: "tarvex.port" and the USERPROFILE folder stand in for
/// empty ones, as in the module.
std::string PortFilePath(const std::string& name, const std::string& folder);

/// The process-ID file beside it ("tarvex.processid").
std::string ProcessIdFilePath(const std::string& folder);

/// Parses a whole decimal int; false for anything else.
bool ParseInt(const char* text, int& value);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_SUPPORT_H
