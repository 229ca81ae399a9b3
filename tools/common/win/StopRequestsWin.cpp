// The parts of ToolSupport.h that differ between systems, on Windows.
// Windows Sockets 2; the lean <windows.h> brings no version 1 of its own.
#include <windows.h>
#include <winsock2.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <set>

#include "ToolSupport.h"

namespace qalnet_tool {
namespace {

void (*g_onStop)() = nullptr;
// Under InterruptOnRequest: whether a request came.
bool g_interruptOnly = false;
std::atomic<bool> g_requested{false};
// What ends the process when a second request's clean-up runs out of time.
std::string g_overdueMessage;

std::wstring Widen(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
  wide.pop_back();  // the terminating zero
  return wide;
}

std::string Narrow(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], length, nullptr, nullptr);
  narrow.pop_back();
  return narrow;
}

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

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

bool SetUpStandardStreams() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);  // where the output is a console
  return output != nullptr && output != INVALID_HANDLE_VALUE;
}

long ReadStandardInput(char* buffer, std::size_t size) {
  // One call takes at most an unsigned int's worth; a block of 1 GiB is plenty.
  const unsigned count = static_cast<unsigned>(size < (1u << 30) ? size : (1u << 30));
  const int read = _read(_fileno(stdin), buffer, count);
  return read >= 0 ? static_cast<long>(read) : -1;
}

bool IdentifyFile(const std::string& path, FileIdentity& identity) {
  const HANDLE file = CreateFileW(Widen(path.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.file = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Takes the console's stop events from now on. A program started in a
// process group of its own ignores Ctrl+C until it asks for it.
static void TakeConsoleEvents() {
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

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

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

int RemoveFileIfItNames(const char* path, long number) {
  const std::wstring widePath = Widen(path);
  const HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const auto missing = [](DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  };
  const auto failure = [&] {
    const DWORD error = GetLastError();
    if (missing(error)) return 0;
    // Where it could not be opened, it may be there or not; a folder in its
    // place holds nothing of the host.
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ? missing(GetLastError())
                                              : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return 0;
    return static_cast<int>(error);
  };
  if (file == INVALID_HANDLE_VALUE) return failure();
  char text[24];
  DWORD count = 0;
  const bool read = ReadFile(file, text, sizeof text, &count, nullptr) != 0;
  const int readError = read ? 0 : static_cast<int>(GetLastError());
  CloseHandle(file);
  if (readError != 0) return readError;
  if (!HoldsNumber(text, count, number)) return 0;
  return DeleteFileW(widePath.c_str()) ? 0 : failure();
}

bool IsOutOfDescriptors(int error) {
  return error == ERROR_TOO_MANY_OPEN_FILES;
}

long DescriptorLimit() {
  return -1;  // handles are bounded by memory only
}

void RaiseDescriptorLimit(long) {}

std::size_t FinalNameAt(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? 0 : separator + 1;
}

bool SameFileName(const std::string& a, const std::string& b) {
  return CompareStringOrdinal(Widen(a.c_str()).c_str(), -1, Widen(b.c_str()).c_str(), -1, TRUE) ==
         CSTR_EQUAL;
}

//===-- FolderWatch: change notifications, an event for Stop ---------------===//

struct FolderWatch::State {
  HANDLE stop = nullptr;        // a manual-reset event: once set, it stays set
  std::vector<HANDLE> folders;  // a change notification for each folder
  bool notifies = false;
  std::atomic<bool> stopped{false};  // for a wait without the event
};

FolderWatch::FolderWatch(const std::vector<std::string>& files) : _state(new State) {
  _state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (_state->stop == nullptr) return;
  // The system says that something in the folder changed, not what: a
  // file's name (made, removed, renamed) or its last write.
  std::set<std::string> folders;
  for (const std::string& path : files) folders.insert(FolderOf(path));
  _state->notifies = true;
  for (const std::string& folder : folders) {
    const HANDLE change =
        FindFirstChangeNotificationW(Widen(folder.c_str()).c_str(), FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE) {
      _state->notifies = false;
      break;
    }
    _state->folders.push_back(change);
  }
}

FolderWatch::~FolderWatch() {
  for (HANDLE change : _state->folders) FindCloseChangeNotification(change);
  if (_state->stop != nullptr) CloseHandle(_state->stop);
}

bool FolderWatch::Notifies() const {
  return _state->notifies;
}

FolderWatch::Woken FolderWatch::Wait(int timeoutMs) {
  if (_state->stop == nullptr) {
    // Without the event the caller looks after each time-out, and so does
    // this wait at the flag.
    if (_state->stopped.load()) return Woken::kStop;
    Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return _state->stopped.load() ? Woken::kStop : Woken::kTimeOut;
  }
  std::vector<HANDLE> handles{_state->stop};
  if (_state->notifies)
    handles.insert(handles.end(), _state->folders.begin(), _state->folders.end());
  const DWORD woken =
      WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                             timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (woken == WAIT_OBJECT_0) return Woken::kStop;
  if (woken > WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + handles.size()) {
    FindNextChangeNotification(handles[woken - WAIT_OBJECT_0]);  // for the next change
    return Woken::kChange;
  }
  return Woken::kTimeOut;
}

void FolderWatch::Stop() {
  _state->stopped.store(true);
  if (_state->stop != nullptr) SetEvent(_state->stop);
}

}  // namespace qalnet_tool
