// TestSystem.h and SystemSockets.h on Windows.
#include "SystemSockets.h"  // first: it brings the Windows headers

#include <sddl.h>
#include <winternl.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "OZMSocketConnector.h"
#include "OZMSockets.h"
#include "OZMWideText.h"
#include "TestSystem.h"

namespace qalnet_test {
namespace {

SOCKET ToSocket(int handle) {
  return handle < 0 ? INVALID_SOCKET : static_cast<SOCKET>(handle);
}

HANDLE ToHandle(std::int64_t handle) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

// A command line that CommandLineToArgvW and the C runtime split back into
// exactly `command`.
std::wstring CommandLine(const std::vector<std::string>& command) {
  std::wstring line;
  for (const std::string& argument : command) {
    const std::wstring arg = OZMWiden(argument);
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
      std::size_t backslashes = 0;
      while (i < arg.size() && arg[i] == L'\\') {
        ++i;
        ++backslashes;
      }
      if (i == arg.size()) {
        line.append(backslashes * 2, L'\\');  // before the closing quote
        break;
      }
      if (arg[i] == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
      } else {
        line.append(backslashes, L'\\');
      }
      line += arg[i];
    }
    line += L'"';
  }
  return line;
}

// Reads what the pipe holds within `timeoutMs`; false at its end or when
// nothing came.
bool ReadSome(HANDLE pipe, std::string& into, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      char buffer[4096];
      DWORD got = 0;
      const DWORD want = available < sizeof buffer ? available : sizeof buffer;
      if (!ReadFile(pipe, buffer, want, &got, nullptr) || got == 0) return false;
      into.append(buffer, got);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The test's own system calls leave the thread's last error, which is the
// layer's last socket error on Windows, as it was.
class KeepLastError {
 public:
  KeepLastError() : _saved(GetLastError()) {}
  ~KeepLastError() { SetLastError(_saved); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD _saved;
};

// One entry of the system's handle list (SystemExtendedHandleInformation).
struct SystemHandleEntry {
  void* object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG attributes;
  ULONG reserved;
};
struct SystemHandleList {
  ULONG_PTR count;
  ULONG_PTR reserved;
  SystemHandleEntry entries[1];
};

// This process's handles to files, pipes, devices and sockets (the kernel's
// "File" objects, which sockets are too) in the system's handle list; -1
// when it cannot be read. Other kinds (events, threads, keys) are made and
// dropped by the system's own set-up at times of its choosing.
int CountFileHandles() {
  using Query = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  // A handle of the kind counted, to learn its type's number.
  const HANDLE probe = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return -1;
  constexpr ULONG kExtendedHandleInformation = 64;
  constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  std::vector<char> buffer(1 << 20);
  NTSTATUS status;
  for (;;) {
    ULONG needed = 0;
    status = query(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                   &needed);
    if (status != kLengthMismatch || buffer.size() >= (1u << 28)) break;
    buffer.resize(buffer.size() * 2);
  }
  int count = -1;
  if (status == 0) {
    const auto* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
    const ULONG_PTR self = GetCurrentProcessId();
    int fileType = -1;
    for (ULONG_PTR i = 0; i < list->count; ++i) {
      const SystemHandleEntry& entry = list->entries[i];
      if (entry.processId == self && entry.handle == reinterpret_cast<ULONG_PTR>(probe))
        fileType = entry.objectTypeIndex;
    }
    if (fileType >= 0) {
      count = -1;  // the probe
      for (ULONG_PTR i = 0; i < list->count; ++i) {
        const SystemHandleEntry& entry = list->entries[i];
        if (entry.processId == self && entry.objectTypeIndex == fileType) ++count;
      }
    }
  }
  CloseHandle(probe);
  return count;
}

void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace

const int kErrorAddressInUse = WSAEADDRINUSE;
const int kErrorConnectionRefused = WSAECONNREFUSED;
const int kErrorConnectionReset = WSAECONNRESET;
const int kErrorBrokenPipe = WSAECONNABORTED;
const int kErrorNoSuchFolder = ERROR_PATH_NOT_FOUND;
const char kPathSeparator = '\\';

std::string SystemErrorText(int error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message;
  if (text != nullptr) {
    message = OZMNarrow(text, length);
    LocalFree(text);
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (!message.empty()) return message;
  // The layer's own text where the system has none.
  const bool socketError = error >= WSABASEERR && error < WSABASEERR + 2000;
  return (socketError ? "socket error " : "error ") + std::to_string(error);
}

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

bool MakeDirectory(const std::string& path) {
  return CreateDirectoryW(OZMWiden(path).c_str(), nullptr) != 0;
}

bool MakeUnwritableDirectory(const std::string& path) {
  // Everyone may do anything in it but add files and folders (0x2 and 0x4).
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(D;;0x6;;;WD)(A;;FA;;;WD)",
                                                            SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(OZMWiden(path).c_str(), &attributes) != 0;
  LocalFree(descriptor);
  if (!made) return false;
  const std::wstring probe = OZMWiden(path + "\\probe");
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  CloseHandle(file);  // the permissions are not enforced here
  DeleteFileW(probe.c_str());
  return false;
}

void SetEnvironment(const char* name, const char* value) {
  // The C runtime's copy (getenv) and the process's (GetEnvironmentVariable)
  // both change; an empty value removes the variable.
  _wputenv_s(OZMWiden(name).c_str(), value != nullptr ? OZMWiden(value).c_str() : L"");
}

int OpenHandleCount() {
  KeepLastError keep;
  // Windows Sockets sets itself up on its first use in a process and in a
  // thread, with handles that stay, and so does the C runtime for the
  // layer's thread-local state: one round of the layer's socket operations
  // before the first count, so that this does not count as theirs.
  static thread_local const bool warmedUp = [] {
    OZMSocketConnector connector(0, 1, 2);
    if (connector.Declare(nullptr) != 0) return false;
    OZMSockets client(-1, nullptr);
    OZMSockets* accepted = nullptr;
    if (client.Connect(connector.GetPort(), "127.0.0.1") == 0 && connector.Accept(&accepted) == 0) {
      char byte = 'x';
      std::uint32_t received = 0;
      client.BasicSend(&byte, 1);
      accepted->SmartReceive(&byte, 1, 1, &received, 0);
    }
    delete accepted;
    return true;
  }();
  (void)warmedUp;
  return CountFileHandles();
}

bool IsInheritable(std::int64_t handle) {
  KeepLastError keep;
  DWORD flags = 0;
  return GetHandleInformation(ToHandle(handle), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

void* LoadLibraryAt(const std::string& path, std::string* error) {
  HMODULE library = LoadLibraryW(OZMWiden(path).c_str());
  if (library == nullptr && error != nullptr)
    *error = SystemErrorText(static_cast<int>(GetLastError()));
  return reinterpret_cast<void*>(library);
}

void* FindLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool UnloadLibrary(void* library) {
  return FreeLibrary(static_cast<HMODULE>(library)) != 0;
}

//===-- Processes ----------------------------------------------------------===//

struct Process::State {
  PROCESS_INFORMATION info{};
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  bool started = false;
  bool exited = false;
  bool killed = false;
  std::string outText;
  std::string errText;
};

Process::Process(const std::vector<std::string>& command, const std::string& input)
    : _state(std::make_unique<State>()) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr,
         errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inheritable, 0) ||
      !CreatePipe(&outRead, &outWrite, &inheritable, 0) ||
      !CreatePipe(&errRead, &errWrite, &inheritable, 0))
    std::abort();
  // Only the child's ends are inherited.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring line = CommandLine(command);
  // A process group of its own, so that a Ctrl+Break event reaches it alone.
  _state->started =
      CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                     nullptr, &startup, &_state->info) != 0;
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  _state->out = outRead;
  _state->err = errRead;
  if (!_state->started) _state->exited = true;
  DWORD written = 0;
  if (_state->started && !input.empty())
    WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(inWrite);
}

Process::~Process() {
  if (_state->started) {
    if (!_state->exited) {
      TerminateProcess(_state->info.hProcess, 1);
      WaitForSingleObject(_state->info.hProcess, INFINITE);
    }
    CloseHandle(_state->info.hProcess);
    CloseHandle(_state->info.hThread);
  }
  CloseHandle(_state->out);
  CloseHandle(_state->err);
}

namespace {

// Reads from `handle` into `text` until a whole line is there, or
// `timeoutMs`; takes the line, without its end, out of `text`.
std::string TakeLine(HANDLE handle, std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         ReadSome(handle, text, timeoutMs)) {
  }
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return "";
  std::string line = text.substr(0, end);
  text.erase(0, end + 1);
  return line;
}

}  // namespace

std::string Process::ReadLine(int timeoutMs) {
  return TakeLine(_state->out, _state->outText, timeoutMs);
}

std::string Process::ReadErrorLine(int timeoutMs) {
  return TakeLine(_state->err, _state->errText, timeoutMs);
}

bool Process::ReadErrorToEnd(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(_state->err, nullptr, 0, nullptr, &available, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE;
    if (available > 0) {
      ReadSome(_state->err, _state->errText, 0);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

int Process::Wait(int timeoutMs) {
  if (_state->exited) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const bool ended = WaitForSingleObject(_state->info.hProcess, 0) == WAIT_OBJECT_0;
    // Drain both pipes; after the end, until they are empty.
    bool more = true;
    while (more) {
      more = ReadSome(_state->out, _state->outText, 0);
      more = ReadSome(_state->err, _state->errText, 0) || more;
    }
    if (ended) break;
    if (std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(_state->info.hProcess, 1);
      WaitForSingleObject(_state->info.hProcess, INFINITE);
      _state->exited = true;
      return -1;
    }
    WaitForSingleObject(_state->info.hProcess, 5);
  }
  _state->exited = true;
  DWORD code = 0;
  if (_state->killed || !GetExitCodeProcess(_state->info.hProcess, &code)) return -1;
  return static_cast<int>(code);
}

namespace {

// Delivers a console event to `process` alone, as the system does: by
// starting the event routine on a thread in it. This works where the
// process has no console to send the event through (as under wine without a
// terminal), and for Ctrl+C, which GenerateConsoleCtrlEvent can only send to
// every process of the caller's console.
void DeliverConsoleEvent(HANDLE process, DWORD event) {
  FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
  if (routine == nullptr)
    routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
  if (routine == nullptr) return;
  const HANDLE thread =
      CreateRemoteThread(process, nullptr, 0,
                         reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                         reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

}  // namespace

bool Process::HasEnded() {
  return _state->exited || WaitForSingleObject(_state->info.hProcess, 0) == WAIT_OBJECT_0;
}

void Process::RequestStop() {
  if (_state->exited) return;
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, _state->info.dwProcessId))
    DeliverConsoleEvent(_state->info.hProcess, CTRL_BREAK_EVENT);
}

void Process::Interrupt() {
  if (!_state->exited) DeliverConsoleEvent(_state->info.hProcess, CTRL_C_EVENT);
}

void Process::Kill() {
  if (_state->exited) return;
  _state->killed = true;
  TerminateProcess(_state->info.hProcess, 1);
}

long Process::Id() const {
  return static_cast<long>(_state->info.dwProcessId);
}

const std::string& Process::Out() const {
  return _state->outText;
}

const std::string& Process::Err() const {
  return _state->errText;
}

//===-- Sockets ------------------------------------------------------------===//

int NewSocket(int family) {
  KeepLastError keep;
  StartSockets();
  const SOCKET handle =
      WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return handle == INVALID_SOCKET ? -1 : static_cast<int>(handle);
}

void CloseSocket(int handle) {
  KeepLastError keep;
  if (handle >= 0) closesocket(ToSocket(handle));
}

int AcceptSocket(int handle) {
  KeepLastError keep;
  const SOCKET accepted = accept(ToSocket(handle), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(accepted);
}

bool WaitReadable(int handle, int timeoutMs) {
  KeepLastError keep;
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(ToSocket(handle), &readSet);
  timeval timeout{};
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_usec = (timeoutMs % 1000) * 1000;
  return select(0, &readSet, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout) > 0;
}

long SendSome(int handle, const char* data, std::size_t count) {
  KeepLastError keep;
  const int piece = count > 0x40000000u ? 0x40000000 : static_cast<int>(count);
  return send(ToSocket(handle), data, piece, 0);
}

long ReceiveSome(int handle, char* buffer, std::size_t size) {
  KeepLastError keep;
  const int piece = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
  return recv(ToSocket(handle), buffer, piece, 0);
}

void ShutdownSend(int handle) {
  KeepLastError keep;
  shutdown(ToSocket(handle), SD_SEND);
}

int QueuedBytes(int handle) {
  u_long count = 0;
  return ioctlsocket(static_cast<SOCKET>(handle), FIONREAD, &count) == 0 ? static_cast<int>(count)
                                                                         : -1;
}

long ReceiveTimeoutMs(int handle) {
  KeepLastError keep;
  DWORD timeout = 0;
  int length = sizeof timeout;
  if (getsockopt(ToSocket(handle), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout),
                 &length) != 0)
    return -1;
  return static_cast<long>(timeout);
}

// One end's address of `handle`, as `name` (getsockname or getpeername)
// gives it.
sockaddr_in NameOf(int handle, int(WSAAPI* name)(SOCKET, sockaddr*, int*)) {
  KeepLastError keep;
  sockaddr_in address{};
  int length = sizeof address;
  name(ToSocket(handle), reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

sockaddr_in LocalName(int handle) {
  return NameOf(handle, getsockname);
}

sockaddr_in PeerName(int handle) {
  return NameOf(handle, getpeername);
}

bool HasNoDelay(int handle) {
  KeepLastError keep;
  DWORD value = 0;
  int length = sizeof value;
  return getsockopt(ToSocket(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value),
                    &length) == 0 &&
         value != 0;
}

}  // namespace qalnet_test
