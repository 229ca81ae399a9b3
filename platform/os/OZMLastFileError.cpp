//===-- OZMLastFileError.cpp - The last error of each thread's file calls -===//
#include "OZMSystemBackend.h"

namespace {

thread_local int t_lastFileError = 0;

}  // namespace

void ozm_platform::SetLastFileError(int error) {
  t_lastFileError = error;
}

int ozm_platform::LastFileError() {
  return t_lastFileError;
}
