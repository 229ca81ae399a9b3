//===-- OZMBsdSockets.h - What both systems' socket APIs share -*- C++ -*-===//
///
/// \file
/// The steps that the BSD socket API of POSIX systems and Windows Sockets
/// take alike, for both backends: an endpoint as a socket address and back,
/// and the resolver's list (OZMBsdSockets.cpp, compiled for both systems,
/// defines the backend's resolver steps over it as well). Private to the
/// platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_BSD_SOCKETS_H
#define OZM_BSD_SOCKETS_H

#include "OZMEndpoint.h"

struct sockaddr_storage;

namespace ozm_net {

/// `endpoint` as the system's IPv4 or IPv6 socket address in `*address`;
/// gives the length of the address.
int ToAddress(const Endpoint& endpoint, sockaddr_storage* address);

/// The endpoint of an IPv4 or IPv6 socket address, and its family (when
/// `family` is given); false for other families.
bool EndpointOf(const sockaddr_storage& address, Endpoint* endpoint, Family* family = nullptr);

/// Asks the system's resolver for the TCP addresses of `hostName`, of any
/// family: the resolver's own result (0, or its EAI_* code; on Windows a
/// Windows Sockets code), with `*found` the first entry of its list on 0.
int AskResolver(const char* hostName, const void** found);

}  // namespace ozm_net

#endif  // OZM_BSD_SOCKETS_H
