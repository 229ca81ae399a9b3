//===-- OZMSocketSystem.cpp - The table of calls in use -------------------===//
//
// The table in use: the system's (OZMSocketBackend.cpp), unless a test
// program has put one of its own in front.
//
//===----------------------------------------------------------------------===//
#include "OZMSocketSystem.h"

#include <atomic>

namespace ozm_net {
namespace {

std::atomic<const SocketCalls*> g_replacement{nullptr};

}  // namespace

const SocketCalls& Calls() {
  const SocketCalls* replacement = g_replacement.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : SystemCalls();
}

void ReplaceCalls(const SocketCalls* calls) {
  g_replacement.store(calls, std::memory_order_release);
}

}  // namespace ozm_net
