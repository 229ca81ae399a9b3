//===-- OZMErrorLog.cpp - Reporting the last file error -------------------===//
//
// ZURQALNETSystemUtils's error report: the calling thread's last file error
// (kept by the backend), its text, and the last report made.
//
//===----------------------------------------------------------------------===//
#include <cstdio>
#include <string>

#include "OZMKeptText.h"
#include "OZMSystemBackend.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETSystemUtils.h"

namespace {

char trSystemName[] = "OZMSystem";
char trSystemDestination[] = "STDOUT";
ZURQALNETClientTrace tr_OZMSystem(trSystemName, trSystemName, trSystemDestination, 1024,
                                  OZMTraMode_Default);

OZMKeptText& LastLogged() {
  static OZMKeptText* last = new OZMKeptText();  // never destroyed: usable at exit
  return *last;
}

}  // namespace

void ZURQALNETSystemUtils::LogOZMGetLastError(HRESULT failure) {
  char head[32];
  std::snprintf(head, sizeof head, "HRESULT 0x%08X: ", static_cast<unsigned>(failure));
  const std::string text = head + ozm_platform::DescribeSystemError(ozm_platform::LastFileError());
  tr_OZMSystem << text.c_str() << "\n";
  LastLogged().Set(text);
}

std::string ZURQALNETSystemUtils::GetLastLoggedError() {
  return LastLogged().Get();
}

int ZURQALNETSystemUtils::GetLastFileError() {
  return ozm_platform::LastFileError();
}

std::string ZURQALNETSystemUtils::DescribeSystemError(int error) {
  return ozm_platform::DescribeSystemError(error);
}
