//===-- ZURQALNETSystemUtilsWin.cpp - Files, folder lock, process --------===//
#include "ZURQALNETSystemUtils.h"

#include <chrono>
#include <thread>
#include <vector>

#include "OZMSystemBackend.h"
#include "OZMWideTextWin.h"
#include "OZMWindows.h"

namespace {

// Provides the Windows side of file writing, linking, renaming, deleting and listing, process
// queries and the folder lock. UTF-8 paths are widened on the way in, names and messages narrowed
// on the way out. Operations that record a failure read the system's error before cleanup calls
// can replace it, then store it as the last file error; the lock leaves that error alone. Locking
// names a mutex after the folder's identity, and the handles it returns must go back to the
// unlock.
bool FailWith(DWORD error) {
  ozm_platform::SetLastFileError(static_cast<int>(error));
  return false;
}

bool WriteAll(HANDLE file, const char* bytes, std::size_t count) {
  while (count > 0) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB; a short
    // write just moves the start forward for the next round.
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
  // Attempts 0 to 50 make at most 51 tries with 50 pauses of 10 ms between them, so about half a
  // second or a little more.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = ::GetLastError();
    // Other errors end the loop at once, as does a target that is a folder or whose attributes
    // cannot be read (the failure value has all bits set). The attribute query may change the
    // thread's error, so the saved one is put back for RenameFileOver to read.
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
  // The system allocates the text, which is why it is released with LocalFree; on failure the
  // pointer stays null and the message empty.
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
  // Keeps the result from being empty: 10061 becomes "socket error 10061", while 5 would become
  // "error 5".
  return (socketError ? "socket error " : "error ") + std::to_string(error);
}

const int ozm_platform::kErrorNoSuchFile = ERROR_PATH_NOT_FOUND;

bool ozm_platform::WriteNewFile(const std::string& path, const std::string& bytes, bool* exists) {
  *exists = false;
  const std::wstring name = ozm_win::Widen(path);
  // CREATE_NEW makes the existence test and the creation one step, so of two writers only one
  // succeeds. Sharing nothing keeps others from opening the file while it is half written.
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return FailWith(error);
  }
  if (!WriteAll(file, bytes.data(), bytes.size())) {
    // The error is saved first, and the handle closed before the delete, which its lack of sharing
    // would otherwise block.
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::DeleteFileW(name.c_str());
    return FailWith(error);
  }
  // A failed close counts as a failed write, so the file is removed here too.
  if (!::CloseHandle(file)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(name.c_str());
    return FailWith(error);
  }
  return true;
}

