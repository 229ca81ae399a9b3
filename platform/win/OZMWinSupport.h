//===-- OZMWinSupport.h - Shared helpers of the Windows backend -*- C++ -*-===//
///
/// \file
/// Text conversion between the layer's UTF-8 and the UTF-16 of the Windows
/// API, the one start of Windows Sockets, and recording the last socket
/// error. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_WIN_SUPPORT_H
#define OZM_WIN_SUPPORT_H

#include <cstdint>
#include <string>

#include "OZMSocketCalls.h"

namespace ozm_win {

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(const std::string& text);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(const wchar_t* text, std::size_t length);
inline std::string Narrow(const std::wstring& text) {
  return Narrow(text.data(), text.size());
}

/// Starts Windows Sockets 2 for the process, the first time only. Every
/// operation that makes a socket calls it first; the module never does. The
/// layer never calls WSACleanup: the sockets live until the process ends, and
/// a library must not call it while being unloaded. False when the start
/// failed (the error is then the last socket error).
bool StartWinsock();

/// How many errors the calling thread's layer operations have stored.
extern thread_local unsigned t_errorsStored;

/// Records `error` as the calling thread's last socket error and gives it.
inline int StoreSocketError(int error) {
  WSASetLastError(error);
  ++t_errorsStored;
  return error;
}

/// Gives the last socket error as it is (for the result of a failed call).
inline int StoreWsaError() {
  return StoreSocketError(WSAGetLastError());
}

/// Keeps the calling thread's last socket error as it was before an
/// operation that stores none: the system calls of a successful operation
/// may clear or change it on Windows, and the layer's contract is that only
/// failures change it. One at the start of every public socket operation.
class KeepLastErrorOnSuccess {
 public:
  KeepLastErrorOnSuccess() : _saved(WSAGetLastError()), _stored(t_errorsStored) {}
  ~KeepLastErrorOnSuccess() {
    if (t_errorsStored == _stored) WSASetLastError(_saved);
  }
  KeepLastErrorOnSuccess(const KeepLastErrorOnSuccess&) = delete;
  KeepLastErrorOnSuccess& operator=(const KeepLastErrorOnSuccess&) = delete;

 private:
  int _saved;
  unsigned _stored;
};

/// Closes `handle` and keeps the last socket error as it was.
inline void CloseKeepingError(SOCKET handle) {
  const int saved = WSAGetLastError();
  ::closesocket(handle);
  WSASetLastError(saved);
}

/// The layer keeps socket handles in 32 bits (kernel handles always fit, and
/// -1 means "none"); a handle that would not is refused.
inline bool FitsLayerHandle(SOCKET handle) {
  return handle != INVALID_SOCKET && handle <= static_cast<SOCKET>(INT32_MAX);
}
inline SOCKET ToSocket(std::int32_t handle) {
  return handle < 0 ? INVALID_SOCKET : static_cast<SOCKET>(handle);
}

/// A new TCP socket of `family` that no child process inherits; overlapped
/// I/O is left on, as for sockets made with socket(). INVALID_SOCKET with the
/// last socket error set on failure.
SOCKET NewTcpSocket(int family);

/// Makes sure no child process inherits `handle` (sockets handed out by
/// accept). A failure is ignored: it cannot be helped here.
inline void MakeNotInheritable(SOCKET handle) {
  (void)::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

/// Turns off Nagle's algorithm: requests and replies are small and must not
/// wait for an acknowledgement. A failure only costs latency.
inline void SetNoDelay(SOCKET handle) {
  BOOL on = TRUE;
  (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on);
}

/// The peer address of `handle` in `peer`; false (last socket error set)
/// when there is none.
inline bool ReadPeer(SOCKET handle, sockaddr_storage& peer) {
  int length = sizeof peer;
  return ::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

}  // namespace ozm_win

#endif  // OZM_WIN_SUPPORT_H
