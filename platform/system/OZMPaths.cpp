//===-- OZMPaths.cpp - Joining and splitting paths ------------------------===//
#include "OZMPaths.h"

#include <new>

#include "OZMSystem.h"
#include "OZMSystemBackend.h"

// Splits a path at its last separator and joins a folder to a name. Both halves of a split rest on
// the same backward search, so they agree on the cut, and the system backend decides which
// characters count as separators.
std::size_t ozm_platform::LastSeparator(const std::string& path) {
  for (std::size_t at = path.size(); at-- > 0;) {
    if (IsPathSeparator(path[at])) return at;
  }
  return std::string::npos;
}

std::string ozm_platform::FolderOf(const std::string& path) {
  const std::size_t separator = LastSeparator(path);
  if (separator == std::string::npos) return ".";
  std::string folder = path.substr(0, separator);
  // Cutting "/a" leaves nothing, and "C:\a" leaves "C:", the drive's current folder; putting the
  // separator back gives the root.
  if (folder.empty() || folder.back() == ':') folder += path[separator];
  return folder;
}

std::string ozm_platform::NameOf(const std::string& path) {
  const std::size_t separator = LastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

HRESULT OZMMakePath(const OZMUnicodeString* folder, const OZMUnicodeString* name,
                    OZMUnicodeString** path) {
  if (path == nullptr) return E_POINTER;
  *path = new (std::nothrow) OZMUnicodeString();
  if (*path == nullptr) return E_OUTOFMEMORY;
  // With either part missing, the caller still receives an allocated, empty string.
  if (folder == nullptr || name == nullptr || folder->IsEmpty() || name->IsEmpty()) return S_OK;
  OZMUnicodeString& joined = **path;
  joined = *folder;
  if (!ozm_platform::IsPathSeparator(folder->GetUTF8().back())) {
    const char separator[2] = {ozm_platform::kPathSeparator, '\0'};
    joined += separator;
  }
  joined += *name;
  return S_OK;
}
