// CommandLine.h on Windows: the arguments from the UTF-16 command line.
#include <windows.h>

#include <shellapi.h>

#include "CommandLine.h"
#include "OZMWideText.h"

namespace qalnet_tool {

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(OZMNarrow(std::wstring(wide[i])));
  LocalFree(wide);
  return arguments;
}

}  // namespace qalnet_tool
