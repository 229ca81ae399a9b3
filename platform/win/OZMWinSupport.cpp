//===-- OZMWinSupport.cpp - Shared helpers of the Windows backend ---------===//
#include "OZMWinSupport.h"

#include <climits>

namespace ozm_win {

// KeepLastErrorOnSuccess compares this count at its start and end, so it is per thread: another
// thread's failure must not look like this one's.
thread_local unsigned t_errorsStored = 0;

std::wstring Widen(const std::string& text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::wstring();
  const int size = static_cast<int>(text.size());
  // Measures only; the second call converts. With an explicit size no terminator is counted and
  // embedded NULs survive: the two bytes of U+00E9 give length 1.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
  return wide;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  if (length == 0 || length > static_cast<std::size_t>(INT_MAX)) return std::string();
  const int size = static_cast<int>(length);
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, size, &narrow[0], bytes, nullptr, nullptr);
  return narrow;
}

bool StartWinsock() {
  // Once per process, on first use: WSAStartup may load other libraries, so it
  // must not run while this library is being loaded.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  // WSAStartup returns its error instead of setting it, and the static runs it once, so each later
  // call sets the same stored code again.
  if (started != 0) WSASetLastError(started);
  return started == 0;
}

SOCKET NewTcpSocket(int family) {
  // Failures here are not counted in t_errorsStored; under a KeepLastErrorOnSuccess the caller
  // must pass them through StoreWsaError, or the earlier error is restored.
  if (!StartWinsock()) return INVALID_SOCKET;
  const SOCKET handle = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) return INVALID_SOCKET;
  if (!FitsLayerHandle(handle)) {
    ::closesocket(handle);
    // Set after closesocket, which may itself change the last error.
    WSASetLastError(WSAEMFILE);
    return INVALID_SOCKET;
  }
  return handle;
}

}  // namespace ozm_win
