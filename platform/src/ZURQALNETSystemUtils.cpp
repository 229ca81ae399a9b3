//===-- ZURQALNETSystemUtils.cpp - Reporting the last file error ----------===//
//
// The parts of ZURQALNETSystemUtils that are the same on every system: the
// last file error of each thread and its report. The file operations
// themselves are the backend's.
//
//===----------------------------------------------------------------------===//
#include "ZURQALNETSystemUtils.h"

#include <cstdio>
#include <mutex>

#include "OZMSystemBackend.h"
#include "ZURQALNETClientTrace.h"

namespace {

char trSystemName[] = "OZMSystem";
char trSystemDestination[] = "STDOUT";
ZURQALNETClientTrace tr_OZMSystem(trSystemName, trSystemName, trSystemDestination, 1024,
                                  OZMTraMode_Default);

// The last system error of this thread's file operations.
thread_local int t_lastFileError = 0;

struct LastLoggedError {
  std::mutex mutex;
  std::string text;
};

LastLoggedError& LastLogged() {
  static LastLoggedError* last = new LastLoggedError();  // never destroyed: usable at exit
  return *last;
}

}  // namespace

void ozm_platform::SetLastFileError(int error) {
  t_lastFileError = error;
}

int ozm_platform::LastFileError() {
  return t_lastFileError;
}

void ZURQALNETSystemUtils::LogOZMGetLastError(HRESULT failure) {
  char head[32];
  std::snprintf(head, sizeof head, "HRESULT 0x%08X: ", static_cast<unsigned>(failure));
  const std::string text = head + ozm_platform::DescribeSystemError(t_lastFileError);
  tr_OZMSystem << text.c_str() << "\n";
  LastLoggedError& last = LastLogged();
  std::lock_guard<std::mutex> lock(last.mutex);
  last.text = text;
}

std::string ZURQALNETSystemUtils::GetLastLoggedError() {
  LastLoggedError& last = LastLogged();
  std::lock_guard<std::mutex> lock(last.mutex);
  return last.text;
}