ozm_platform::LinkResult ozm_platform::LinkFile(const std::string& existing,
                                                const std::string& link) {
  if (::CreateHardLinkW(ozm_win::Widen(link).c_str(), ozm_win::Widen(existing).c_str(), nullptr))
    return LinkResult::kLinked;
  const DWORD error = ::GetLastError();
  SetLastFileError(static_cast<int>(error));
  // Only a missing file gives kNoFile; a missing folder on the way is a different error and ends
  // as kFailed.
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
  // Folder "C:\logs" and prefix "port" give the pattern "C:\logs\port*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += ozm_win::Widen(prefix) + L"*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = ozm_win::Narrow(found.cFileName);
    // The search ignores case and can match short 8.3 names as well, so the prefix is compared
    // again exactly.
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(std::move(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

bool ozm_platform::ProcessMayRun(unsigned long processId) {
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
  // An invalid parameter is how OpenProcess reports an ID without a process. Any other failure,
  // such as denied access, counts as possibly running.
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD status = 0;
  // An ended process can still be opened while someone holds a handle to it, hence the exit code.
  // One that ended with STILL_ACTIVE (259) as its code is taken for running.
  const bool ended = ::GetExitCodeProcess(process, &status) && status != STILL_ACTIVE;
  ::CloseHandle(process);
  return !ended;
}

bool ozm_platform::DeleteFileReporting(const std::string& path) {
  return ::DeleteFileW(ozm_win::Widen(path).c_str()) != 0 || FailWith(::GetLastError());
}

//===-- The folder lock: a mutex in this user's private namespace ---------===//

namespace {

const wchar_t kNamespaceName[] = L"qalnet";

// This process's user, as a SID in `buffer`; null when it cannot be read.
PSID UserOf(std::vector<unsigned char>& buffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  // The first call only asks for the size; the second fills the buffer.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.resize(size);
  const bool read =
      size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
  ::CloseHandle(token);
  // The SID points into the caller's buffer, which must therefore outlive it and stay unresized.
  return read ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

// The namespace bounded by `user`, which only processes of that user can
// make, opened (made first when none is there); null when the system has
// none (wine).
HANDLE OpenUserNamespace(PSID user) {
  HANDLE boundary = ::CreateBoundaryDescriptorW(kNamespaceName, 0);
  if (boundary == nullptr) return nullptr;
  HANDLE space = nullptr;
  if (::AddSIDToBoundaryDescriptor(&boundary, user)) {
    space = ::CreatePrivateNamespaceW(nullptr, boundary, kNamespaceName);
    // When another process has already made the namespace, creation fails with this error and the
    // existing one is opened instead.
    if (space == nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS)
      space = ::OpenPrivateNamespaceW(boundary, kNamespaceName);
  }
  ::DeleteBoundaryDescriptor(boundary);
  return space;
}

// Whether the system says that someone other than `user` made `object`.
bool MadeByAnother(HANDLE object, PSID user) {
  DWORD size = 0;
  ::GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> descriptor(size != 0 ? size : 1);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // An owner that cannot be read counts as someone else, so the caller then refuses the mutex.
  if (!::GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, descriptor.data(), size,
                                 &size) ||
      !::GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted))
    return true;
  return owner != nullptr && !::EqualSid(owner, user);
}

// The folder's identity, which every path of it gives: "VOLUME-INDEX".
bool FolderIdentity(const std::string& folder, wchar_t (&identity)[40]) {
  // Backup semantics are what lets CreateFileW open a folder; asking for attributes only and
  // sharing everything avoids getting in the way of its users.
  const HANDLE directory =
      ::CreateFileW(ozm_win::Widen(folder).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(directory, &info) != 0 &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ::CloseHandle(directory);
  if (!known) return false;
  // Volume 0x1a2b with index 5 gives "00001a2b-0000000000000005": 25 characters and the
  // terminator, within the 40 available.
  swprintf(identity, sizeof identity / sizeof identity[0], L"%08lx-%08lx%08lx",
           static_cast<unsigned long>(info.dwVolumeSerialNumber),
           static_cast<unsigned long>(info.nFileIndexHigh),
           static_cast<unsigned long>(info.nFileIndexLow));
  return true;
}

}  // namespace

bool ozm_platform::LockFolder(const std::string& folder, int waitMs, FolderLockHandles* handles) {
  wchar_t identity[40];
  std::vector<unsigned char> userBuffer;
  const PSID user = UserOf(userBuffer);
  if (user == nullptr || !FolderIdentity(folder, identity)) return false;
  const HANDLE space = OpenUserNamespace(user);
  // The fallback name lives in the session's Local namespace, so there it excludes only processes
  // of the same session.
  const std::wstring name =
      std::wstring(space != nullptr ? L"qalnet\\folder-" : L"Local\\qalnet-folder-") + identity;
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  // Read straight after the creation, before another call can change it: CreateMutexW also
  // succeeds when it merely opens an existing mutex.
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  // Without a private namespace another user may have made the name first:
  // his mutex is never waited for.
  bool safe = mutex != nullptr && (space != nullptr || !existed || !MadeByAnother(mutex, user));
  // An abandoned mutex (its holder ended) is taken over like a free one.
  if (safe) {
    const DWORD waited = ::WaitForSingleObject(mutex, static_cast<DWORD>(waitMs));
    safe = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  // A timeout ends here as well; both handles are closed, so the caller has nothing to release.
  if (!safe) {
    if (mutex != nullptr) ::CloseHandle(mutex);
    if (space != nullptr) ::ClosePrivateNamespace(space, 0);
    return false;
  }
  handles->lock = reinterpret_cast<std::intptr_t>(mutex);
  handles->place = space != nullptr ? reinterpret_cast<std::intptr_t>(space) : -1;
  return true;
}

// Windows ties a mutex to the thread that took it, so this must run on the thread that called
// LockFolder, and only after that returned true.
void ozm_platform::UnlockFolder(const FolderLockHandles& handles) {
  const HANDLE mutex = reinterpret_cast<HANDLE>(handles.lock);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
  // A place of -1 means the fallback name was used. Flag 0 closes this handle without destroying
  // the namespace for other processes.
  if (handles.place != -1) ::ClosePrivateNamespace(reinterpret_cast<HANDLE>(handles.place), 0);
}

long ZURQALNETSystemUtils::GetPID() {
  return static_cast<long>(::GetCurrentProcessId());
}
