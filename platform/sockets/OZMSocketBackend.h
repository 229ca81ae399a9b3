//===-- OZMSocketBackend.h - The calls each system's backend defines -*- C++ -*-===//
///
/// \file
/// The functions that each system's backend defines, one for each call of
/// OZMSocketCalls.def (posix/OZMSocketSystemPosix.cpp or
/// win/OZMSocketSystemWin.cpp, and OZMBsdSockets.cpp for the steps both
/// socket APIs share), and the system's error numbers that the portable code
/// needs. OZMSocketBackend.cpp makes the system's table of them once.
/// Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_BACKEND_H
#define OZM_SOCKET_BACKEND_H

#include "OZMSocketSystem.h"

namespace ozm_net {
namespace backend {

#define OZM_SOCKET_CALL(result, member, Function, parameters, arguments) result Function parameters;
#define OZM_SOCKET_SERVICE OZM_SOCKET_CALL
#include "OZMSocketCalls.def"

/// The system's numbers for "no memory" and "too many descriptors".
extern const int kNoMemory;
extern const int kTooManyHandles;

}  // namespace backend
}  // namespace ozm_net

#endif  // OZM_SOCKET_BACKEND_H
