// The cases of qalnet-host --test-engine and the replies they send.
#include "EngineCases.h"

namespace qalnet_tool {
namespace {

const char kReplyEnd[] = "</response>";
// A character of four bytes and one of three, for the cut inside a character.
const char kFourBytes[] = "\xF0\x9D\x84\x9E";
const char kThreeBytes[] = "\xE4\xBD\xA0";

}  // namespace

const std::vector<Case>& EngineCases() {
  static const std::vector<Case> cases = {
      {"whole", Cut::kWhole, nullptr, false, false},
      {"cut-in-end-tag", Cut::kInEndTag, nullptr, false, false},
      {"cut-in-character", Cut::kInCharacter, nullptr, false, false},
      {"byte-by-byte", Cut::kByteByByte, nullptr, false, false},
      {"pause", Cut::kAfterPause, nullptr, false, false},
      {"host-restart", Cut::kWhole,
       "the host stopped after its first reply and served again on a new port", true, false},
      {"late-host", Cut::kWhole,
       "the engine started while the port file named a port where nothing listened; the host "
       "served half a second later",
       false, true},
  };
  return cases;
}

std::string Reply(const Case& c, long number) {
  return std::string("<response case=\"") + c.name + "\" n=\"" + std::to_string(number) +
         "\"><ok/>Zo\xC3\xAB \xC2\xA1Hola! " + kThreeBytes + "\xE5\xA5\xBD \xE2\x82\xAC " +
         kFourBytes + kReplyEnd;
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
      cuts.push_back(reply.find(kThreeBytes) + 1);
      cuts.push_back(reply.find(kFourBytes) + 2);
      break;
    case Cut::kByteByByte:
      for (std::size_t i = 1; i < reply.size(); ++i) cuts.push_back(i);
      break;
  }
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at : cuts) {
    pieces.push_back(reply.substr(from, at - from));
    from = at;
  }
  pieces.push_back(reply.substr(from));
  return pieces;
}

}  // namespace qalnet_tool
