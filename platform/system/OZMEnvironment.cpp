//===-- OZMEnvironment.cpp - Environment variables ------------------------===//
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "OZMSystem.h"
#include "OZMSystemBackend.h"

namespace {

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
