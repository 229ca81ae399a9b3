// FileNames.h on Windows: "\\", "/" and a drive's ":" separate, and a
// folder's names are the same whatever the case of their letters.
#include <windows.h>

#include "FileNames.h"
#include "OZMWideText.h"

namespace qalnet_tool {

std::size_t FinalNameAt(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? 0 : separator + 1;
}

bool SameFileName(const std::string& a, const std::string& b) {
  return CompareStringOrdinal(OZMWiden(a).c_str(), -1, OZMWiden(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace qalnet_tool
