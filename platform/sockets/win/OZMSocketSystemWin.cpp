//===-- OZMSocketSystemWin.cpp - The socket layer's calls on Windows ------===//
///
/// \file
/// The calls of OZMSocketCalls.def over Windows Sockets 2, started once by
/// the layer on first use (never by the module, and never cleaned up: a
/// library must not call WSACleanup while being unloaded). Sockets are not
/// inherited by child processes and are non-blocking; a send to a peer that
/// has gone fails with its error (Windows has no SIGPIPE); a wait is a select,
/// or, with a wake-up event, the sockets' network events and that event in
/// one WaitForMultipleObjects. The owner of a peer comes
/// from the IP helper's TCP tables (OZMTcpTablesWin.h): its process's user
/// is compared with ours. The address conversions and the resolver's list
/// are OZMBsdSockets.cpp's.
///
//===----------------------------------------------------------------------===//
// A select set holds as many sockets as one wait watches (kMostWaitHandles,
// checked below); Windows' own default is 64. Set before any header.
#define FD_SETSIZE 1024

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "OZMBsdSockets.h"
#include "OZMSocketBackend.h"
#include "OZMTcpTablesWin.h"
#include "OZMWindows.h"

namespace ozm_net {
namespace backend {
namespace {

// Starts Windows Sockets 2 for the process, the first time only: 0 or the
// error. WSAStartup may load other libraries, so it must not run while this
// library is being loaded.
int StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

// The layer keeps socket handles in 32 bits (kernel handles always fit, and
// -1 means "none"); a handle that would not is refused.
bool FitsLayerHandle(SOCKET handle) {
  return handle != INVALID_SOCKET && handle <= static_cast<SOCKET>(INT32_MAX);
}

SOCKET ToSocket(Handle handle) {
  return handle < 0 ? INVALID_SOCKET : static_cast<SOCKET>(handle);
}

// 0, or the last socket error after a call that gave SOCKET_ERROR.
int Result(int returned) {
  return returned == SOCKET_ERROR ? ::WSAGetLastError() : 0;
}

int MakeNonBlocking(SOCKET handle) {
  u_long on = 1;
  return Result(::ioctlsocket(handle, FIONBIO, &on));
}

HANDLE ToEvent(WakeHandle wake) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(wake));
}

// A zero-time select over `handles` (or one that waits `timeout`, null: no
// limit): the lowest index ready as `direction` asks, or WSAEWOULDBLOCK. A
// connect that failed shows in the exception set.
int Select(const Handle* handles, std::size_t count, WaitFor direction, timeval* timeout,
           std::size_t* ready, bool* each) {
  fd_set watched;
  fd_set failed;
  FD_ZERO(&watched);
  FD_ZERO(&failed);
  for (std::size_t i = 0; i < count; ++i) {
    FD_SET(ToSocket(handles[i]), &watched);
    if (direction == WaitFor::kWrite) FD_SET(ToSocket(handles[i]), &failed);
  }
  const bool reading = direction == WaitFor::kRead;
  const int result = ::select(0, reading ? &watched : nullptr, reading ? nullptr : &watched,
                              reading ? nullptr : &failed, timeout);
  if (result == SOCKET_ERROR) return ::WSAGetLastError();
  if (each != nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      each[i] = result > 0 && (FD_ISSET(ToSocket(handles[i]), &watched) ||
                               FD_ISSET(ToSocket(handles[i]), &failed));
    }
  }
  for (std::size_t i = 0; i < count && result > 0; ++i) {
    if (FD_ISSET(ToSocket(handles[i]), &watched) || FD_ISSET(ToSocket(handles[i]), &failed)) {
      *ready = i;
      return 0;
    }
  }
  return WSAEWOULDBLOCK;
}

// One end of the socket `handle`, as `get` (getsockname or getpeername)
// gives it.
int EndName(decltype(&::getsockname) get, Handle handle, Endpoint* endpoint, Family* family) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (get(ToSocket(handle), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return ::WSAGetLastError();
  }
  return EndpointOf(address, endpoint, family) ? 0 : ozm_net::kNotInternet;
}

}  // namespace

