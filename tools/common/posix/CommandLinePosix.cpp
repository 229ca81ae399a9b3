// CommandLine.h on POSIX systems: main's arguments are the bytes given.
#include "CommandLine.h"

namespace qalnet_tool {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace qalnet_tool
