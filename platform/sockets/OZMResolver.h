//===-- OZMResolver.h - The addresses a host name resolves to -*- C++ -*-===//
///
/// \file
/// The resolver's loop, written once over the steps each system's backend
/// gives (resolveName, nextResolved, resolvedAddress, freeResolved).
/// Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_RESOLVER_H
#define OZM_RESOLVER_H

#include <cstddef>

#include "OZMEndpoint.h"

namespace ozm_net {

/// The first (at most `capacity`) IPv4 and IPv6 addresses `hostName`
/// resolves to for TCP, in the resolver's order, and their number in
/// `*count`: 0, or the resolver's error number (with `*count` 0). Entries of
/// other families are passed over. Stores no error.
int Resolve(const char* hostName, Endpoint* addresses, Family* families, std::size_t capacity,
            std::size_t* count);

}  // namespace ozm_net

#endif  // OZM_RESOLVER_H