int Open(Family family, Handle* handle) {
  if (const int started = StartWinsock()) return started;
  // Overlapped I/O is left on, as for sockets made with socket().
  const SOCKET made =
      ::WSASocketW(family == Family::kIPv4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr,
                   0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (made == INVALID_SOCKET) return ::WSAGetLastError();
  if (!FitsLayerHandle(made)) {
    ::closesocket(made);
    return WSAEMFILE;
  }
  if (const int error = MakeNonBlocking(made)) {
    ::closesocket(made);
    return error;
  }
  *handle = static_cast<Handle>(made);
  return 0;
}

int SetNonBlocking(Handle handle) {
  return MakeNonBlocking(ToSocket(handle));
}

int SetListenAddressUse(Handle handle) {
  // Exclusive use: without it a second socket could bind a port that another
  // one listens on (with SO_REUSEADDR, Windows even lets it take the port
  // over), and a port scan would take a busy port for a free one.
  BOOL exclusive = TRUE;
  return Result(::setsockopt(ToSocket(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                             reinterpret_cast<const char*>(&exclusive), sizeof exclusive));
}

int SetNoDelay(Handle handle) {
  BOOL on = TRUE;
  return Result(::setsockopt(ToSocket(handle), IPPROTO_TCP, TCP_NODELAY,
                             reinterpret_cast<const char*>(&on), sizeof on));
}

int Bind(Handle handle, const Endpoint& local) {
  sockaddr_storage address;
  const int length = ToAddress(local, &address);
  return Result(::bind(ToSocket(handle), reinterpret_cast<const sockaddr*>(&address), length));
}

int Listen(Handle handle, int backlog) {
  return Result(::listen(ToSocket(handle), backlog));
}

int Accept(Handle listener, Handle* accepted) {
  const SOCKET handle = ::accept(ToSocket(listener), nullptr, nullptr);
  if (handle == INVALID_SOCKET) return ::WSAGetLastError();
  if (!FitsLayerHandle(handle)) {
    ::closesocket(handle);
    return WSAEMFILE;
  }
  // Sockets from accept inherit the listener's flags, but a child process
  // must never get one: a failure cannot be helped here.
  (void)::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  if (const int error = MakeNonBlocking(handle)) {
    ::closesocket(handle);
    return error;
  }
  *accepted = static_cast<Handle>(handle);
  return 0;
}

int Connect(Handle handle, const Endpoint& remote) {
  sockaddr_storage address;
  const int length = ToAddress(remote, &address);
  return Result(::connect(ToSocket(handle), reinterpret_cast<const sockaddr*>(&address), length));
}

// The outcome of a connect that went on, once its socket is writable (or in
// the exception set).
int FinishConnect(Handle handle) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(ToSocket(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0) {
    return ::WSAGetLastError();
  }
  return error;
}

int Send(Handle handle, const char* data, std::size_t size, std::size_t* sent) {
  const int piece = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  const int n = ::send(ToSocket(handle), data, piece, 0);
  if (n == SOCKET_ERROR) return ::WSAGetLastError();
  *sent = static_cast<std::size_t>(n);
  return 0;
}

int ReceiveNow(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
  const int piece = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  const int n = ::recv(ToSocket(handle), buffer, piece, 0);
  if (n == SOCKET_ERROR) return ::WSAGetLastError();
  *got = static_cast<std::size_t>(n);
  return 0;
}

std::size_t DescriptorLimit() {
  return 0;  // sockets are bounded by memory alone
}

unsigned CpuCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

static_assert(ozm_net::kMostWaitHandles <= FD_SETSIZE,
              "a select set holds every handle waited for");

int WaitAny(const Handle* handles, std::size_t count, WakeHandle wake, WaitFor direction,
            std::int32_t waitMs, std::size_t* ready, bool* each) {
  if (count == 0 || count > FD_SETSIZE) return WSAEINVAL;
  if (wake == kNoWake) {
    timeval timeout{};
    timeout.tv_sec = waitMs / 1000;
    timeout.tv_usec = (waitMs % 1000) * 1000;
    return Select(handles, count, direction, waitMs < 0 ? nullptr : &timeout, ready, each);
  }
  // The sockets' network events onto one event, then a zero-time select, so
  // that a state already there (which the events may not tell again) is
  // never missed, then the wait for either event.
  const WSAEVENT network = ::WSACreateEvent();
  if (network == WSA_INVALID_EVENT) return ::WSAGetLastError();
  const long events = direction == WaitFor::kRead ? FD_READ | FD_ACCEPT | FD_CLOSE
                                                  : FD_WRITE | FD_CONNECT | FD_CLOSE;
  int result = 0;
  std::size_t associated = 0;
  for (; associated < count && result == 0; ++associated) {
    result = Result(::WSAEventSelect(ToSocket(handles[associated]), network, events));
  }
  timeval none{};
  if (result == 0) result = Select(handles, count, direction, &none, ready, each);
  if (result == WSAEWOULDBLOCK) {
    const HANDLE both[2] = {network, ToEvent(wake)};
    const DWORD outcome = ::WaitForMultipleObjects(
        2, both, FALSE, waitMs < 0 ? INFINITE : static_cast<DWORD>(waitMs));
    if (outcome == WAIT_OBJECT_0 + 1) {
      *ready = count;
      if (each != nullptr) std::fill(each, each + count, false);
      result = 0;
    } else if (outcome == WAIT_OBJECT_0) {
      result = Select(handles, count, direction, &none, ready, each);  // which ones
    } else if (outcome == WAIT_FAILED) {
      result = static_cast<int>(::GetLastError());
    }
  }
  // The association is removed (the sockets stay non-blocking).
  for (std::size_t i = 0; i < associated; ++i) {
    (void)::WSAEventSelect(ToSocket(handles[i]), nullptr, 0);
  }
  ::WSACloseEvent(network);
  return result;
}

int MakeWake(WakeHandle* wakeRead, WakeHandle* wakeWrite) {
  // Manual reset: a signal stays until it is taken back.
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return static_cast<int>(::GetLastError());
  *wakeRead = *wakeWrite = static_cast<WakeHandle>(reinterpret_cast<std::intptr_t>(event));
  return 0;
}

void SignalWake(WakeHandle wakeWrite) {
  ::SetEvent(ToEvent(wakeWrite));
}

void ClearWake(WakeHandle wakeRead) {
  ::ResetEvent(ToEvent(wakeRead));
}

void CloseWake(WakeHandle wakeRead, WakeHandle /*wakeWrite*/) {
  ::CloseHandle(ToEvent(wakeRead));  // one event: both ends
}

void Close(Handle handle) {
  ::closesocket(ToSocket(handle));
}

int LocalName(Handle handle, Endpoint* endpoint, Family* family) {
  return EndName(::getsockname, handle, endpoint, family);
}

int PeerName(Handle handle, Endpoint* endpoint, Family* family) {
  return EndName(::getpeername, handle, endpoint, family);
}

int ResolveName(const char* hostName, const void** found) {
  if (const int started = StartWinsock()) return started;
  return AskResolver(hostName, found);
}

int FindOwners(const Endpoint& /*local*/, const Endpoint& /*peer*/, ozm_net::OwnerSearch* search) {
  const DWORD saved = ::GetLastError();
  std::vector<ozm_net::OwnerRow> rows;
  const int result = ozm_win::ReadTcpTables(&rows);
  if (result == 0) {
    for (const ozm_net::OwnerRow& row : rows) {
      search->Note(row);
      if (search->Done()) break;
    }
  }
  ::SetLastError(saved);
  return result;
}

// Whether the process `processId` runs as the user this process runs as:
// the users of the two access tokens are compared. False when it cannot be
// told (no such process, or no right to look at it).
bool IsThisUser(std::uint64_t processId) {
  if (processId == ::GetCurrentProcessId()) return true;
  if (processId > 0xFFFFFFFFu) return false;
  auto tokenUser = [](HANDLE process, std::vector<unsigned char>* user) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user->resize(size);
    const bool read =
        size > 0 && ::GetTokenInformation(token, TokenUser, user->data(), size, &size) != 0;
    ::CloseHandle(token);
    return read;
  };
  const HANDLE other =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
  if (other == nullptr) return false;
  std::vector<unsigned char> theirs;
  std::vector<unsigned char> ours;
  const bool read = tokenUser(other, &theirs) && tokenUser(::GetCurrentProcess(), &ours);
  ::CloseHandle(other);
  return read && ::EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid,
                            reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid) != 0;
}

ErrorKind KindOf(int error) {
  switch (error) {
    case WSAEINTR:
      return ErrorKind::kInterrupted;
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
      return ErrorKind::kWouldBlock;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return ErrorKind::kPeerGaveUp;
    case WSAEMFILE:
    case WSAENOBUFS:  // what accept gives when the system has no socket left
      return ErrorKind::kOutOfHandles;
    default:
      return ErrorKind::kOther;
  }
}

int LastError() {
  return ::WSAGetLastError();
}

void SetLastError(int error) {
  ::WSASetLastError(error);
}

// The system's text, as FormatMessageA gives it to the module.
bool ErrorText(int error, std::string* text) {
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  if (buffer == nullptr) return false;
  text->assign(buffer, length);
  ::LocalFree(buffer);
  return length > 0;
}

const int kNoMemory = WSA_NOT_ENOUGH_MEMORY;
const int kTooManyHandles = WSAEMFILE;

}  // namespace backend
}  // namespace ozm_net
