//===-- OZMSystem.cpp - Environment, paths and checks ----------------------===//
//
// The parts of OZMSystem.h that are the same on every system; reading the
// environment and files is the backend's (OZMSystemBackend.h).
//
//===----------------------------------------------------------------------===//
#include "OZMSystem.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "OZMSystemBackend.h"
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

// Every environment value handed out, kept until the process ends: callers
// hold the pointer without owning it, and a value may change later.
struct EnvironmentValues {
  std::mutex mutex;
  std::set<std::string> values;
};

const char* KeepEnvironmentValue(const std::string& value) {
  static EnvironmentValues* kept = new EnvironmentValues();  // never destroyed: usable at exit
  std::lock_guard<std::mutex> lock(kept->mutex);
  return kept->values.insert(value).first->c_str();
}

}  // namespace

const char* OZMGetEnv(const char* name) {
  if (name == nullptr || *name == '\0') return "";
  std::string value;
  if (ozm_platform::ReadEnvironment(name, &value)) return KeepEnvironmentValue(value);
  // The user's profile folder is HOME on POSIX systems.
  if (std::strcmp(name, "USERPROFILE") == 0 && ozm_platform::ReadEnvironment("HOME", &value))
    return KeepEnvironmentValue(value);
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
  if (!ozm_platform::IsPathSeparator(folder->GetUTF8().back())) {
    const char separator[2] = {ozm_platform::kPathSeparator, '\0'};
    joined += separator;
  }
  joined += *name;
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
