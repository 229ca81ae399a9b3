//===-- OZMWindows.h - The Windows API for the layer's Windows sources -*- C++ -*-===//
///
/// \file
/// Windows Sockets 2 and the Windows API, for the sources of the platform
/// library's Windows backend. Private to the platform library: no installed
/// header includes it.
///
/// The build sets, for every unit and before any header: Windows 10 as the
/// oldest target (_WIN32_WINNT 0x0A00; the headers declare inet_ntop only
/// from 0x0600 on), the lean Windows API (WIN32_LEAN_AND_MEAN, NOUSER and
/// NOGDI: the window interface's macros such as GetClassName would rename
/// the layer's own functions) and no min/max macros (NOMINMAX). This header
/// checks that they are set.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_WINDOWS_H
#define OZM_WINDOWS_H

#if !defined(_WIN32)
#error "OZMWindows.h is for Windows"
#endif
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0A00 || !defined(WIN32_LEAN_AND_MEAN) || \
    !defined(NOMINMAX) || !defined(NOUSER) || !defined(NOGDI)
#error \
    "build with _WIN32_WINNT=0x0A00, WIN32_LEAN_AND_MEAN, NOMINMAX, NOUSER, NOGDI (see CMakeLists.txt)"
#endif

// Windows Sockets 2; the lean <windows.h> brings no version 1 of its own.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#endif  // OZM_WINDOWS_H
