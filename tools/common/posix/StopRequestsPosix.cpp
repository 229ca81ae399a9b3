// StopRequests.h on POSIX systems: the stop signals blocked everywhere and
// taken by a thread of their own, or by handlers where no thread can be had.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "StopRequests.h"
#include "ThisProcess.h"

namespace qalnet_tool {
namespace {

void (*g_onStop)() = nullptr;
bool g_interruptOnly = false;
// Under InterruptOnRequest: the first request's signal, 0 before one.
std::atomic<int> g_requested{0};
// What ends the process when a second request's clean-up runs out of time.
std::string g_overdueMessage;

const int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

// Ends the process by `signal`'s default action, on the calling thread; the
// stop signals may be blocked there. Async-signal-safe.
[[noreturn]] void EndBySignal(int signal) {
  if (signal == SIGQUIT) {
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the files are cleaned up: a core helps nobody
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  pthread_kill(pthread_self(), signal);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  _exit(128 + signal);  // not reached
}

// The clean-up after a second request took too long: says so and ends the
// process by the first request's signal. Async-signal-safe.
[[noreturn]] void EndOverdue() {
  const char* text = g_overdueMessage.data();
  for (std::size_t left = g_overdueMessage.size(); left > 0;) {
    const ssize_t written = write(STDERR_FILENO, text, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
  EndBySignal(g_requested.load());
}

int WaitForStopSignal() {
  const sigset_t stops = StopSignals();
  int signal = 0;
  while (sigwait(&stops, &signal) != 0) {
  }
  return signal;
}

// The thread that takes the stop signals: as ordinary code, it may wait for
// locks. Under StopOnRequest a second request stays blocked while the first
// one ends the process; under InterruptOnRequest the first is handed to the
// main thread, and a second one gives its clean-up a last while.
void TakeStopRequests() {
  int signal = WaitForStopSignal();
  if (!g_interruptOnly) {
    if (g_onStop != nullptr) g_onStop();
    EndBySignal(signal);
  }
  g_requested.store(signal);
  if (g_onStop != nullptr) g_onStop();
  WaitForStopSignal();
  std::this_thread::sleep_for(std::chrono::milliseconds(kCleanUpAfterSecondStopMs));
  EndOverdue();
}

// Where no thread can be had: the stop signals are taken by a handler,
// on whichever thread they reach.
void OnStopSignal(int signal) {
  if (!g_interruptOnly) EndBySignal(signal);  // only with nothing to clean up
  int none = 0;
  if (g_requested.compare_exchange_strong(none, signal)) {
    if (g_onStop != nullptr) g_onStop();
    return;
  }
  static std::atomic<bool> timed{false};
  if (!timed.exchange(true)) alarm((kCleanUpAfterSecondStopMs + 999) / 1000);
}

void OnCleanUpAlarm(int) {
  EndOverdue();
}

void TakeStopSignalsInHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnCleanUpAlarm;
  action.sa_mask = StopSignals();
  sigaction(SIGALRM, &action, nullptr);
  action.sa_handler = &OnStopSignal;
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

void StartStopThread() {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // here and in every thread started after
  std::thread taker;
  std::string error;
  if (StartThread(taker, &TakeStopRequests, error)) {
    taker.detach();
    return;
  }
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  // A handler can only interrupt, or end a process with nothing to clean up;
  // other clean-up needs a thread, and without one the signals keep their
  // default action.
  if (g_interruptOnly || g_onStop == nullptr) {
    TakeStopSignalsInHandlers();
    return;
  }
  std::fprintf(stderr, "%s: no thread for stop requests (%s): a stop ends it without clean-up\n",
               program_invocation_short_name, error.c_str());
}

}  // namespace

void StopOnRequest(void (*onStop)()) {
  g_onStop = onStop;
  StartStopThread();
}

void InterruptOnRequest(const char* tool, void (*onRequest)()) {
  g_overdueMessage = CleanUpOverdueMessage(tool);
  g_onStop = onRequest;
  g_interruptOnly = true;
  StartStopThread();
}

bool StopRequested() {
  return g_requested.load() != 0;
}

void EndAsRequested() {
  const int signal = g_requested.load();
  if (signal == 0) return;
  std::fflush(nullptr);
  EndBySignal(signal);
}

}  // namespace qalnet_tool
