//===-- OZMFilesWin.cpp - Files on Windows --------------------------------===//
//
// Paths are UTF-8 in the layer and UTF-16 in the Windows API; the conversion
// happens here.
//
//===----------------------------------------------------------------------===//
#include <chrono>
#include <cstdio>
#include <thread>

#include "OZMSystemBackend.h"
#include "OZMWideText.h"
#include "OZMWindows.h"

namespace {

bool FailWith(DWORD error) {
  ozm_platform::SetLastFileError(static_cast<int>(error));
  return false;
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

// A descriptor is a file handle, handed out as a 32-bit number: kernel
// handles always fit in 32 bits.
HANDLE ToHandle(std::uint32_t descriptor) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(descriptor));
}

}  // namespace

const char ozm_platform::kPathSeparator = '\\';
const int ozm_platform::kErrorNoSuchFile = ERROR_PATH_NOT_FOUND;

bool ozm_platform::IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

std::FILE* ozm_platform::OpenFileForAppend(const char* path) {
  // Binary: the bytes as written, "\n" not made "\r\n"; "N": not inherited.
  return ::_wfopen(OZMWiden(path).c_str(), L"abN");
}

//===-- Reading -----------------------------------------------------------===//

bool ozm_platform::OpenFileForReading(const std::string& path, std::uint32_t* descriptor) {
  const std::wstring widePath = OZMWiden(path);
  if (widePath.empty()) return false;
  // Others may write, rename and delete the file while it is open: the host
  // replaces its port file by renaming a new one over it.
  const HANDLE file = ::CreateFileW(widePath.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailWith(::GetLastError());
  // Only a file on disk: not a pipe or a device such as CON.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return FailWith(ERROR_BAD_FILE_TYPE);
  }
  const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(file);
  if (value >= UINT32_MAX) {
    ::CloseHandle(file);
    return FailWith(ERROR_TOO_MANY_OPEN_FILES);
  }
  *descriptor = static_cast<std::uint32_t>(value);
  return true;
}

bool ozm_platform::ReadFileByte(std::uint32_t descriptor, char* byte) {
  DWORD got = 0;
  return ::ReadFile(ToHandle(descriptor), byte, 1, &got, nullptr) && got != 0;
}

bool ozm_platform::CloseFile(std::uint32_t descriptor) {
  return descriptor != UINT32_MAX && ::CloseHandle(ToHandle(descriptor));
}

//===-- Writing, renaming, removing ---------------------------------------===//

bool ozm_platform::WriteNewFile(const std::string& path, const std::string& bytes, bool* exists) {
  *exists = false;
  const std::wstring name = OZMWiden(path);
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return FailWith(error);
  }
  if (!WriteAll(file, bytes.data(), bytes.size())) {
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
  if (::CreateHardLinkW(OZMWiden(link).c_str(), OZMWiden(existing).c_str(), nullptr))
    return LinkResult::kLinked;
  const DWORD error = ::GetLastError();
  SetLastFileError(static_cast<int>(error));
  if (error == ERROR_FILE_NOT_FOUND) return LinkResult::kNoFile;
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return LinkResult::kNameTaken;
  return LinkResult::kFailed;
}

bool ozm_platform::RenameFileOver(const std::string& from, const std::string& to) {
  return ReplaceWith(OZMWiden(from), OZMWiden(to)) || FailWith(::GetLastError());
}

bool ozm_platform::DeleteFileQuietly(const std::string& path) {
  return ::DeleteFileW(OZMWiden(path).c_str()) != 0;
}

std::vector<std::string> ozm_platform::FolderEntriesStartingWith(const std::string& folder,
                                                                 const std::string& prefix) {
  std::vector<std::string> names;
  std::wstring pattern = OZMWiden(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += OZMWiden(prefix) + L"*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = OZMNarrow(found.cFileName);
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(std::move(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

bool ozm_platform::DeleteFileReporting(const std::string& path) {
  return ::DeleteFileW(OZMWiden(path).c_str()) != 0 || FailWith(::GetLastError());
}
