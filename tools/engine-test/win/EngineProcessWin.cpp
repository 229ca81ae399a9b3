// EngineProcess.h on Windows: CreateProcessW in a job object of its own,
// which ends every process in it at the case's end and when this process
// ends.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "EngineProcess.h"
#include "OZMWideText.h"

namespace qalnet_tool {

struct EngineProcess::State {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE output = nullptr;
  bool ended = false;
};

namespace {

// One argument quoted as the C runtime splits a command line.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// This process's environment with `variables` set over it, as a block.
std::wstring Environment(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    const bool replaced =
        std::any_of(variables.begin(), variables.end(), [&text](const auto& variable) {
          const std::wstring name = OZMWiden(variable.first) + L"=";
          return _wcsnicmp(text.c_str(), name.c_str(), name.size()) == 0;
        });
    if (!replaced) block += text + L'\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const auto& variable : variables)
    block += OZMWiden(variable.first) + L"=" + OZMWiden(variable.second) + L'\0';
  return block + L'\0';
}

HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// A job object whose processes all end when its last handle is closed (at
// this process's end too); null when none could be made.
HANDLE KillingJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Starts `line` suspended and puts it in `job`. A process that cannot be put
// there (this process is in a job that takes no job inside it, as on
// systems before Windows 8) is ended before it ran and started again,
// breaking away from that job where it allows that; failing that, it is
// started outside any job of its own, with `job` closed and null. False,
// with `why` the system's error, when it could not be started.
bool Launch(std::wstring& line, std::wstring& environment, STARTUPINFOW& startup, HANDLE& job,
            PROCESS_INFORMATION& started, DWORD& why) {
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  for (const DWORD extra : {DWORD{0}, DWORD{CREATE_BREAKAWAY_FROM_JOB}}) {
    if (job == nullptr) break;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags | extra, &environment[0],
                        nullptr, &startup, &started)) {
      why = GetLastError();
      continue;
    }
    if (AssignProcessToJobObject(job, started.hProcess)) return true;
    TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  if (job != nullptr) CloseHandle(job);
  job = nullptr;
  if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags, &environment[0], nullptr,
                     &startup, &started))
    return true;
  why = GetLastError();
  return false;
}

// An inheritable pipe's read end holding `input` and then its end; null,
// with `error` set, when there is none.
HANDLE InputPipe(const std::string& input, std::string& error) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const DWORD size = static_cast<DWORD>(std::max<std::size_t>(input.size(), 4096));
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, size)) {
    error = "no pipe for its input (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  DWORD written = 0;
  const bool whole =
      input.empty() ||
      (WriteFile(writeEnd, input.data(), static_cast<DWORD>(input.size()), &written, nullptr) &&
       written == input.size());
  CloseHandle(writeEnd);
  if (!whole) {
    error = "no room for its input in a pipe (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(readEnd);
    return nullptr;
  }
  return readEnd;
}

}  // namespace

EngineProcess::~EngineProcess() {
  if (_state == nullptr) return;
  if (_state->process != nullptr) {
    if (!_state->ended) {
      Kill();
      WaitForSingleObject(_state->process, INFINITE);
    }
    CloseHandle(_state->process);
  }
  if (_state->job != nullptr) CloseHandle(_state->job);
  if (_state->output != nullptr) CloseHandle(_state->output);
  delete _state;
}

bool EngineProcess::Start(const std::vector<std::string>& command,
                          const std::vector<std::pair<std::string, std::string>>& variables,
                          const std::string& input, std::string& error) {
  if (_state != nullptr || command.empty()) {
    error = "no command";
    return false;
  }
  _state = new State;
  HANDLE inputEnd = InputPipe(input, error);
  if (inputEnd == nullptr) return false;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    error = "no pipe for its output";
    CloseHandle(inputEnd);
    return false;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  _state->output = readEnd;
  HANDLE errors = Inheritable(GetStdHandle(STD_ERROR_HANDLE));

  std::wstring line;
  for (const std::string& argument : command)
    line += (line.empty() ? L"" : L" ") + Quoted(OZMWiden(argument));
  std::wstring environment = Environment(variables);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputEnd;
  startup.hStdOutput = writeEnd;
  startup.hStdError = errors;
  PROCESS_INFORMATION started{};
  _state->job = KillingJob();
  DWORD why = 0;
  const bool made = Launch(line, environment, startup, _state->job, started, why);
  CloseHandle(writeEnd);
  CloseHandle(inputEnd);
  if (errors != nullptr) CloseHandle(errors);
  if (!made) {
    error = "could not start " + command.front() + " (error " + std::to_string(why) + ")";
    return false;
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  _state->process = started.hProcess;
  return true;
}

bool EngineProcess::ReadOutput(std::string& output, Clock::time_point deadline, std::size_t limit) {
  if (_state == nullptr || _state->output == nullptr) return true;
  char buffer[4096];
  bool ended = false;
  while (Clock::now() < deadline) {
    // Once the engine has ended, what it left is ended and the pipe holds
    // the rest of what they wrote; a process that still holds it is not
    // waited for.
    if (!ended && WaitForSingleObject(_state->process, 0) == WAIT_OBJECT_0) {
      ended = true;
      if (_state->job != nullptr) TerminateJobObject(_state->job, 1);
    }
    DWORD available = 0;
    if (!PeekNamedPipe(_state->output, nullptr, 0, nullptr, &available, nullptr)) return true;
    if (available == 0) {
      if (ended) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    DWORD count = 0;
    if (!ReadFile(_state->output, buffer, std::min<DWORD>(available, sizeof buffer), &count,
                  nullptr))
      return true;
    const std::size_t room = limit > output.size() ? limit - output.size() : 0;
    output.append(buffer, std::min(room, static_cast<std::size_t>(count)));
  }
  return false;
}

bool EngineProcess::Wait(int& status, Clock::time_point deadline) {
  if (_state == nullptr || _state->process == nullptr) return false;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (WaitForSingleObject(_state->process, static_cast<DWORD>(std::max<long long>(0, left))) !=
      WAIT_OBJECT_0)
    return false;
  DWORD code = 0;
  GetExitCodeProcess(_state->process, &code);
  status = static_cast<int>(code);
  _state->ended = true;
  if (_state->job != nullptr) TerminateJobObject(_state->job, 1);  // what it left running
  return true;
}

void EngineProcess::Kill() {
  if (_state == nullptr || _state->process == nullptr || _state->ended) return;
  if (_state->job != nullptr) TerminateJobObject(_state->job, 1);
  TerminateProcess(_state->process, 1);
}

}  // namespace qalnet_tool
