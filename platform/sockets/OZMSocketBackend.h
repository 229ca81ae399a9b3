//===-- OZMSocketBackend.h - The calls each system's backend defines -*- C++ -*-===//
///
/// \file
/// The functions that posix/OZMSocketSystemPosix.cpp and
/// win/OZMSocketSystemWin.cpp define, one for each call of
/// ozm_net::SocketCalls (OZMSocketSystem.h says what each does), and the
/// system's error numbers that the portable code needs. The portable code
/// makes the system's table of them once (OZMSocketErrors.cpp). Private to the
/// platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_BACKEND_H
#define OZM_SOCKET_BACKEND_H

#include "OZMSocketSystem.h"

namespace ozm_net {
namespace backend {

int Open(Family family, Handle* handle);
int SetListenAddressUse(Handle handle);
int SetNoDelay(Handle handle);
int Bind(Handle handle, const Endpoint& local);
int Listen(Handle handle, int backlog);
int Accept(Handle listener, Handle* accepted);
int Connect(Handle handle, const Endpoint& remote);
int FinishConnect(Handle handle);
int Send(Handle handle, const char* data, std::size_t size, std::size_t* sent);
int WaitForBytes(Handle handle, std::int32_t waitSeconds, std::int32_t* waitState);
int Receive(Handle handle, char* buffer, std::size_t size, std::size_t* got);
int ReceiveNow(Handle handle, char* buffer, std::size_t size, std::size_t* got);
int WaitAny(const Handle* handles, std::size_t count, std::int32_t waitMs, std::size_t* ready);
void Close(Handle handle);
int LocalName(Handle handle, Endpoint* endpoint, Family* family);
int PeerName(Handle handle, Endpoint* endpoint, Family* family);
int Resolve(const char* hostName, Endpoint* addresses, Family* families, std::size_t capacity,
            std::size_t* count);
int FindOwners(const Endpoint& local, const Endpoint& peer, OwnerSearch* search);
bool IsThisUser(std::uint64_t id);
ErrorKind KindOf(int error);
unsigned CpuCount();
int LastError();
void SetLastError(int error);
bool ErrorText(int error, std::string* text);

/// The system's numbers for "no memory" and "too many descriptors".
extern const int kNoMemory;
extern const int kTooManyHandles;

}  // namespace backend
}  // namespace ozm_net

#endif  // OZM_SOCKET_BACKEND_H
