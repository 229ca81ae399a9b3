//===-- OZMProcessPosix.cpp - The process on POSIX systems ----------------===//
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "OZMSystemBackend.h"

bool ozm_platform::ReadEnvironment(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  // A variable set to an empty text still counts as set; `*value` stays untouched otherwise.
  if (text == nullptr) return false;
  *value = text;
  return true;
}

long ozm_platform::CurrentProcessId() {
  return static_cast<long>(getpid());
}

bool ozm_platform::ProcessMayRun(unsigned long processId) {
  // A larger number could turn negative in the cast, and kill would then address a process group.
  if (processId > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  return kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
}
