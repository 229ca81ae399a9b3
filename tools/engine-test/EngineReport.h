// The report of qalnet-host --test-engine: what each case's engine did,
// judged against what its host sent, one line a case.
#ifndef QALNET_TOOL_ENGINE_REPORT_H
#define QALNET_TOOL_ENGINE_REPORT_H

#include <cstdint>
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

/// A program beside the host, on a port an engine must send nothing to:
/// the port, and the bytes it received there.
struct Bystander {
  std::uint16_t port = 0;
  std::string received;
};

/// What the host of a case did.
struct HostRecord {
  std::vector<std::string> sent;  ///< the replies it sent whole, in order
  long requests = 0;              ///< the requests it read
  std::string problem;            ///< what kept it from serving; "" when nothing did
  /// What the port file held, where the case writes it in a form of its
  /// own; "" where it holds the digits alone.
  std::string portFile;
  /// The replies sent before the host moved or restarted (all of them when
  /// it did not).
  std::size_t sentBeforeMove = 0;
  /// The clients that its last listening socket took, silent ones too: the
  /// connections to the host after it moved or restarted, or, for a host
  /// that served late, all of them.
  long clientsSinceMove = 0;
  Bystander decoy;     ///< host-moves: the program on the old port
  Bystander stranger;  ///< another-users-port: the other user's program
};

/// A case's verdict: passed, failed, noted (the engine made a choice the
/// case allows), or not run; `text` says what happened (empty for a pass).
struct Verdict {
  enum Kind { kPass, kFail, kNote, kNotRun };
  Kind kind = kPass;
  std::string text;
};

/// The verdict on case `c`. It passes when the engine started, sent nothing
/// to a bystander, ended with status 0 within kCaseLimit after at least one
/// request (one after the host moved, where it moves), and printed exactly
/// the replies sent, one a line ("\n" or "\r\n"). Otherwise the text is what
/// happened: the start's error, the host's problem, what reached a
/// bystander, or the first difference, its bytes quoted with control bytes
/// as \xNN; after what the port file held, where its form is the case's. A case where the engine
/// may choose is noted instead of failed when the engine ended with an error status within the
/// limit without connecting to the host after the move or the late start, unless it made the other
/// choice in `choseIn` (an earlier case of that choice that it passed; null: none).
Verdict Judge(const Case& c, const EngineRun& run, const HostRecord& host, const char* choseIn);

/// The lines on standard output: "pass CASE", "FAIL CASE: WHAT HAPPENED",
/// for a case where an engine may choose "note CASE: WHAT IT CHOSE", or
/// "skip CASE: WHY IT DID NOT RUN"; then "N passed, N failed", with ", N not
/// run" when a case did not run.
class EngineReport {
 public:
  /// Prints the line of case `c`.
  void Add(const Case& c, const Verdict& verdict);
  /// The first case of `choice` that passed; null when none has.
  const char* PassedChoice(Choice choice) const;
  /// Prints the counts; 0 when no case failed, else 1.
  int Finish() const;

 private:
  int _passed = 0;
  int _failed = 0;
  int _notRun = 0;
  const char* _reconnected = nullptr;
  const char* _waited = nullptr;
};

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_REPORT_H
