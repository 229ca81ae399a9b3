//===-- ZURQALNETSystemUtilsWin.cpp - Files, folder lock, process --------===//
#include "ZURQALNETSystemUtils.h"

#include <chrono>
#include <thread>

#include "OZMSystemBackend.h"
#include "OZMWideTextWin.h"
#include "OZMWindows.h"

namespace {

// Creates, links, renames, lists and deletes files, locks folders and probes processes through the
// Windows API, widening UTF-8 paths on the way in. Failures while writing, linking, renaming or in
// RemoveFile pass GetLastError to SetLastFileError, and DescribeSystemError turns such a number
// into text. A folder lock is a named mutex whose handle LockFolder returns and UnlockFolder
// releases.
HRESULT Fail(DWORD error) {
  ozm_platform::SetLastFileError(static_cast<int>(error));
  return E_FAIL;
}

bool FailWith(DWORD error) {
  ozm_platform::SetLastFileError(static_cast<int>(error));
  return false;
}

bool WriteAll(HANDLE file, const char* bytes, std::size_t count) {
  while (count > 0) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB is
    // written as 1, 1 and 0.5.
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
  // Attempts 0 to 50 make 51 tries with 50 pauses of 10 ms, so a blocked rename gives up after
  // about half a second or more.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = ::GetLastError();
    // Waiting cannot help when the target is a folder, which also gives access denied. A target
    // whose attributes cannot be read ends the loop too, since INVALID_FILE_ATTRIBUTES has every
    // bit set. The attribute query may change the last error, so the rename's own error is put
    // back for RenameFileOver.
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
  // The system allocates the buffer, which is why it is given back with LocalFree; text stays null
  // when there is no message. Inserts are ignored because no arguments are passed for placeholders
  // such as %1.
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
  // WSABASEERR is 10000, so without a system text 10061 gives "socket error 10061" and 12345 gives
  // "error 12345".
  return (socketError ? "socket error " : "error ") + std::to_string(error);
}

const int ozm_platform::kErrorNoSuchFile = ERROR_PATH_NOT_FOUND;

bool ozm_platform::WriteNewFile(const std::string& path, const std::string& bytes, bool* exists) {
  *exists = false;
  const std::wstring name = ozm_win::Widen(path);
  // CREATE_NEW fails on an existing name instead of overwriting it. Share mode 0 keeps others from
  // opening the file before it is complete.
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return FailWith(error);
  }
  if (!WriteAll(file, bytes.data(), bytes.size())) {
    // Read before the cleanup calls, which may change it. The handle is closed before the delete,
    // because a file opened without delete sharing cannot be deleted while open.
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::DeleteFileW(name.c_str());
    return FailWith(error);
  }
  if (!::CloseHandle(file)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(name.c_str());
    return FailWith(error);
  }
  return true;
}

ozm_platform::LinkResult ozm_platform::LinkFile(const std::string& existing,
                                                const std::string& link) {
  // CreateHardLinkW takes the new name first, the reverse of POSIX link. It does not replace an
  // existing name, which is what makes kNameTaken possible.
  if (::CreateHardLinkW(ozm_win::Widen(link).c_str(), ozm_win::Widen(existing).c_str(), nullptr))
    return LinkResult::kLinked;
  const DWORD error = ::GetLastError();
  SetLastFileError(static_cast<int>(error));
  if (error == ERROR_FILE_NOT_FOUND) return LinkResult::kNoFile;
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return LinkResult::kNameTaken;
  return LinkResult::kFailed;
}

bool ozm_platform::RenameFileOver(const std::string& from, const std::string& to) {
  return ReplaceWith(ozm_win::Widen(from), ozm_win::Widen(to)) || FailWith(::GetLastError());
}

bool ozm_platform::DeleteFileQuietly(const std::string& path) {
  return ::DeleteFileW(ozm_win::Widen(path).c_str()) != 0;
}

std::vector<std::string> ozm_platform::FolderEntriesStartingWith(const std::string& folder,
                                                                 const std::string& prefix) {
  std::vector<std::string> names;
  std::wstring pattern = ozm_win::Widen(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += ozm_win::Widen(prefix) + L"*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = ozm_win::Narrow(found.cFileName);
    // The search ignores case and can also match short 8.3 names, so the prefix is compared again
    // exactly.
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(std::move(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

bool ozm_platform::ProcessMayRun(unsigned long processId) {
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
  // An invalid parameter is the answer for an id that no process has. Other errors, such as access
  // denied, leave it possible that the process runs.
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code
  // decides. If the code cannot be read, the process counts as running.
  const bool ended = ::GetExitCodeProcess(process, &status) && status != STILL_ACTIVE;
  ::CloseHandle(process);
  return !ended;
}

// Returns the handle of an owned mutex, or -1 when the folder cannot be identified or the wait
// runs out. A mutex belongs to a thread, so the locking thread must also unlock, and a second lock
// by that thread succeeds at once.
std::intptr_t ozm_platform::LockFolder(const std::string& folder, int waitMs) {
  // The folder's identity names the mutex, so that every path of one folder
  // gives the same lock.
  const HANDLE directory =
      ::CreateFileW(ozm_win::Widen(folder).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(directory, &info) != 0 &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ::CloseHandle(directory);
  if (!known) return -1;
  // The name needs 45 characters and the terminating zero: 20 of fixed text, then 8, a dash and 16
  // hexadecimal digits.
  wchar_t name[96];
  swprintf(name, sizeof name / sizeof name[0], L"Local\\qalnet-folder-%08lx-%08lx%08lx",
           static_cast<unsigned long>(info.dwVolumeSerialNumber),
           static_cast<unsigned long>(info.nFileIndexHigh),
           static_cast<unsigned long>(info.nFileIndexLow));
  // Opens the mutex if another process already made it. FALSE asks for no ownership here, so the
  // wait below alone decides who holds it.
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return -1;
  // An abandoned mutex (its holder ended) is taken over like a free one.
  const DWORD waited = ::WaitForSingleObject(mutex, static_cast<DWORD>(waitMs));
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(mutex);
}

// Released before closing, since closing a handle does not give up ownership and others would go
// on waiting.
void ozm_platform::UnlockFolder(std::intptr_t handle) {
  const HANDLE mutex = reinterpret_cast<HANDLE>(handle);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

HRESULT ZURQALNETSystemUtils::RemoveFile(const OZMUnicodeString& path) {
  const std::wstring target = ozm_win::Widen(path.GetSystemName());
  // An empty path is reported as not found without asking the system.
  if (target.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  if (!::DeleteFileW(target.c_str())) return Fail(::GetLastError());
  return S_OK;
}

long ZURQALNETSystemUtils::GetPID() {
  return static_cast<long>(::GetCurrentProcessId());
}
