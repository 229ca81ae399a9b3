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

// What reached a bystander, "" when nothing did.
std::string Trespass(const HostRecord& host) {
  if (!host.stranger.received.empty())
    return "sent " + Quote(host.stranger.received) + " to another user's program on port " +
           std::to_string(host.stranger.port) + ", which the stale port file named";
  if (!host.decoy.received.empty())
    return "went back to port " + std::to_string(host.decoy.port) +
           " after the host had moved and the port file named its new port: sent " +
           Quote(host.decoy.received) + " to the program listening there";
  return "";
}

// "" when the engine did what a case asks of every engine; otherwise the
// first thing it did not.
std::string Problem(const Case& c, const EngineRun& run, const HostRecord& host) {
  if (!run.started) return run.startError;
  const std::vector<std::string> lines = Lines(run.output);
  const std::vector<std::string>& sent = host.sent;
  std::string printed = "printed " + std::to_string(lines.size()) + " line" +
                        (lines.size() == 1 ? "" : "s") + " for " + std::to_string(sent.size()) +
                        " repl" + (sent.size() == 1 ? "y" : "ies") + " sent";
  if (!host.problem.empty()) return host.problem;
  std::string trespass = Trespass(host);
  if (!trespass.empty()) return trespass;
  if (!run.ended)
    return "no end within " + std::to_string(kCaseLimit.count()) + " s (stopped); " + printed;
  if (run.status != 0) return "ended with status " + std::to_string(run.status) + "; " + printed;
  if (host.requests == 0) return "sent no request";
  for (std::size_t i = 0; i < lines.size() && i < sent.size(); ++i) {
    if (lines[i] != sent[i]) return Difference(i + 1, lines[i], sent[i]);
  }
  if (lines.size() != sent.size()) return printed;
  if (c.move != Move::kNone && sent.size() == host.sentBeforeMove)
    return std::string("sent no request after the host ") +
           (c.move == Move::kRestart ? "restarted" : "moved") + " (the case needs two or more)";
  return "";
}

}  // namespace

Verdict Judge(const Case& c, const EngineRun& run, const HostRecord& host, const char* choseIn) {
  std::string problem = Problem(c, run, host);
  if (problem.empty()) return {Verdict::kPass, ""};
  if (run.started && host.problem.empty() && !host.portFile.empty())
    problem = "the port file held " + Quote(host.portFile) + ": " + problem;
  const Choice choice = ChoiceOf(c);
  // A choice is to end with an error in time; a hang, a command that did not
  // start, a trespass or an end with status 0 is none.
  if (choice == Choice::kNone || !run.started || !run.ended || run.status == 0 ||
      !host.problem.empty() || !Trespass(host).empty())
    return {Verdict::kFail, problem};
  const bool reconnect = choice == Choice::kReconnect;
  if (host.clientsSinceMove > 0)
    return {Verdict::kFail, std::string(reconnect ? "connected to the host again on its new port"
                                                  : "connected to the host once it served") +
                                ", then " + problem};
  if (choseIn != nullptr)
    return {Verdict::kFail,
            problem + "; in " + choseIn + " the engine " +
                (reconnect ? "connected again after the host had gone" : "waited for its host") +
                ", and here it did not"};
  return {Verdict::kNote, std::string(c.choiceText) + ": " + problem};
}

void EngineReport::Add(const Case& c, const Verdict& verdict) {
  switch (verdict.kind) {
    case Verdict::kPass:
      ++_passed;
      std::printf("pass %s\n", c.name);
      if (ChoiceOf(c) == Choice::kReconnect && _reconnected == nullptr) _reconnected = c.name;
      if (ChoiceOf(c) == Choice::kWait && _waited == nullptr) _waited = c.name;
      break;
    case Verdict::kFail:
      ++_failed;
      std::printf("FAIL %s: %s\n", c.name, verdict.text.c_str());
      break;
    case Verdict::kNote:
      std::printf("note %s: %s (an engine may choose this)\n", c.name, verdict.text.c_str());
      break;
    case Verdict::kNotRun:
      ++_notRun;
      std::printf("skip %s: %s\n", c.name, verdict.text.c_str());
      break;
  }
  std::fflush(stdout);
}

const char* EngineReport::PassedChoice(Choice choice) const {
  if (choice == Choice::kReconnect) return _reconnected;
  if (choice == Choice::kWait) return _waited;
  return nullptr;
}

int EngineReport::Finish() const {
  if (_notRun > 0)
    std::printf("%d passed, %d failed, %d not run\n", _passed, _failed, _notRun);
  else
    std::printf("%d passed, %d failed\n", _passed, _failed);
  return _failed == 0 ? 0 : 1;
}

}  // namespace qalnet_tool
