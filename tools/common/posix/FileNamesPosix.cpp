// FileNames.h on POSIX systems: "/" separates, and names are bytes.
#include "FileNames.h"

namespace qalnet_tool {

std::size_t FinalNameAt(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool SameFileName(const std::string& a, const std::string& b) {
  return a == b;
}

}  // namespace qalnet_tool
