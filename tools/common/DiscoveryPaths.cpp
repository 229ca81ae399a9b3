#include "DiscoveryPaths.h"

#include <cstdlib>

#include "FileNames.h"
#include "OZMUnicodeString.h"
#include "ZURQALNETDiscoveryFiles.h"

namespace qalnet_tool {

std::string PortFilePath(const std::string& name, const std::string& folder) {
  return ZURQALNETDiscoveryFiles::PortFilePath(name.c_str(), folder.c_str()).GetSystemName();
}

std::string ProcessIdFilePath(const std::string& folder) {
  return ZURQALNETDiscoveryFiles::ProcessIdFilePath(folder.c_str()).GetSystemName();
}

std::string MissingFolderReason() {
  const char* profile = std::getenv("USERPROFILE");
  return profile != nullptr ? "USERPROFILE is empty"
                            : "neither USERPROFILE nor HOME names a folder";
}

bool EndsInProcessIdFileName(const std::string& portFileName) {
  return SameFileName(portFileName.substr(FinalNameAt(portFileName)),
                      ZURQALNETDiscoveryFiles::kProcessIdFileName);
}

}  // namespace qalnet_tool
