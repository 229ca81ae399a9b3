// A host that serves its engines and never waits longer than it wants to:
// each wait of the connection ends after a limit, and the user ends any wait
// at once with Ctrl+C (SIGINT or SIGTERM; on Windows Ctrl+C, Ctrl+Break or
// closing the console). Whatever ended it, the host closes the connection,
// which removes its files, and says why from the connection's last failure.
// Its usage is kUsage below.
#include <ZURIQALNETConnectionControl.h>
#include <ZURQALNETConnectionFactory.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

const char kUsage[] =
    "usage: example-host [--wait SECONDS] [--engines N] [--folder DIR]\n"
    "       example-host -h | --help\n"
    "\n"
    "Publishes a port the system picks in the port file tarvex.port (and\n"
    "tarvex.processid) of DIR, serves the engines that connect through it one\n"
    "after another, answering each request with <response>REQUEST</response>,\n"
    "and removes both files when it ends.\n"
    "\n"
    "  --wait SECONDS  the longest wait, for an engine to connect and for each\n"
    "                  of its requests (default 30; 0: no limit; at most\n"
    "                  2147483)\n"
    "  --engines N     how many engines to serve before it ends (default 1;\n"
    "                  0: until it is stopped or a wait runs out)\n"
    "  --folder DIR    the folder of the files (default: the USERPROFILE\n"
    "                  folder, or HOME when USERPROFILE is unset)\n"
    "\n"
    "Exit status: 0 when its engines were served and went away, 1 when a wait\n"
    "ran out or something failed, 2 for a wrong command line, 130 when the\n"
    "user stopped it.\n";

struct Options {
  long waitSeconds = 30;
  long engines = 1;  // 0: no limit
  const char* folder = "";
};

// Parses a whole decimal number from 0 to `most`; false for anything else.
bool ParseCount(const char* text, long most, long& value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = text[0] >= '0' && text[0] <= '9' ? std::strtol(text, &end, 10) : -1;
  if (parsed < 0 || errno != 0 || *end != '\0' || parsed > most) return false;
  value = parsed;
  return true;
}

// Reads the command line into `options`: -1 to go on, otherwise the exit
// status (after the help, or what was wrong, is printed).
int ReadCommandLine(int argc, char** argv, Options& options) {
  // Each option but the help takes the next argument as its value.
  for (int i = 1; i < argc; i += 2) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool good = value != nullptr;
    if (std::strcmp(arg, "--wait") == 0) {
      good = good && ParseCount(value, 2147483, options.waitSeconds);
    } else if (std::strcmp(arg, "--engines") == 0) {
      good = good && ParseCount(value, 1000000, options.engines);
    } else if (std::strcmp(arg, "--folder") == 0) {
      if (good) options.folder = value;
    } else {
      std::fprintf(stderr, "example-host: unknown argument %s (see example-host --help)\n", arg);
      return 2;
    }
    if (!good) {
      std::fprintf(stderr, "example-host: %s %s (see example-host --help)\n", arg,
                   value == nullptr ? "needs a value" : "takes a whole number in its range");
      return 2;
    }
  }
  return -1;
}

// The control the signal handler ends the wait through. Interrupt is
// async-signal-safe: a flag and a write to a wake-up handle.
ZURIQALNETConnectionControl* volatile g_control = nullptr;
volatile std::sig_atomic_t g_stopRequested = 0;

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD) {
  g_stopRequested = 1;
  if (g_control != nullptr) g_control->Interrupt();
  return TRUE;  // handled: the main thread ends the program
}
#else
void OnStopSignal(int) {
  g_stopRequested = 1;
  if (g_control != nullptr) g_control->Interrupt();
}
#endif

void ReportFailure(ZURIQALNETConnectionControl* control, const char* what) {
  ZURQALNETFailure failure{};
  control->GetLastFailure(&failure);
  switch (failure.step) {
    case ZURQALNETFailureStep::kInterrupted:
      std::fprintf(stderr, "example-host: stopped while %s\n", what);
      break;
    case ZURQALNETFailureStep::kWaitLimit:
      std::fprintf(stderr, "example-host: nothing came within the wait limit while %s\n", what);
      break;
    case ZURQALNETFailureStep::kPeerClosed:
      break;  // the engine is done
    default:
      std::fprintf(stderr, "example-host: failed while %s (step %d, error %d: %s)\n", what,
                   static_cast<int>(failure.step), static_cast<int>(failure.systemError),
                   failure.text);
  }
}

// Answers the engine's requests until it goes away: true then, false when
// a wait ran out or failed (said on standard error).
bool ServeEngine(ZURIQALNETConnection* connection, ZURIQALNETConnectionControl* control) {
  OZMUnicodeString request;
  while (SUCCEEDED(connection->Read(request))) {
    OZMUnicodeString reply("<response>");
    reply += request;
    reply += "</response>";
    if (FAILED(connection->Write(reply))) break;
  }
  ZURQALNETFailure failure{};
  control->GetLastFailure(&failure);
  ReportFailure(control, "serving the engine");
  return failure.step == ZURQALNETFailureStep::kPeerClosed;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int read = ReadCommandLine(argc, argv, options);
  if (read >= 0) return read;

  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  ZURIQALNETConnection* connection = nullptr;
  if (factory == nullptr || FAILED(factory->CreateConnectionObject("SOCKET", connection))) {
    std::fputs("example-host: no SOCKET connection from the factory\n", stderr);
    return 1;
  }
  ZURIQALNETConnectionControl* control = nullptr;
  if (connection->QueryInterface(IID_ZURIQALNETConnectionControl,
                                 reinterpret_cast<void**>(&control)) != S_OK) {
    std::fputs("example-host: this connection cannot bound its waits\n", stderr);
    connection->Release();
    return 1;
  }
  control->SetWaitLimit(static_cast<std::int32_t>(options.waitSeconds * 1000));
  g_control = control;
#if defined(_WIN32)
  // A program started in a process group of its own ignores Ctrl+C until it
  // asks for it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#endif

  int status = 1;
  connection->Initialize(0, 0);  // a port the system picks
  bool serving = SUCCEEDED(connection->Connect("", OZMUnicodeString(options.folder)));
  if (!serving) {
    ReportFailure(control, "waiting for the engine");
  } else {
    std::printf("example-host: serving on port %d\n",
                static_cast<int>(connection->GetConnectionIdentifier()));
    std::fflush(stdout);
  }
  for (long served = 0; serving;) {
    serving = ServeEngine(connection, control);
    if (serving && ++served == options.engines) {
      status = 0;
      break;
    }
    if (serving && FAILED(connection->Listen())) {
      ReportFailure(control, "waiting for the next engine");
      serving = false;
    }
  }
  if (g_stopRequested != 0) status = 130;

  g_control = nullptr;  // no handler uses the control from here on
  connection->Close();  // the port and both files go
  control->Release();
  connection->Release();
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  return status;
}
