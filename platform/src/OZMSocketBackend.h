//===-- OZMSocketBackend.h - What each socket backend provides -*- C++ -*-===//
///
/// \file
/// The system calls under the portable part of OZMSockets (OZMSockets.cpp:
/// the read-ahead buffer and the check of an accepted stream's start). Each
/// backend (posix/, win/) defines them. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_BACKEND_H
#define OZM_SOCKET_BACKEND_H

#include <cstddef>
#include <cstdint>

namespace ozm_platform {

/// Records `error` as the calling thread's last socket error and gives it.
int StoreSocketError(int error);

/// The system's error number for "no memory left".
extern const int kSocketNoMemory;

/// Receives at most `size` bytes from the open socket `handle` into `into`,
/// waiting at most `waitSeconds` (no limit for 0 or less) for the first.
/// `*waitSet` is the backend's record of the wait set on the socket (-1:
/// none yet), which it may keep there and change. Gives 0 with the number of
/// bytes in `*got` (0 when the peer has closed); OZMSOCK_RECEIVE_AGAIN when
/// the wait ran out, or a signal came, with no byte; otherwise the system
/// error, stored as the last socket error.
int ReceiveSome(std::int32_t handle, char* into, std::size_t size, std::int32_t waitSeconds,
                std::int32_t* waitSet, std::size_t* got);

}  // namespace ozm_platform

#endif  // OZM_SOCKET_BACKEND_H
