//===-- OZMErrorLog.cpp - Reporting the last file error -------------------===//
//
// ZURQALNETSystemUtils's error report: the calling thread's last file error
// (kept by the backend), its text, and the last report made.
//
//===----------------------------------------------------------------------===//
#include <cstdio>
#include <mutex>
#include <string>

#include "OZMSystemBackend.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETSystemUtils.h"

namespace {

char trSystemName[] = "OZMSystem";
char trSystemDestination[] = "STDOUT";
ZURQALNETClientTrace tr_OZMSystem(trSystemName, trSystemName, trSystemDestination, 1024,
                                  OZMTraMode_Default);

struct LastLoggedError {
  std::mutex mutex;
  std::string text;
};

LastLoggedError& LastLogged() {
  static LastLoggedError* last = new LastLoggedError();  // never destroyed: usable at exit
  return *last;
}

}  // namespace

void ZURQALNETSystemUtils::LogOZMGetLastError(HRESULT failure) {
  char head[32];
  std::snprintf(head, sizeof head, "HRESULT 0x%08X: ", static_cast<unsigned>(failure));
  const std::string text = head + ozm_platform::DescribeSystemError(ozm_platform::LastFileError());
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

int ZURQALNETSystemUtils::GetLastFileError() {
  return ozm_platform::LastFileError();
}

std::string ZURQALNETSystemUtils::DescribeSystemError(int error) {
  return ozm_platform::DescribeSystemError(error);
}
