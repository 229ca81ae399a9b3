//===-- OZMSystemWin.cpp - Environment and file reading on Windows --------===//
//
// Paths and environment values are UTF-8 in the layer and UTF-16 in the
// Windows API; the conversion happens here.
//
//===----------------------------------------------------------------------===//
#include "OZMSystem.h"

#include <cstdio>
#include <cstring>

#include "OZMSystemBackend.h"
#include "OZMWideTextWin.h"
#include "OZMWindows.h"

namespace {

// A descriptor is a file handle, handed out as a 32-bit number: kernel
// handles always fit in 32 bits.
HANDLE ToHandle(std::uint32_t descriptor) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(descriptor));
}

}  // namespace

const char ozm_platform::kPathSeparator = '\\';

bool ozm_platform::IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

bool ozm_platform::ReadEnvironment(const char* name, std::string* value) {
  const std::wstring wideName = ozm_win::Widen(name);
  std::wstring wide(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wideName.c_str(), &wide[0], static_cast<DWORD>(wide.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value->clear();  // set, but empty
      return true;
    }
    if (length < wide.size()) {
      *value = ozm_win::Narrow(wide.data(), length);
      return true;
    }
    wide.resize(length);  // the size it needs, with the terminating zero
  }
}

std::FILE* ozm_platform::OpenFileForAppend(const char* path) {
  // Binary: the bytes as written, "\n" not made "\r\n"; "N": not inherited.
  return ::_wfopen(ozm_win::Widen(path).c_str(), L"abN");
}

HRESULT OZMFOpen(const OZMUnicodeString& path, const char* mode, std::uint32_t* descriptor) {
  if (descriptor == nullptr || mode == nullptr) return E_INVALIDARG;
  if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0) return E_INVALIDARG;
  *descriptor = UINT32_MAX;
  const std::wstring widePath = ozm_win::Widen(path.GetSystemName());
  if (widePath.empty()) return E_FAIL;
  // Others may write, rename and delete the file while it is open: the host
  // replaces its port file by renaming a new one over it.
  const HANDLE file = ::CreateFileW(widePath.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ozm_platform::SetLastFileError(static_cast<int>(::GetLastError()));
    return E_FAIL;
  }
  // Only a file on disk: not a pipe or a device such as CON.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    ozm_platform::SetLastFileError(ERROR_BAD_FILE_TYPE);
    return E_FAIL;
  }
  const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(file);
  if (value >= UINT32_MAX) {
    ::CloseHandle(file);
    ozm_platform::SetLastFileError(ERROR_TOO_MANY_OPEN_FILES);
    return E_FAIL;
  }
  *descriptor = static_cast<std::uint32_t>(value);
  return S_OK;
}

int OZMFGets(char* buffer, int limit, std::uint32_t descriptor) {
  if (buffer == nullptr || limit < 2) return -1;
  const HANDLE file = ToHandle(descriptor);
  int stored = 0;
  // One byte at a time: the handle has no buffer of its own, and a read past
  // the line end would lose what follows it.
  while (stored < limit - 1) {
    char byte;
    DWORD got = 0;
    if (!::ReadFile(file, &byte, 1, &got, nullptr) || got == 0) break;
    buffer[stored++] = byte;
    if (byte == '\n') break;
  }
  buffer[stored] = '\0';
  return stored > 0 ? stored : -1;
}

HRESULT OZMFClose(std::uint32_t descriptor) {
  if (descriptor == UINT32_MAX) return E_FAIL;
  return ::CloseHandle(ToHandle(descriptor)) ? S_OK : E_FAIL;
}
