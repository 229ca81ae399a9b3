// qalnet-client: finds a host through its port file, sends each message and
// prints each reply on its own line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "ToolSupport.h"
#include "ZURQALNETClientSocket.h"

namespace {

const char kUsage[] =
    "usage: qalnet-client [--port-file PATH] [MESSAGE...]\n"
    "\n"
    "Reads the host's port from PATH (default: tarvex.port in the USERPROFILE\n"
    "folder), connects to it on 127.0.0.1 and sends each MESSAGE, or each line\n"
    "of standard input when there is none, printing each reply on its own line.\n"
    "A message is a request, so it must contain its end mark \"/>\".\n"
    "Exit status: 0 when every reply arrived, 1 when something failed, 2 for a\n"
    "wrong command line.\n";

// Says why the port file did not lead to a connection.
std::string DiagnoseOpenFailure(const std::string& path) {
  std::string line;
  if (!qalnet_tool::FileExists(path) || !qalnet_tool::ReadFirstLine(path, line))
    return "no port file at " + path;
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0) return "no port number in " + path;
  const std::string number = line.substr(0, digits);
  if (digits > 5 || std::stol(number) < 1 || std::stol(number) > 65535)
    return "the port number " + number + " in " + path + " is not a TCP port";
  return "nothing listening on port " + number + " (from " + path + ")";
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "qalnet-client: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  qalnet_tool::SetUpStandardStreams();
  const std::vector<std::string> args = qalnet_tool::Arguments(argc, argv);
  const int count = static_cast<int>(args.size());
  std::string portFile;
  std::vector<std::string> messages;
  for (int i = 1; i < count; ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--port-file") {
      if (i + 1 >= count) {
        std::fprintf(stderr, "qalnet-client: --port-file needs a path\n%s", kUsage);
        return 2;
      }
      portFile = args[++i];
    } else if (arg == "--") {
      for (++i; i < count; ++i) messages.push_back(args[i]);
    } else {
      messages.push_back(arg);
    }
  }
  const bool fromInput = messages.empty();
  if (portFile.empty()) portFile = qalnet_tool::PortFilePath("", "");

  ZURQALNETClientSocket client(portFile.c_str());
  if (FAILED(client.OpenConnection())) return Fail(DiagnoseOpenFailure(portFile));

  auto exchange = [&client](const std::string& message) -> int {
    if (message.find("/>") == std::string::npos)
      return Fail("not a request (no \"/>\" in it): " + message);
    OZMUnicodeString reply;
    if (FAILED(client.Write(message.c_str()))) return Fail("connection lost while sending");
    if (FAILED(client.Read(reply))) return Fail("connection lost while waiting for the reply");
    std::cout << reply.GetUTF8() << std::endl;
    return 0;
  };

  int status = 0;
  if (fromInput) {
    for (std::string line; status == 0 && std::getline(std::cin, line);)
      if (!line.empty()) status = exchange(line);
  } else {
    for (const std::string& message : messages)
      if ((status = exchange(message)) != 0) break;
  }
  client.CloseConnection();
  return status;
}
