// The parts of ToolSupport.h that differ between systems, on POSIX systems.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ToolSupport.h"

namespace qalnet_tool {
namespace {

void (*g_onStop)() = nullptr;

void OnStopSignal(int) {
  if (g_onStop != nullptr) g_onStop();
  _exit(0);
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void SetUpStandardStreams() {}

bool IdentifyFile(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  identity.volume = static_cast<unsigned long long>(info.st_dev);
  identity.file = static_cast<unsigned long long>(info.st_ino);
  return true;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

void StopOnRequest(void (*onStop)()) {
  g_onStop = onStop;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void RemoveFileAtOnce(const char* path) {
  unlink(path);
}

}  // namespace qalnet_tool
