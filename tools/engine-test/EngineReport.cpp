// The report of qalnet-host --test-engine.
#include "EngineReport.h"

#include <algorithm>
#include <cstdio>

namespace qalnet_tool {
namespace {

// The lines of `output`, each without its line end ("\n" or "\r\n"); a last
// line without a line end counts too.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < output.size()) {
    std::size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// `text` in quotes for a message: control bytes as \xNN, at most 80 bytes.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  std::size_t shown = 0;
  for (; shown < text.size() && shown < 80; ++shown) {
    const unsigned char c = static_cast<unsigned char>(text[shown]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  // Not cut inside a character.
  while (shown < text.size() && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
    quoted += text[shown++];
  return quoted + (shown < text.size() ? "...\"" : "\"");
}

// How printed line `number` (from 1) differs from the reply sent: shown from
// a little before the first byte that differs.
std::string Difference(std::size_t number, const std::string& line, const std::string& sent) {
  std::size_t differs = 0;
  while (differs < line.size() && differs < sent.size() && line[differs] == sent[differs])
    ++differs;
  std::size_t from = differs > 16 ? differs - 16 : 0;
  while (from > 0 && (static_cast<unsigned char>(sent[from]) & 0xC0) == 0x80) --from;
  return "reply " + std::to_string(number) + " differs from byte " + std::to_string(differs + 1) +
         " on: printed " + Quote(line.substr(std::min(from, line.size()))) + ", sent " +
         Quote(sent.substr(from));
}

}  // namespace

std::string Judge(const EngineRun& run, const HostRecord& host) {
  if (!run.started) return run.startError;
  const std::vector<std::string> lines = Lines(run.output);
  const std::vector<std::string>& sent = host.sent;
  std::string printed = "printed " + std::to_string(lines.size()) + " line" +
                        (lines.size() == 1 ? "" : "s") + " for " + std::to_string(sent.size()) +
                        " repl" + (sent.size() == 1 ? "y" : "ies") + " sent";
  if (!host.problem.empty()) return host.problem;
  if (!run.ended)
    return "no end within " + std::to_string(kCaseLimit.count()) + " s (stopped); " + printed;
  if (run.status != 0) return "ended with status " + std::to_string(run.status) + "; " + printed;
  if (host.requests == 0) return "sent no request";
  for (std::size_t i = 0; i < lines.size() && i < sent.size(); ++i) {
    if (lines[i] != sent[i]) return Difference(i + 1, lines[i], sent[i]);
  }
  if (lines.size() != sent.size()) return printed;
  return "";
}

void EngineReport::Add(const Case& c, const std::string& problem) {
  if (problem.empty()) {
    ++_passed;
    std::printf("pass %s\n", c.name);
  } else if (c.choice != nullptr) {
    std::printf("note %s: %s: %s (an engine may choose this)\n", c.name, c.choice, problem.c_str());
  } else {
    ++_failed;
    std::printf("FAIL %s: %s\n", c.name, problem.c_str());
  }
  std::fflush(stdout);
}

int EngineReport::Finish() const {
  std::printf("%d passed, %d failed\n", _passed, _failed);
  return _failed == 0 ? 0 : 1;
}

}  // namespace qalnet_tool
