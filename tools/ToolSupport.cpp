/*
 * Builds the paths of the port file and the process-ID file, and parses text into values. Both
 * paths go through one helper, so an empty folder means the same for each. ParseInt and
 * ReadFirstLine leave their output untouched when they return false.
 */
#include "ToolSupport.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "OZMSystem.h"
#include "OZMUnicodeString.h"

namespace qalnet_tool {
namespace {

std::string Join(const std::string& folder, const std::string& name) {
  const OZMUnicodeString folderText(folder.empty() ? OZMGetEnv("USERPROFILE") : folder.c_str());
  const OZMUnicodeString nameText(name.c_str());
  OZMUnicodeString* joined = nullptr;
  OZMMakePath(&folderText, &nameText, &joined);
  std::string path = joined != nullptr ? joined->GetUTF8() : std::string();
  delete joined;
  return path;
}

}  // namespace

std::string PortFilePath(const std::string& name, const std::string& folder) {
  return Join(folder, name.empty() ? "tarvex.port" : name);
}

std::string ProcessIdFilePath(const std::string& folder) {
  return Join(folder, "tarvex.processid");
}

bool ParseInt(const char* text, int& value) {
  // Without this test "" would pass as 0, since strtol would stop right at the terminator.
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  // "12x" fails because end stops at 'x'; the range test matters where long is wider than int.
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ReadFirstLine(const std::string& path, std::string& line) {
  std::uint32_t descriptor = 0;
  if (FAILED(OZMFOpen(path.c_str(), "r", &descriptor))) return false;
  line.clear();
  char buffer[256];
  int count;
  // A line longer than the buffer arrives in pieces, joined until one ends in a newline; an empty
  // file gives true with an empty line.
  while ((count = OZMFGets(buffer, sizeof buffer, descriptor)) > 0) {
    line.append(buffer, static_cast<std::size_t>(count));
    if (line.back() == '\n') break;
  }
  OZMFClose(descriptor);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

}  // namespace qalnet_tool
