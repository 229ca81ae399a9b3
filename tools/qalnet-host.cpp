// qalnet-host: serves over the module's server socket. It asks the factory
// for a "SOCKET" connection, publishes its port, and answers every request
// with "<response>" + request + "</response>".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ToolSupport.h"
#include "ZURQALNETClientTrace.h"
#include "ZURQALNETConnectionFactory.h"

namespace {

const char kUsage[] =
    "usage: qalnet-host [--range FIRST LAST] [--port-file NAME] [--folder DIR]\n"
    "                   [--requests N] [--trace] [--help]\n"
    "\n"
    "Listens on 127.0.0.1, publishes the port and this process's ID in the\n"
    "port file (default tarvex.port) and tarvex.processid in DIR (default: the\n"
    "USERPROFILE folder), and answers each request with\n"
    "<response>REQUEST</response>. A client that goes away makes it wait for\n"
    "the next one.\n"
    "\n"
    "  --range FIRST LAST  ports to scan, ascending; 0 0 lets the system choose\n"
    "                      (default: 2000 to 5000)\n"
    "  --port-file NAME    name of the port file\n"
    "  --folder DIR        folder of both files\n"
    "  --requests N        stop after N replies\n"
    "  --trace             write the module's trace to standard error\n"
    "\n"
    "SIGINT or SIGTERM (Ctrl+C or Ctrl+Break on Windows) stops it at once and\n"
    "removes both files.\n";

struct Options {
  bool setRange = false;
  int first = 0;
  int last = 0;
  std::string portFileName;
  std::string folder;
  long requests = -1;
  bool trace = false;
};

int UsageError(const char* message) {
  std::fprintf(stderr, "qalnet-host: %s\n%s", message, kUsage);
  return 2;
}

// The files to remove when a stop request ends the process; set before the
// first request can find them published.
char portFilePath[4096];
char processIdFilePath[4096];
std::atomic<bool> published{false};  // lock-free, so the signal handler may read it
std::atomic<bool> stopAnnouncing{false};

void OnStop() {
  if (published.load()) {
    qalnet_tool::RemoveFileAtOnce(portFilePath);
    qalnet_tool::RemoveFileAtOnce(processIdFilePath);
  }
}

// Waits until the port file is replaced by a new one (it is written under a
// new name and renamed into place), then says where the host listens.
// Whether the port file at `path` is a new one: `existed` and `before`
// describe the file as it was before Connect started.
bool PublishedSince(const std::string& path, bool existed,
                    const qalnet_tool::FileIdentity& before) {
  qalnet_tool::FileIdentity now;
  return qalnet_tool::IdentifyFile(path, now) && (!existed || before != now);
}

void AnnounceWhenPublished(const std::string& path, bool existed,
                           qalnet_tool::FileIdentity before) {
  while (!stopAnnouncing.load()) {
    if (PublishedSince(path, existed, before)) {
      std::string text;
      qalnet_tool::ReadFirstLine(path, text);
      published = true;
      std::printf("listening on 127.0.0.1:%s, port file %s\n", text.c_str(), path.c_str());
      std::fflush(stdout);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  qalnet_tool::SetUpStandardStreams();
  const std::vector<std::string> args = qalnet_tool::Arguments(argc, argv);
  const int count = static_cast<int>(args.size());
  Options options;
  for (int i = 1; i < count; ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--range" && i + 2 < count) {
      if (!qalnet_tool::ParseInt(args[i + 1].c_str(), options.first) ||
          !qalnet_tool::ParseInt(args[i + 2].c_str(), options.last))
        return UsageError("--range takes two whole numbers");
      options.setRange = true;
      i += 2;
    } else if (arg == "--port-file" && i + 1 < count) {
      options.portFileName = args[++i];
    } else if (arg == "--folder" && i + 1 < count) {
      options.folder = args[++i];
    } else if (arg == "--requests" && i + 1 < count) {
      int requests = 0;
      if (!qalnet_tool::ParseInt(args[++i].c_str(), requests) || requests < 1)
        return UsageError("--requests takes a number of at least 1");
      options.requests = requests;
    } else if (arg == "--trace") {
      options.trace = true;
    } else {
      return UsageError(("unknown or incomplete option: " + arg).c_str());
    }
  }

  if (options.trace) ZURQALNETClientTrace::Configure("all", "STDERR");

  const std::string portFile = qalnet_tool::PortFilePath(options.portFileName, options.folder);
  const std::string processIdFile = qalnet_tool::ProcessIdFilePath(options.folder);
  if (portFile.size() >= sizeof portFilePath || processIdFile.size() >= sizeof processIdFilePath)
    return UsageError("the folder's path is too long");
  std::strcpy(portFilePath, portFile.c_str());
  std::strcpy(processIdFilePath, processIdFile.c_str());
  qalnet_tool::StopOnRequest(&OnStop);

  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  ZURIQALNETConnection* connection = nullptr;
  if (factory == nullptr || FAILED(factory->CreateConnectionObject("SOCKET", connection))) {
    std::fprintf(stderr, "qalnet-host: the module could not make a socket connection\n");
    return 1;
  }
  if (options.setRange) connection->Initialize(options.first, options.last);

  // Connect blocks until a client comes, so a thread of its own says when the
  // port is published. It is detached: a stop request may end the process
  // while Connect still waits.
  qalnet_tool::FileIdentity before;
  const bool existed = qalnet_tool::IdentifyFile(portFile, before);
  std::thread(AnnounceWhenPublished, portFile, existed, before).detach();
  const HRESULT connected =
      connection->Connect(options.portFileName.c_str(), options.folder.c_str());
  // Connect also fails when its first client is refused (another user's, or
  // one that speaks another protocol); the port is published then, and the
  // host goes on waiting for its own client.
  bool serving = SUCCEEDED(connected);
  while (!serving && PublishedSince(portFile, existed, before)) {
    serving = SUCCEEDED(connection->Listen());
    if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stopAnnouncing = true;
  if (!serving) {
    std::fprintf(stderr,
                 "qalnet-host: could not start serving: no free port, or the files could not be "
                 "written to %s (--trace tells more)\n",
                 portFile.c_str());
    connection->Release();
    return 1;
  }

  // The request and the reply keep their memory from one request to the
  // next: in steady state serving allocates nothing.
  const char replyHead[] = "<response>";
  const char replyTail[] = "</response>";
  OZMUnicodeString request;
  OZMUnicodeString reply;
  long replies = 0;
  while (options.requests < 0 || replies < options.requests) {
    HRESULT result = connection->Read(request);
    if (SUCCEEDED(result)) {
      reply.Clear();
      reply.Reserve(sizeof replyHead - 1 + request.GetUTF8().size() + sizeof replyTail - 1);
      reply += replyHead;
      reply += request;
      reply += replyTail;
      result = connection->Write(reply);
      if (SUCCEEDED(result)) ++replies;
    }
    if (FAILED(result)) {
      // The client went away or broke the conversation: wait for the next.
      if (FAILED(connection->Listen())) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  connection->Close();
  connection->Release();
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  return 0;
}
