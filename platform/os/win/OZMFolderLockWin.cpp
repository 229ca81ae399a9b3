//===-- OZMFolderLockWin.cpp - The folder lock on Windows -----------------===//
//
// The lock is a mutex in this user's private namespace.
//
//===----------------------------------------------------------------------===//
#include <cwchar>
#include <string>
#include <vector>

#include "OZMSystemBackend.h"
#include "OZMWideText.h"
#include "OZMWindows.h"

namespace {

const wchar_t kNamespaceName[] = L"qalnet";

// This process's user, as a SID in `buffer`; null when it cannot be read.
PSID UserOf(std::vector<unsigned char>& buffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.resize(size);
  const bool read =
      size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
  ::CloseHandle(token);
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
  if (!::GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, descriptor.data(), size,
                                 &size) ||
      !::GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted))
    return true;
  return owner != nullptr && !::EqualSid(owner, user);
}

// The folder's identity, which every path of it gives: "VOLUME-INDEX".
bool FolderIdentity(const std::string& folder, wchar_t (&identity)[40]) {
  const HANDLE directory =
      ::CreateFileW(OZMWiden(folder).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(directory, &info) != 0 &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ::CloseHandle(directory);
  if (!known) return false;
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
  const std::wstring name =
      std::wstring(space != nullptr ? L"qalnet\\folder-" : L"Local\\qalnet-folder-") + identity;
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  // Without a private namespace another user may have made the name first:
  // his mutex is never waited for.
  bool safe = mutex != nullptr && (space != nullptr || !existed || !MadeByAnother(mutex, user));
  // An abandoned mutex (its holder ended) is taken over like a free one.
  if (safe) {
    const DWORD waited = ::WaitForSingleObject(mutex, static_cast<DWORD>(waitMs));
    safe = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  if (!safe) {
    if (mutex != nullptr) ::CloseHandle(mutex);
    if (space != nullptr) ::ClosePrivateNamespace(space, 0);
    return false;
  }
  handles->lock = reinterpret_cast<std::intptr_t>(mutex);
  handles->place = space != nullptr ? reinterpret_cast<std::intptr_t>(space) : -1;
  return true;
}

void ozm_platform::UnlockFolder(const FolderLockHandles& handles) {
  const HANDLE mutex = reinterpret_cast<HANDLE>(handles.lock);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
  if (handles.place != -1) ::ClosePrivateNamespace(reinterpret_cast<HANDLE>(handles.place), 0);
}
