// StopRequests.h on Windows: the console's events, on the thread the system
// starts for them.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "StopRequests.h"

namespace qalnet_tool {
namespace {

void (*g_onStop)() = nullptr;
// Under InterruptOnRequest: whether a request came.
bool g_interruptOnly = false;
std::atomic<bool> g_requested{false};
// What ends the process when a second request's clean-up runs out of time.
std::string g_overdueMessage;

// Runs on a thread of its own, which the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (g_interruptOnly && !g_requested.exchange(true)) {
        if (g_onStop != nullptr) g_onStop();
        // The main thread ends the process (EndAsRequested). The system ends
        // it when this returns from a closing console, so it waits for that.
        if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
        return TRUE;
      }
      if (g_interruptOnly) {
        // A second request: the main thread's clean-up gets a last while.
        Sleep(kCleanUpAfterSecondStopMs);
        std::fputs(g_overdueMessage.c_str(), stderr);
        std::fflush(stderr);
      } else if (g_onStop != nullptr) {
        g_onStop();
      }
      // At once, as on a signal: no exit handlers, no library tear-down.
      TerminateProcess(GetCurrentProcess(), 0);
      return TRUE;
    default:
      return FALSE;
  }
}

// Takes the console's stop events from now on. A program started in a
// process group of its own ignores Ctrl+C until it asks for it.
void TakeConsoleEvents() {
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

}  // namespace

void StopOnRequest(void (*onStop)()) {
  if (onStop == nullptr) return;  // the system's own handling ends the process
  g_onStop = onStop;
  TakeConsoleEvents();
}

void InterruptOnRequest(const char* tool, void (*onRequest)()) {
  g_overdueMessage = CleanUpOverdueMessage(tool);
  g_interruptOnly = true;
  g_onStop = onRequest;
  TakeConsoleEvents();
}

bool StopRequested() {
  return g_requested.load();
}

void EndAsRequested() {
  if (!g_requested.load()) return;
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 0);
}

}  // namespace qalnet_tool
