// The cases of qalnet-host --test-engine: how each finds the engine its host,
// how it cuts and times the host's replies, and the replies themselves.
#ifndef QALNET_TOOL_ENGINE_CASES_H
#define QALNET_TOOL_ENGINE_CASES_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qalnet_tool {

/// How a reply goes out: whole; cut inside its end tag; cut inside a
/// character of three bytes and one of four; a byte at a time; whole after a
/// pause before the first reply.
enum class Cut { kWhole, kInEndTag, kInCharacter, kByteByByte, kAfterPause };

/// What the host does after its first reply: nothing; it stops (closes the
/// connection, removes its files) and serves again on a new port; it moves
/// to a new port (the port file names it before the connection closes)
/// while a decoy of its own listens on the old one.
enum class Move { kNone, kRestart, kMoveBesideDecoy };

/// What the port file names when the engine starts, before the host serves
/// half a second later: the host's port already (no stale file); a port
/// where nothing listens; a port where another user's program listens.
enum class Stale { kNone, kNothingListens, kAnotherUser };

/// What an engine may choose in a case: nothing; whether it reconnects
/// after a lost connection; whether it waits for a host that is not there
/// yet.
enum class Choice { kNone, kReconnect, kWait };

/// How the port file writes the port: `before`, the port's digits with
/// leading zeros up to `digits` of them, `after`. All empty or 0: as the
/// module writes it, the digits alone.
struct PortFileForm {
  const char* before;
  const char* after;
  std::size_t digits;
};

struct Case {
  const char* name;
  Cut cut;
  Move move;
  Stale stale;
  PortFileForm portFile;
  /// For a case where an engine may choose: what the host did, for the
  /// report's note; null otherwise.
  const char* choiceText;
};

/// The cases, in the order they run: every case of a choice after the one
/// that shows the engine's choice first (host-restart, late-host).
const std::vector<Case>& EngineCases();

/// What an engine may choose in case `c`.
Choice ChoiceOf(const Case& c);

/// How long an engine has for a case.
constexpr std::chrono::seconds kCaseLimit{5};
/// The pause between two pieces of a cut reply, and a byte at a time.
constexpr std::chrono::milliseconds kCutPause{200};
constexpr std::chrono::milliseconds kBytePause{2};
/// The pause before the first reply of Cut::kAfterPause.
constexpr std::chrono::milliseconds kReplyPause{1000};
/// How long after the engine's start the host of a stale port file serves.
constexpr std::chrono::milliseconds kLateHost{500};
/// How many requests each case gives the engine on its standard input.
constexpr int kInputRequests = 3;

/// The host's reply to request `number` of case `c`: multi-byte text and
/// "/>", no line end, "</response>" at the end only.
std::string Reply(const Case& c, long number);

/// The requests case `c` gives the engine on its standard input, one a line
/// (LF), kInputRequests of them.
std::string InputRequests(const Case& c);

/// The content of case `c`'s port file for `port`.
std::string PortFileText(const Case& c, std::uint16_t port);

/// The pieces `reply` goes out in under `cut`; together they are `reply`.
std::vector<std::string> Pieces(Cut cut, const std::string& reply);

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_ENGINE_CASES_H
