// The tools' command line: the arguments as UTF-8 text, the option reader,
// the --help and --version that every tool answers alike, numbers, and the
// line that says what was wrong.
#ifndef QALNET_TOOL_COMMAND_LINE_H
#define QALNET_TOOL_COMMAND_LINE_H

#include <getopt.h>

#include <functional>
#include <string>
#include <vector>

namespace qalnet_tool {

/// The command line as UTF-8 text, the program's name first. On Windows the
/// arguments the C runtime hands to main are in the code page of the
/// system, so they are read again from the UTF-16 command line (and taken as
/// main has them when that cannot be read). (CommandLinePosix.cpp,
/// CommandLineWin.cpp.)
std::vector<std::string> Arguments(int argc, char** argv);

/// The entries of --help (-h) and --version, for the end of every tool's
/// option table, before its all-zero entry; a tool's own options take values
/// from 1000 on.
constexpr option kHelpEntry = {"help", no_argument, nullptr, 'h'};
constexpr option kVersionEntry = {"version", no_argument, nullptr, 999};

class OptionReader;

/// Reads the options of `args` (the program's name first) by `options`, the
/// tool's table with kHelpEntry and kVersionEntry at its end. --help prints
/// `usage` and --version the tool's name, the project's version and the
/// version of the protocol it speaks ("qalnet-host 0.1.0 (protocol 1)") on
/// standard output, and reading
/// ends with 0; an unknown option, a missing value or a value given to an
/// option that takes none is said by CommandLineError, and reading ends
/// with 2. Every other option goes to `take`, with the reader for its values;
/// `take` gives -1 to go on, or the exit status to end with. -1, with the
/// arguments after the options in `operands` (and in `endMarked`, when not
/// null, whether "--" ended the options), once every option is taken;
/// otherwise the exit status.
int ReadOptions(const std::vector<std::string>& args, const option* options, const char* tool,
                const char* usage, const std::function<int(int id, OptionReader& reader)>& take,
                std::vector<std::string>& operands, bool* endMarked = nullptr);

/// Parses a whole decimal int, an optional sign and digits only; false for
/// anything else (blanks before or after it too, a number out of range, a
/// null `text`), `value` then unchanged.
bool ParseInt(const char* text, int& value);

/// Prints "TOOL: MESSAGE (see TOOL --help)" on standard error; gives 2, the
/// status of a wrong command line.
int CommandLineError(const char* tool, const std::string& message);

/// Reads a command line with getopt_long: long options as "--name value" or
/// "--name=value", options before the operands, "--" ending the options.
/// Errors are not printed: Error() says what was wrong, in one line. One
/// reader at a time: getopt_long keeps its place in globals.
class OptionReader {
 public:
  /// `options` ends with an all-zero entry; `shortOptions` as getopt's
  /// optstring, without a leading "+" or ":".
  OptionReader(const std::vector<std::string>& args, const option* options,
               const char* shortOptions);
  ~OptionReader();
  OptionReader(const OptionReader&) = delete;
  OptionReader& operator=(const OptionReader&) = delete;

  /// The next option's value field; -1 after the last option; '?' for an
  /// unknown option, a missing value or a value given to an option that
  /// takes none.
  int Next();
  /// The value of the option Next gave; null when it takes none.
  const char* Value() const;
  /// Whether that value came in the option's own argument ("--name=VALUE").
  bool ValueAttached() const { return _valueAttached; }
  /// Takes the next argument as a further value of the option Next gave;
  /// null when none is left.
  const char* TakeValue();
  /// What was wrong, after Next gave '?'.
  const std::string& Error() const { return _error; }
  /// The arguments after the options, once Next gave -1.
  std::vector<std::string> Operands() const;
  /// Whether "--" ended the options, once Next gave -1.
  bool EndMarked() const { return _endMarked; }

 private:
  std::vector<std::string> _storage;
  std::vector<char*> _argv;
  const option* _options;
  std::string _shortOptions;
  std::string _error;
  bool _valueAttached = false;
  bool _endMarked = false;
};

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_COMMAND_LINE_H
