//===-- OZMProcessId.cpp - The current process's ID -----------------------===//
#include "OZMSystemBackend.h"
#include "ZURQALNETSystemUtils.h"

long ZURQALNETSystemUtils::GetPID() {
  return ozm_platform::CurrentProcessId();
}
