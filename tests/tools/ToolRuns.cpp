/*
 * Builds tool command lines and starts a host, whose port is parsed from the first line it prints.
 */
#include "ToolRuns.h"

namespace qalnet_test {

int NumberAt(const std::string& text, std::size_t position) {
  int number = 0;
  // Stops at the first non-digit, so "4711, port file" gives 4711; a position at or past the end
  // gives 0.
  for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position)
    number = number * 10 + (text[position] - '0');
  return number;
}

std::vector<std::string> Command(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> command{tool};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

int AnnouncedPort(const std::string& announcement) {
  const std::string prefix = "listening on 127.0.0.1:";
  // rfind from position 0 matches only at the very start, so an error or empty line yields 0.
  return announcement.rfind(prefix, 0) == 0 ? NumberAt(announcement, prefix.size()) : 0;
}

StartedHost StartHost(const std::vector<std::string>& args) {
  StartedHost host;
  host.process = std::make_unique<Process>(Command(kHost, args));
  // Kept even when no port is found, so a failing test can print it.
  host.announcement = host.process->ReadLine();
  host.port = AnnouncedPort(host.announcement);
  return host;
}

}  // namespace qalnet_test
