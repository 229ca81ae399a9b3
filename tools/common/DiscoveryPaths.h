// The port file and the process-ID file as the tools name them, by the
// module's rule (ZURQALNETDiscoveryFiles): the default names, the folder
// given or else the USERPROFILE folder (HOME when USERPROFILE is unset).
// Paths are as the system's file calls take them; FileNames.h's ShownName
// gives them to people.
#ifndef QALNET_TOOL_DISCOVERY_PATHS_H
#define QALNET_TOOL_DISCOVERY_PATHS_H

#include <string>

namespace qalnet_tool {

/// The port file the module writes for a port file name and a folder, each
/// possibly empty ("tarvex.port" and the USERPROFILE folder, read now, stand
/// in for empty ones). Empty when there is no folder.
std::string PortFilePath(const std::string& name, const std::string& folder);

/// The process-ID file ("tarvex.processid") of a folder, possibly empty as
/// above. Empty when there is no folder.
std::string ProcessIdFilePath(const std::string& folder);

/// Why PortFilePath gives no path for an empty folder, for a message:
/// "USERPROFILE is empty" when it is set but empty, otherwise "neither
/// USERPROFILE nor HOME names a folder".
std::string MissingFolderReason();

/// Whether a port file name (or path) ends in the process-ID file's name, as
/// "tarvex.processid" and "sub/../tarvex.processid" do (on Windows whatever
/// the case of its letters): the two files would be one, or the port file
/// would pass for a process-ID file.
bool EndsInProcessIdFileName(const std::string& portFileName);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_DISCOVERY_PATHS_H
