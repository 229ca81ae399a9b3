// The cases of qalnet-host --test-engine: how each cuts and times the host's
// replies, and the replies themselves.
#ifndef QALNET_TOOL_ENGINE_CASES_H
#define QALNET_TOOL_ENGINE_CASES_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qalnet_tool {

/// How a reply goes out: whole; cut inside its end tag; cut inside a
/// character of three bytes and one of four; a byte at a time; whole after a
/// pause before the first reply.
enum class Cut { kWhole, kInEndTag, kInCharacter, kByteByByte, kAfterPause };

struct Case {
  const char* name;
  Cut cut;
  /// Cases where an engine may choose what it does are reported, never
  /// failed; `choice` says what the host did (null: no choice).
  const char* choice;
  bool restart;   ///< the host stops after its first reply and serves again on a new port
  bool lateHost;  ///< a stale port file first; the host serves only later
};

/// The cases, in the order they run.
const std::vector<Case>& EngineCases();

/// How long an engine has for a case.
constexpr std::chrono::seconds kCaseLimit{5};
/// The pause between two pieces of a cut reply, and a byte at a time.
constexpr std::chrono::milliseconds kCutPause{200};
constexpr std::chrono::milliseconds kBytePause{2};
/// The pause before the first reply of Cut::kAfterPause.
constexpr std::chrono::milliseconds kReplyPause{1000};
/// How long after the engine's start the late host serves.
constexpr std::chrono::milliseconds kLateHost{500};

/// The host's reply to request `number` of case `c`: multi-byte text and
/// "/>", no line end, "</response>" at the end only.
std::string Reply(const Case& c, long number);

/// The pieces `reply` goes out in under `cut`; together they are `reply`.
std::vector<std::string> Pieces(Cut cut, const std::string& reply);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_CASES_H
