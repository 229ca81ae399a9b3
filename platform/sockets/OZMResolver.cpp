//===-- OZMResolver.cpp - The addresses a host name resolves to -----------===//
#include "OZMResolver.h"

#include "OZMSocketSystem.h"

// Walks the backend's result list, filling the caller's two parallel arrays, which must each hold
// `capacity` elements.
int ozm_net::Resolve(const char* hostName, Endpoint* addresses, Family* families,
                     std::size_t capacity, std::size_t* count) {
  const SocketCalls& calls = Calls();
  *count = 0;
  const void* found = nullptr;
  if (const int error = calls.resolveName(hostName, &found)) return error;
  for (const void* entry = found; entry != nullptr && *count < capacity;
       entry = calls.nextResolved(entry)) {
    // A failed conversion leaves the count alone, so the next entry reuses this slot.
    if (calls.resolvedAddress(entry, &addresses[*count], &families[*count]) == 0) ++*count;
  }
  // Freed from its head, even when `capacity` ended the walk early.
  if (found != nullptr) calls.freeResolved(found);
  return 0;
}
