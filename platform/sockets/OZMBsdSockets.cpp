//===-- OZMBsdSockets.cpp - What both systems' socket APIs share ----------===//
//
// The address conversions and the resolver's steps, written once over the
// socket API that both systems offer alike; compiled for both.
//
//===----------------------------------------------------------------------===//
#include "OZMBsdSockets.h"

#if defined(_WIN32)
#include "OZMWindows.h"
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "OZMSocketBackend.h"

namespace ozm_net {

// The storage is zeroed first, so fields not set here, such as the IPv6 scope id, stay 0. The
// returned length is that of the family's own structure, not of the whole storage.
int ToAddress(const Endpoint& endpoint, sockaddr_storage* address) {
  *address = sockaddr_storage{};
  if (IsIPv4(endpoint)) {
    auto& address4 = reinterpret_cast<sockaddr_in&>(*address);
    address4.sin_family = AF_INET;
    address4.sin_port = htons(endpoint.port);
    std::memcpy(&address4.sin_addr, &endpoint.address[12], 4);
    return static_cast<int>(sizeof address4);
  }
  auto& address6 = reinterpret_cast<sockaddr_in6&>(*address);
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(endpoint.port);
  std::memcpy(&address6.sin6_addr, endpoint.address, 16);
  return static_cast<int>(sizeof address6);
}

// For another family it leaves `*endpoint` all zero and `*family` untouched.
bool EndpointOf(const sockaddr_storage& address, Endpoint* endpoint, Family* family) {
  *endpoint = Endpoint{};
  if (address.ss_family == AF_INET) {
    const auto& address4 = reinterpret_cast<const sockaddr_in&>(address);
    endpoint->address[10] = 0xFF;
    endpoint->address[11] = 0xFF;
    std::memcpy(&endpoint->address[12], &address4.sin_addr, 4);
    endpoint->port = ntohs(address4.sin_port);
    if (family != nullptr) *family = Family::kIPv4;
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& address6 = reinterpret_cast<const sockaddr_in6&>(address);
    // An IPv4-mapped address from an IPv6 socket gives the same bytes as the IPv4 branch, so only
    // `*family` tells the two apart.
    std::memcpy(endpoint->address, &address6.sin6_addr, 16);
    endpoint->port = ntohs(address6.sin6_port);
    if (family != nullptr) *family = Family::kIPv6;
    return true;
  }
  return false;
}

int AskResolver(const char* hostName, const void** found) {
  addrinfo hints{};
  // Fixing type and protocol keeps the resolver from listing an address once per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  // Without a service name, the entries carry port 0.
  const int result = ::getaddrinfo(hostName, nullptr, &hints, &list);
  // On failure `*found` is not written; on success the list stays allocated until FreeResolved.
  if (result == 0) *found = list;
  return result;
}

namespace backend {

const void* NextResolved(const void* entry) {
  return static_cast<const addrinfo*>(entry)->ai_next;
}

int ResolvedAddress(const void* entry, Endpoint* endpoint, Family* family) {
  const auto* info = static_cast<const addrinfo*>(entry);
  sockaddr_storage address{};
  // Checked before the copy, which would otherwise overrun the local storage.
  if (info->ai_addrlen > sizeof address) return kNotInternet;
  std::memcpy(&address, info->ai_addr, info->ai_addrlen);
  return EndpointOf(address, endpoint, family) ? 0 : kNotInternet;
}

// Takes the head of the list, as AskResolver gave it, and frees every entry with it.
void FreeResolved(const void* found) {
  ::freeaddrinfo(static_cast<addrinfo*>(const_cast<void*>(found)));
}

}  // namespace backend
}  // namespace ozm_net
