// A host that serves its engine and never waits longer than it wants to:
// each wait of the connection ends after a limit, and the user ends any wait
// at once with Ctrl+C (SIGINT or SIGTERM; on Windows Ctrl+C, Ctrl+Break or
// closing the console). Whatever ended it, the host closes the connection,
// which removes its files, and says why from the connection's last failure.
//
//   example-host [SECONDS] [FOLDER]
//
// SECONDS (default 30) bounds each wait: for the engine to connect, and for
// each request. FOLDER (default: the USERPROFILE folder) gets the port file
// "tarvex.port" and "tarvex.processid". Each request is answered with
// <response>REQUEST</response>. Exit status: 0 when the engine went away
// after its requests, 1 when a wait ran out or something failed, 130 when
// the user ended it.
#include <ZURIQALNETConnectionControl.h>
#include <ZURQALNETConnectionFactory.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 30;
  const OZMUnicodeString folder(argc > 2 ? argv[2] : "");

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
  control->SetWaitLimit(static_cast<std::int32_t>(seconds * 1000));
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
  if (FAILED(connection->Connect("", folder))) {
    ReportFailure(control, "waiting for the engine");
  } else {
    std::printf("example-host: serving on port %d\n",
                static_cast<int>(connection->GetConnectionIdentifier()));
    std::fflush(stdout);
    OZMUnicodeString request;
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr = connection->Read(request))) {
      OZMUnicodeString reply("<response>");
      reply += request;
      reply += "</response>";
      if (FAILED(hr = connection->Write(reply))) break;
    }
    ZURQALNETFailure failure{};
    control->GetLastFailure(&failure);
    if (failure.step == ZURQALNETFailureStep::kPeerClosed) status = 0;
    ReportFailure(control, "serving the engine");
  }
  if (g_stopRequested != 0) status = 130;

  g_control = nullptr;  // no handler uses the control from here on
  connection->Close();  // the port and both files go
  control->Release();
  connection->Release();
  ZURQALNETConnectionFactory::DeleteConnectionFactory();
  return status;
}
