// CommandLine.h on Windows: the arguments from the UTF-16 command line.
#include <windows.h>

#include <shellapi.h>

#include "CommandLine.h"
#include "WideText.h"

namespace qalnet_tool {

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace qalnet_tool
