// The cases of qalnet-host --test-engine and the replies they send.
#include "EngineCases.h"

namespace qalnet_tool {
namespace {

// Holds the table of cases and the pure functions that turn a case into bytes: its input requests,
// port file text and replies, and the pieces a reply is sent in. The host builds a reply with
// Reply and passes it to Pieces, which finds its cuts by searching for the constants below, so the
// two must change together. ChoiceOf tells the report which failures a case may excuse.
const char kReplyEnd[] = "</response>";
// A character of four bytes and one of three, for the cut inside a character.
const char kFourBytes[] = "\xF0\x9D\x84\x9E";
const char kThreeBytes[] = "\xE4\xBD\xA0";

// The port file as the module writes it.
constexpr PortFileForm kDigits = {"", "", 0};

// A case that serves whole and finds the host at once, with a port file of
// the form `form` (docs/protocol.md, "Reading the port file").
Case PortFileCase(const char* name, PortFileForm form) {
  return {name, Cut::kWhole, Move::kNone, Stale::kNone, form, nullptr};
}

}  // namespace

const std::vector<Case>& EngineCases() {
  // Static because a CaseHost keeps a reference to its Case. Each entry with a move or a stale
  // port file needs a choiceText, since Judge builds a string from it for a note.
  static const std::vector<Case> cases = {
      {"whole", Cut::kWhole, Move::kNone, Stale::kNone, kDigits, nullptr},
      {"cut-in-end-tag", Cut::kInEndTag, Move::kNone, Stale::kNone, kDigits, nullptr},
      {"cut-in-character", Cut::kInCharacter, Move::kNone, Stale::kNone, kDigits, nullptr},
      {"byte-by-byte", Cut::kByteByByte, Move::kNone, Stale::kNone, kDigits, nullptr},
      {"pause", Cut::kAfterPause, Move::kNone, Stale::kNone, kDigits, nullptr},
      {"host-restart", Cut::kWhole, Move::kRestart, Stale::kNone, kDigits,
       "the host stopped after its first reply and served again on a new port"},
      {"late-host", Cut::kWhole, Move::kNone, Stale::kNothingListens, kDigits,
       "the engine started while the port file named a port where nothing listened; the host "
       "served half a second later"},
      PortFileCase("port-file-line-end", {"", "\n", 0}),
      PortFileCase("port-file-crlf", {"", "\r\n", 0}),
      PortFileCase("port-file-blanks", {" \t", "", 0}),
      PortFileCase("port-file-sign", {"+", "", 0}),
      PortFileCase("port-file-text-after", {"", "abc", 0}),
      PortFileCase("port-file-zeros", {"", "", 9}),  // the ninth byte the last of the digits
      {"host-moves", Cut::kWhole, Move::kMoveBesideDecoy, Stale::kNone, kDigits,
       "the host moved to a new port after its first reply, and a program of this user took "
       "the old one"},
      {"another-users-port", Cut::kWhole, Move::kNone, Stale::kAnotherUser, kDigits,
       "the engine started while the port file named a port where another user's program "
       "listened; the host served half a second later"},
  };
  return cases;
}

Choice ChoiceOf(const Case& c) {
  if (c.move != Move::kNone) return Choice::kReconnect;
  if (c.stale != Stale::kNone) return Choice::kWait;
  return Choice::kNone;
}

// The name and number make each reply distinct, so a repeated or swapped one shows up when the
// report compares line by line. A line end inside would be counted as two printed lines.
std::string Reply(const Case& c, long number) {
  return std::string("<response case=\"") + c.name + "\" n=\"" + std::to_string(number) +
         "\"><ok/>Zo\xC3\xAB \xC2\xA1Hola! " + kThreeBytes + "\xE5\xA5\xBD \xE2\x82\xAC " +
         kFourBytes + kReplyEnd;
}

std::string InputRequests(const Case& c) {
  std::string input;
  for (int number = 1; number <= kInputRequests; ++number)
    input +=
        std::string("<request case=\"") + c.name + "\" n=\"" + std::to_string(number) + "\"/>\n";
  return input;
}

std::string PortFileText(const Case& c, std::uint16_t port) {
  std::string digits = std::to_string(port);
  // Only a shorter number is padded, which also keeps the unsigned subtraction from wrapping: port
  // 8080 with 9 digits gets five zeros, "000008080".
  if (digits.size() < c.portFile.digits) digits.insert(0, c.portFile.digits - digits.size(), '0');
  return c.portFile.before + digits + c.portFile.after;
}

std::vector<std::string> Pieces(Cut cut, const std::string& reply) {
  std::vector<std::size_t> cuts;
  switch (cut) {
    case Cut::kWhole:
    case Cut::kAfterPause:
      break;
    case Cut::kInEndTag:
      cuts.push_back(reply.size() - (sizeof kReplyEnd - 1) + 5);  // "</res" + "ponse>"
      break;
    case Cut::kInCharacter:
      // One byte into the three-byte character, then two into the four-byte one. The offsets must
      // ascend, which holds because Reply puts the three-byte character first.
      cuts.push_back(reply.find(kThreeBytes) + 1);
      cuts.push_back(reply.find(kFourBytes) + 2);
      break;
    case Cut::kByteByByte:
      // Starts at 1 so that no piece is empty: n bytes give n - 1 cuts and n pieces.
      for (std::size_t i = 1; i < reply.size(); ++i) cuts.push_back(i);
      break;
  }
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at : cuts) {
    pieces.push_back(reply.substr(from, at - from));
    from = at;
  }
  // The rest after the last cut, or the whole reply when there is none.
  pieces.push_back(reply.substr(from));
  return pieces;
}

}  // namespace qalnet_tool
