#include "CommandLine.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef QALNET_VERSION
#error "QALNET_VERSION must be defined by the build"
#endif

namespace qalnet_tool {
namespace {

// What --version prints for `tool`.
std::string VersionLine(const char* tool) {
  // The protocol's version changes only with a change an engine would notice:
  // the files, the connection's rules or the framing.
  constexpr int kProtocolVersion = 1;
  return std::string(tool) + " " + QALNET_VERSION + " (protocol " +
         std::to_string(kProtocolVersion) + ")";
}

}  // namespace

int ReadOptions(const std::vector<std::string>& args, const option* options, const char* tool,
                const char* usage, const std::function<int(int id, OptionReader& reader)>& take,
                std::vector<std::string>& operands, bool* endMarked) {
  OptionReader reader(args, options, "h");
  for (int id; (id = reader.Next()) != -1;) {
    if (id == kHelpEntry.val) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (id == kVersionEntry.val) {
      std::printf("%s\n", VersionLine(tool).c_str());
      return 0;
    }
    if (id == '?') return CommandLineError(tool, reader.Error());
    const int status = take(id, reader);
    if (status >= 0) return status;
  }
  operands = reader.Operands();
  if (endMarked != nullptr) *endMarked = reader.EndMarked();
  return -1;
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

int CommandLineError(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", tool, message.c_str(), tool);
  return 2;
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
  optarg = nullptr;
  const int before = optind;
  const int found = getopt_long(argc, _argv.data(), _shortOptions.c_str(), _options, nullptr);
  // getopt_long steps over the "--" that ends the options; it stays at the
  // first operand.
  _endMarked = found == -1 && optind == before + 1 && std::strcmp(_argv[before], "--") == 0;
  // A value in a word of its own is that whole word.
  _valueAttached = optarg != nullptr && optind >= 1 && optarg != _argv[optind - 1];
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

}  // namespace qalnet_tool
