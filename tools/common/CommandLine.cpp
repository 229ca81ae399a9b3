#include "ToolSupport.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "OZMSockets.h"
#include "OZMSystem.h"
#include "OZMUnicodeString.h"
#include "ZURQALNETClientTrace.h"

#ifndef QALNET_VERSION
#error "QALNET_VERSION must be defined by the build"
#endif

namespace qalnet_tool {
namespace {

const char kProcessIdFileName[] = "tarvex.processid";

std::string Join(const std::string& folder, const std::string& name) {
  const OZMUnicodeString folderText(folder.empty() ? OZMGetEnv("USERPROFILE") : folder.c_str());
  const OZMUnicodeString nameText(name.c_str());
  OZMUnicodeString* joined = nullptr;
  OZMMakePath(&folderText, &nameText, &joined);
  std::string path = joined != nullptr ? joined->GetSystemName() : std::string();
  delete joined;
  return path;
}

}  // namespace

const char* Version() {
  return QALNET_VERSION;
}

std::string VersionLine(const char* tool) {
  // The protocol's version changes only with a change an engine would notice:
  // the files, the connection's rules or the framing.
  constexpr int kProtocolVersion = 1;
  return std::string(tool) + " " + Version() + " (protocol " + std::to_string(kProtocolVersion) +
         ")";
}

std::string PortFilePath(const std::string& name, const std::string& folder) {
  return Join(folder, name.empty() ? "tarvex.port" : name);
}

std::string MissingFolderReason() {
  const char* profile = std::getenv("USERPROFILE");
  return profile != nullptr ? "USERPROFILE is empty"
                            : "neither USERPROFILE nor HOME names a folder";
}

std::string ProcessIdFilePath(const std::string& folder) {
  return Join(folder, kProcessIdFileName);
}

bool EndsInProcessIdFileName(const std::string& portFileName) {
  return SameFileName(portFileName.substr(FinalNameAt(portFileName)), kProcessIdFileName);
}

std::string FolderOf(const std::string& path) {
  const std::size_t at = FinalNameAt(path);
  return at == 0 ? std::string(".") : path.substr(0, at);
}

std::string ShownName(const std::string& name) {
  return OZMUnicodeString(name.c_str()).GetUTF8();
}

bool ParseInt(const char* text, int& value) {
  // strtol itself would skip leading blanks.
  if (text == nullptr || (*text != '-' && *text != '+' && (*text < '0' || *text > '9')))
    return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ReadFirstLine(const std::string& path, std::string& line) {
  std::uint32_t descriptor = 0;
  if (FAILED(OZMFOpen(path.c_str(), "r", &descriptor))) return false;
  // Both files hold one number: the first bytes tell all, whatever follows.
  char buffer[64];
  const int count = OZMFGets(buffer, sizeof buffer, descriptor);
  OZMFClose(descriptor);
  line.assign(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
  const std::size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.erase(end);
  return true;
}

bool HoldsNumber(const char* text, std::size_t count, long number) {
  long long held = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9' || held > 1000000000000LL) return false;
    held = held * 10 + (text[i] - '0');
  }
  return count > 0 && held == number;
}

std::string LastSocketErrorText() {
  const int error = OZMGetLastSocketError();
  if (error == 0) return std::string();
  char buffer[512];
  std::string text = OZMDescribeSocketError(error, buffer, sizeof buffer) > 0
                         ? std::string(buffer)
                         : "error " + std::to_string(error);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool StartThread(std::thread& thread, std::function<void()> body, std::string& error) {
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error& failure) {
    error = failure.code().message();
    return false;
  }
}

std::string OutOfDescriptorsText() {
  const long limit = DescriptorLimit();
  if (limit < 0) return "out of file descriptors";
  return "out of file descriptors (this process may have " + std::to_string(limit) +
         " open at once; see ulimit -n)";
}

std::string CleanUpOverdueMessage(const char* tool) {
  return std::string(tool) + ": the clean-up did not end within " +
         std::to_string(kCleanUpAfterSecondStopMs / 1000) +
         " s of the second stop request (the folder does not answer): ending without it; the "
         "port file and the process-ID file may be left\n";
}

//===-- Options ------------------------------------------------------------===//

OptionReader::OptionReader(const std::vector<std::string>& args, const option* options,
                           const char* shortOptions)
    : _storage(args), _options(options), _shortOptions(std::string("+:") + shortOptions) {
  for (std::string& arg : _storage) _argv.push_back(&arg[0]);
  _argv.push_back(nullptr);
  opterr = 0;  // the reader words its own errors
  optind = 1;
}

OptionReader::~OptionReader() = default;

int OptionReader::Next() {
  const int argc = static_cast<int>(_argv.size()) - 1;
  optopt = 0;
  const int found = getopt_long(argc, _argv.data(), _shortOptions.c_str(), _options, nullptr);
  if (found != '?' && found != ':') return found;

  // The argument that was wrong: the last one getopt_long looked at.
  const int at = optind - 1 >= 1 && optind - 1 < argc ? optind - 1 : argc - 1;
  std::string arg = at >= 1 ? _argv[at] : "";
  if (arg.rfind("--", 0) != 0) arg = std::string("-") + static_cast<char>(optopt);
  const std::size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  // glibc gives '?' with the option's value for a value given to an option
  // that takes none, the BSD code of mingw-w64 gives ':' for it.
  if (equals != std::string::npos && (found == ':' || optopt != 0))
    _error = name + " takes no value";
  else if (found == ':')
    _error = name + " needs a value";
  else
    _error = "unknown option " + name;
  return '?';
}

const char* OptionReader::Value() const {
  return optarg;
}

const char* OptionReader::TakeValue() {
  const int argc = static_cast<int>(_argv.size()) - 1;
  return optind < argc ? _argv[optind++] : nullptr;
}

std::vector<std::string> OptionReader::Operands() const {
  const int argc = static_cast<int>(_argv.size()) - 1;
  return std::vector<std::string>(_argv.begin() + (optind < argc ? optind : argc),
                                  _argv.begin() + argc);
}

void ReportUnknownTraceChannels(const char* tool) {
  const std::vector<std::string> unknown =
      ZURQALNETClientTrace::UnknownChannelNames(std::getenv("QALNET_TRACE"));
  if (unknown.empty()) return;
  std::string names;
  for (const std::string& name : unknown) names += (names.empty() ? "" : ", ") + name;
  std::string known = "all";
  std::vector<std::string> seen;
  for (const std::string& name : ZURQALNETClientTrace::LiveChannelNames()) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    known += ", " + name;
  }
  std::fprintf(stderr, "%s: QALNET_TRACE names no trace channel %s; known: %s\n", tool,
               names.c_str(), known.c_str());
}

int CommandLineError(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", tool, message.c_str(), tool);
  return 2;
}

}  // namespace qalnet_tool
