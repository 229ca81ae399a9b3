// ThisProcess.h on Windows, where handles are bounded by memory only.
#include <windows.h>

#include "ThisProcess.h"

namespace qalnet_tool {

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

bool IsOutOfDescriptors(int error) {
  return error == ERROR_TOO_MANY_OPEN_FILES;
}

long DescriptorLimit() {
  return -1;
}

void RaiseDescriptorLimit(long) {}

}  // namespace qalnet_tool
