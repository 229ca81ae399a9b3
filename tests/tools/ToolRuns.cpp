/*
 * Builds the tools' command lines, starts a host and takes its port from the first line it prints,
 * and sends single requests to a port over a raw socket.
 */
#include "ToolRuns.h"

#include <cstdint>

#include "RawSocket.h"

namespace qalnet_test {

int NumberAt(const std::string& text, std::size_t position) {
  int number = 0;
  for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position)
    number = number * 10 + (text[position] - '0');
  return number;
}

std::string Exchange(int port, const std::string& request) {
  RawSocket socket;
  if (!socket.Connect(static_cast<std::uint16_t>(port)) || !socket.SendAll(request)) return "";
  return socket.ReceiveUntil("</response>");
}

std::vector<std::string> Command(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> command{tool};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

int AnnouncedPort(const std::string& announcement) {
  const std::string prefix = "listening on 127.0.0.1:";
  return announcement.rfind(prefix, 0) == 0 ? NumberAt(announcement, prefix.size()) : 0;
}

StartedHost StartHost(const std::vector<std::string>& args) {
  StartedHost host;
  host.process = std::make_unique<Process>(Command(kHost, args));
  host.announcement = host.process->ReadLine();
  host.port = AnnouncedPort(host.announcement);
  return host;
}

#if !defined(_WIN32)
std::vector<std::string> Limited(int descriptors, const std::vector<std::string>& command) {
  // The word "limited" becomes $0, which leaves "$@" as exactly the command. The last exec puts
  // the command in the shell's place, so signals sent to this process reach it and the exit status
  // is its own.
  std::vector<std::string> shell{"/bin/sh", "-c",
                                 "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n " +
                                     std::to_string(descriptors) + " && exec \"$@\"",
                                 "limited"};
  shell.insert(shell.end(), command.begin(), command.end());
  return shell;
}
#endif

}  // namespace qalnet_test
