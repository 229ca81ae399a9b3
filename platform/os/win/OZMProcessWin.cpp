//===-- OZMProcessWin.cpp - The process on Windows ------------------------===//
#include <string>

#include "OZMSystemBackend.h"
#include "OZMWideText.h"
#include "OZMWindows.h"

bool ozm_platform::ReadEnvironment(const char* name, std::string* value) {
  const std::wstring wideName = OZMWiden(name);
  std::wstring wide(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wideName.c_str(), &wide[0], static_cast<DWORD>(wide.size()));
    // Zero means unset or empty alike; the error code, cleared before each call, tells them apart.
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value->clear();  // set, but empty
      return true;
    }
    // On success the length leaves out the terminator: 255 characters fit the first buffer, while
    // 256 return 257 and go round again. Looping also covers a value that grows between calls.
    if (length < wide.size()) {
      *value = OZMNarrow(wide.data(), length);
      return true;
    }
    wide.resize(length);  // the size it needs, with the terminating zero
  }
}

long ozm_platform::CurrentProcessId() {
  return static_cast<long>(::GetCurrentProcessId());
}

bool ozm_platform::ProcessMayRun(unsigned long processId) {
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
  // Only an invalid id means no such process; other failures, such as denied access, count as
  // running.
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  const bool ended = ::GetExitCodeProcess(process, &status) && status != STILL_ACTIVE;
  ::CloseHandle(process);
  return !ended;
}
