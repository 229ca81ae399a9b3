//===-- ZURQALNETSystemUtilsWin.cpp - Files, process, errors on Windows ---===//
#include "ZURQALNETSystemUtils.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "OZMSystemBackend.h"
#include "OZMWideTextWin.h"
#include "OZMWindows.h"

namespace {

HRESULT Fail(DWORD error) {
  ozm_platform::SetLastFileError(static_cast<int>(error));
  return E_FAIL;
}

std::atomic<unsigned> g_temporaryCounter{0};

// A new file beside `target` that nobody else has opened: the handle, and
// its name in `*name`; INVALID_HANDLE_VALUE with the error set otherwise.
HANDLE CreateTemporaryBeside(const std::wstring& target, std::wstring* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[48];
    swprintf(suffix, sizeof suffix / sizeof suffix[0], L".tmp.%lu.%u", ::GetCurrentProcessId(),
             g_temporaryCounter.fetch_add(1));
    *name = target + suffix;
    const HANDLE file = ::CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const char* bytes, std::size_t count) {
  while (count > 0) {
    const DWORD piece = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!::WriteFile(file, bytes, piece, &written, nullptr)) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

// Renames `from` over `to`. A reader that opened `to` without allowing it to
// be deleted (as the C library's fopen does) blocks the rename for as long
// as it holds the file, which is a moment for a port file: a few tries.
bool ReplaceWith(const std::wstring& from, const std::wstring& to) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == 50 ||
        (::GetFileAttributesW(to.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      ::SetLastError(error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string ozm_platform::DescribeSystemError(int error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message;
  if (text != nullptr) {
    message = ozm_win::Narrow(text, length);
    ::LocalFree(text);
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (!message.empty()) return message;
  // The system knows no text for it (wine knows few socket errors).
  const bool socketError = error >= WSABASEERR && error < WSABASEERR + 2000;
  return (socketError ? "socket error " : "error ") + std::to_string(error);
}

HRESULT ZURQALNETSystemUtils::WriteToFile(const OZMUnicodeString& path,
                                          const OZMUnicodeString& content) {
  const std::wstring target = ozm_win::Widen(path.GetUTF8());
  if (target.empty()) return Fail(ERROR_PATH_NOT_FOUND);

  // The temporary file sits beside the target so that the rename stays on
  // one volume and replaces the target in one step.
  std::wstring temporary;
  const HANDLE file = CreateTemporaryBeside(target, &temporary);
  if (file == INVALID_HANDLE_VALUE) return Fail(::GetLastError());

  const std::string& bytes = content.GetUTF8();
  if (!WriteAll(file, bytes.data(), bytes.size())) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::DeleteFileW(temporary.c_str());
    return Fail(error);
  }
  if (!::CloseHandle(file) || !ReplaceWith(temporary, target)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    return Fail(error);
  }
  return S_OK;
}

HRESULT ZURQALNETSystemUtils::RemoveFile(const OZMUnicodeString& path) {
  const std::wstring target = ozm_win::Widen(path.GetUTF8());
  if (target.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  if (!::DeleteFileW(target.c_str())) return Fail(::GetLastError());
  return S_OK;
}

long ZURQALNETSystemUtils::GetPID() {
  return static_cast<long>(::GetCurrentProcessId());
}
