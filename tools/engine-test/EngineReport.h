// The report of qalnet-host --test-engine: what each case's engine did,
// judged against what its host sent, one line a case.
#ifndef QALNET_TOOL_ENGINE_REPORT_H
#define QALNET_TOOL_ENGINE_REPORT_H

#include <string>
#include <vector>

#include "EngineCases.h"

namespace qalnet_tool {

/// What the engine of a case did.
struct EngineRun {
  bool started = false;
  std::string startError;  ///< why it did not start
  bool ended = false;      ///< it ended within the case's limit
  int status = -1;
  std::string output;  ///< its standard output
};

/// What the host of a case did.
struct HostRecord {
  std::vector<std::string> sent;  ///< the replies it sent whole, in order
  long requests = 0;              ///< the requests it read
  std::string problem;            ///< what kept it from serving; "" when nothing did
};

/// "" when the engine did what the case asks: started, ended with status 0
/// within kCaseLimit after at least one request, and printed exactly the
/// replies sent, one a line ("\n" or "\r\n"). Otherwise what happened: the
/// start's error, the host's problem, or the first difference, its bytes
/// quoted with control bytes as \xNN.
std::string Judge(const EngineRun& run, const HostRecord& host);

/// The lines on standard output: "pass CASE", "FAIL CASE: WHAT HAPPENED", or
/// for a case where an engine may choose "note CASE: WHAT IT CHOSE", then
/// "N passed, N failed".
class EngineReport {
 public:
  /// Prints the line of case `c`, whose Judge gave `problem`.
  void Add(const Case& c, const std::string& problem);
  /// Prints the counts; 0 when no case failed, else 1.
  int Finish() const;

 private:
  int _passed = 0;
  int _failed = 0;
};

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_REPORT_H
