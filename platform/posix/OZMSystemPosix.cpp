//===-- OZMSystemPosix.cpp - Environment, paths, file reading, checks -----===//
#include "OZMSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ZURQALNETClientTrace.h"

namespace {

char trSysCheckName[] = "OZMSysCheck";
char trSysCheckDestination[] = "STDOUT";
ZURQALNETClientTrace tr_OZMSysCheck(trSysCheckName, trSysCheckName, trSysCheckDestination, 1024,
                                    OZMTraMode_Default);

std::atomic<int> g_checkFailures{0};

struct LastCheckFailure {
  std::mutex mutex;
  std::string text;
};

LastCheckFailure& LastFailure() {
  static LastCheckFailure* last = new LastCheckFailure();  // never destroyed: usable at exit
  return *last;
}

// A descriptor handed out as an unsigned number, back as the system's int;
// -1 for a number no descriptor can have.
int ToFd(std::uint32_t descriptor) {
  return descriptor <= static_cast<std::uint32_t>(INT_MAX) ? static_cast<int>(descriptor) : -1;
}

}  // namespace

const char* OZMGetEnv(const char* name) {
  if (name == nullptr || *name == '\0') return "";
  if (const char* value = std::getenv(name)) return value;
  // The user's profile folder is HOME on POSIX systems.
  if (std::strcmp(name, "USERPROFILE") == 0) {
    if (const char* home = std::getenv("HOME")) return home;
  }
  return "";
}

HRESULT OZMMakePath(const OZMUnicodeString* folder, const OZMUnicodeString* name,
                    OZMUnicodeString** path) {
  if (path == nullptr) return E_POINTER;
  *path = new (std::nothrow) OZMUnicodeString();
  if (*path == nullptr) return E_OUTOFMEMORY;
  if (folder == nullptr || name == nullptr || folder->IsEmpty() || name->IsEmpty()) return S_OK;
  OZMUnicodeString& joined = **path;
  joined = *folder;
  const std::string& folderBytes = folder->GetUTF8();
  if (folderBytes.back() != '/') joined += "/";
  joined += *name;
  return S_OK;
}

HRESULT OZMFOpen(const OZMUnicodeString& path, const char* mode, std::uint32_t* descriptor) {
  if (descriptor == nullptr || mode == nullptr) return E_INVALIDARG;
  if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0) return E_INVALIDARG;
  int fd;
  do {
    fd = open(path.GetUTF8().c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *descriptor = UINT32_MAX;
    return E_FAIL;
  }
  *descriptor = static_cast<std::uint32_t>(fd);
  return S_OK;
}

int OZMFGets(char* buffer, int limit, std::uint32_t descriptor) {
  if (buffer == nullptr || limit < 2) return -1;
  const int fd = ToFd(descriptor);
  int stored = 0;
  // One byte at a time: the descriptor has no buffer of its own, and a read
  // past the line end would lose what follows it.
  while (stored < limit - 1) {
    char byte;
    const ssize_t got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buffer[stored++] = byte;
    if (byte == '\n') break;
  }
  buffer[stored] = '\0';
  return stored > 0 ? stored : -1;
}

HRESULT OZMFClose(std::uint32_t descriptor) {
  const int fd = ToFd(descriptor);
  if (fd < 0) return E_FAIL;
  // EINTR leaves the descriptor closed on Linux; only EBADF means "not open".
  if (close(fd) != 0 && errno != EINTR) return E_FAIL;
  return S_OK;
}

int OZMSysCheckFailure(const char* text, const char* arg1, const char* arg2, const char* arg3,
                       const char* file, int line) {
  const char* checkText = text != nullptr ? text : "";
  std::string report = std::string("check failed: ") + checkText;
  for (const char* arg : {arg1, arg2, arg3})
    if (arg != nullptr && *arg != '\0') report.append(" ").append(arg);
  report.append(" (").append(file != nullptr ? file : "?").append(":");
  report.append(std::to_string(line)).append(")");

  const std::string lineText = report + "\n";
  std::fwrite(lineText.data(), 1, lineText.size(), stderr);
  tr_OZMSysCheck << report.c_str() << "\n";

  g_checkFailures.fetch_add(1, std::memory_order_relaxed);
  LastCheckFailure& last = LastFailure();
  std::lock_guard<std::mutex> lock(last.mutex);
  last.text = checkText;
  return 0;
}

int OZMSysCheckFailureCount() {
  return g_checkFailures.load(std::memory_order_relaxed);
}

std::string OZMSysCheckLastFailure() {
  LastCheckFailure& last = LastFailure();
  std::lock_guard<std::mutex> lock(last.mutex);
  return last.text;
}
