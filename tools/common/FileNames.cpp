/*
 * Splits paths and makes names printable; where the last name begins is left to each system's
 * FinalNameAt.
 */
#include "FileNames.h"

#include "OZMUnicodeString.h"

namespace qalnet_tool {

std::string ShownName(const std::string& name) {
  return OZMUnicodeString(name.c_str()).GetUTF8();
}

std::string FolderOf(const std::string& path) {
  const std::size_t at = FinalNameAt(path);
  // For "/tmp/a" at is 5, just past the separator, so the folder keeps it.
  return at == 0 ? std::string(".") : path.substr(0, at);
}

}  // namespace qalnet_tool
