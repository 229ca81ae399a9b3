//===-- OZMSocketCallsWin.h - The system socket calls on Windows -*- C++ -*-===//
///
/// \file
/// On Windows the calls OZMSocketCalls.h lists are the system's own: this
/// header includes Windows Sockets 2 and the Windows API. Only
/// OZMSocketCalls.h includes it, and only sources include that; public
/// headers stay free of <windows.h>.
///
/// The build sets, for every unit and before any header: Windows 10 as the
/// oldest target (_WIN32_WINNT 0x0A00; the headers declare inet_ntop only
/// from 0x0600 on), the lean Windows API (WIN32_LEAN_AND_MEAN, NOUSER and
/// NOGDI: the window interface's macros such as GetClassName would rename
/// the layer's own functions) and no min/max macros (NOMINMAX). This header
/// checks that they are set.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_CALLS_WIN_H
#define OZM_SOCKET_CALLS_WIN_H

#if !defined(_WIN32)
#error "OZMSocketCallsWin.h is for Windows; include OZMSocketCalls.h"
#endif
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0A00 || !defined(WIN32_LEAN_AND_MEAN) || \
    !defined(NOMINMAX) || !defined(NOUSER) || !defined(NOGDI)
#error \
    "build with _WIN32_WINNT=0x0A00, WIN32_LEAN_AND_MEAN, NOMINMAX, NOUSER, NOGDI (see CMakeLists.txt)"
#endif

// Windows Sockets 2 before <windows.h>, which would otherwise bring version 1.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#endif  // OZM_SOCKET_CALLS_WIN_H
