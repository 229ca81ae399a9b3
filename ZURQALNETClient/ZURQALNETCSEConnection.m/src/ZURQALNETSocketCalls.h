//===-- ZURQALNETSocketCalls.h - The system socket calls the module makes -*- C++ -*-===//
///
/// \file
/// The few system socket calls that the module makes itself, under their
/// Windows Sockets names: `select` with the FD_ISSET test, `ioctlsocket`
/// with FIONREAD, `inet_ntop`, `ntohs`, `WSAGetLastError`, and
/// `FormatMessageA` with `LocalFree` for the text of an error. On Windows
/// they are the system's own; on POSIX systems this header maps them onto
/// the POSIX calls and the socket layer's last error and error texts
/// (OZMSockets.h), so the calling code is the same on both. Everything here
/// is inline and stays inside the module: it exports none of these names.
///
/// Private to the module.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_SOCKET_CALLS_H
#define ZURQALNET_SOCKET_CALLS_H

#include "OZMSockets.h"

#if defined(_WIN32)

#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0A00 || !defined(WIN32_LEAN_AND_MEAN) || \
    !defined(NOMINMAX) || !defined(NOUSER) || !defined(NOGDI)
#error \
    "build with _WIN32_WINNT=0x0A00, WIN32_LEAN_AND_MEAN, NOMINMAX, NOUSER, NOGDI (see CMakeLists.txt)"
#endif
// Windows Sockets 2; the lean <windows.h> brings no version 1 of its own.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#else

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
inline int WSAGetLastError() {
  return OZMGetLastSocketError();
}
/// Replaces the calling thread's last socket error.
inline void WSASetLastError(int error) {
  OZMSetLastSocketError(error);
}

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
inline DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD /*languageId*/,
                            LPSTR buffer, DWORD size, va_list* /*arguments*/) {
  const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  if (buffer == nullptr) return 0;
  if (allocate) {
    // `buffer` is really a char**: clear it so that a failure leaves null.
    char* none = nullptr;
    std::memcpy(buffer, &none, sizeof none);
  }
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || source != nullptr || messageId == 0) return 0;

  // Negative codes arrive as their two's-complement DWORD.
  const int code = static_cast<int>(static_cast<std::int32_t>(messageId));
  if (!allocate) {
    return size == 0 ? 0 : static_cast<DWORD>(OZMDescribeSocketError(code, buffer, size));
  }
  char text[512];
  const std::size_t length = OZMDescribeSocketError(code, text, sizeof text);
  if (length == 0) return 0;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return 0;
  std::memcpy(copy, text, length + 1);
  std::memcpy(buffer, &copy, sizeof copy);
  return static_cast<DWORD>(length);
}

/// Frees a buffer that FormatMessageA allocated; gives null.
inline void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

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

// The module hands OZMSockAddrIn's fields to the system's calls (inet_ntop,
// ntohs) as those of a sockaddr_in.
static_assert(sizeof(OZMSockAddrIn) == sizeof(sockaddr_in), "OZMSockAddrIn must match sockaddr_in");
static_assert(offsetof(OZMSockAddrIn, sin_family) == offsetof(sockaddr_in, sin_family),
              "sin_family must be where sockaddr_in has it");
static_assert(offsetof(OZMSockAddrIn, sin_port) == offsetof(sockaddr_in, sin_port),
              "sin_port must be where sockaddr_in has it");
static_assert(offsetof(OZMSockAddrIn, sin_addr) == offsetof(sockaddr_in, sin_addr),
              "sin_addr must be where sockaddr_in has it");

#endif  // ZURQALNET_SOCKET_CALLS_H
