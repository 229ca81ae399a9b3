//===-- OZMSocketCalls.h - The system socket calls a module makes -*- C++ -*-===//
///
/// \file
/// The few system socket calls that code above the socket layer makes itself,
/// under their Windows Sockets names: `select` with the FD_ISSET test,
/// `ioctlsocket` with FIONREAD, `inet_ntop`, `ntohs`, `WSAGetLastError`, and
/// `FormatMessageA` with `LocalFree` for the text of an error. On Windows
/// they are the system's own; on POSIX systems this header maps them onto
/// their POSIX equivalents, so the calling code is the same on both.
///
/// The last socket error: every failing operation of OZMSockets and
/// OZMSocketConnector stores its system error for the calling thread, where
/// WSAGetLastError finds it; WSASetLastError replaces it (0: none). A
/// successful operation leaves it as it was. On Windows it is the thread's
/// last system error, which other system calls of the thread change too.
///
/// This header includes system headers; it is meant for the module's sources,
/// not for public headers.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_CALLS_H
#define OZM_SOCKET_CALLS_H

#include "OZMTypes.h"

#if defined(_WIN32)
#include "OZMSocketCallsWin.h"
#else

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include <cstdarg>
#include <cstdint>

/// The system's socket handle type.
typedef int SOCKET;
typedef std::uint32_t DWORD;
typedef char* LPSTR;
typedef unsigned long u_long;

/// Like the Windows call: `*argp` receives the value (FIONREAD: the bytes
/// waiting). 0 on success, -1 on failure.
inline int ioctlsocket(SOCKET s, long command, u_long* argp) {
  int value = 0;
  int result = ::ioctl(s, static_cast<unsigned long>(command), &value);
  if (argp != nullptr) *argp = static_cast<u_long>(value);
  return result;
}

/// The calling thread's last socket error (0: none).
OZM_PLATFORM_API int WSAGetLastError();
/// Replaces the calling thread's last socket error.
OZM_PLATFORM_API void WSASetLastError(int error);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(primary, sub) ((static_cast<DWORD>(sub) << 10) | static_cast<DWORD>(primary))

/// Like the Windows call, for FORMAT_MESSAGE_FROM_SYSTEM: the text of the
/// error `messageId` (a system error number or an OZMSOCK_E_* code). With
/// FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a `char**` that
/// receives a new buffer, freed with LocalFree; otherwise the text goes into
/// `buffer` of `size` bytes. Gives the number of characters stored, without
/// the terminating zero; 0 on failure (no such error, a source other than
/// the system, no buffer).
OZM_PLATFORM_API DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId,
                                      DWORD languageId, LPSTR buffer, DWORD size,
                                      va_list* arguments);
/// Frees a buffer that FormatMessageA allocated; gives null.
OZM_PLATFORM_API void* LocalFree(void* memory);

#endif  // _WIN32

/// Whether `handle` may go into an fd_set: on POSIX systems only descriptors
/// below FD_SETSIZE fit, and FD_SET with a larger one would write past the
/// set. Always true for a valid handle on Windows, where a set is a list.
inline bool OZMSocketFitsSelectSet(SOCKET handle) {
#if defined(_WIN32)
  return handle != INVALID_SOCKET;
#else
  return handle >= 0 && handle < FD_SETSIZE;
#endif
}

#endif  // OZM_SOCKET_CALLS_H
