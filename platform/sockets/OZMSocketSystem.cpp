//===-- OZMSocketSystem.cpp - The table of system calls -------------------===//
//
// The system's table, made once from the backend's functions, and the table
// in use, which a test program may replace.
//
//===----------------------------------------------------------------------===//
#include "OZMSocketSystem.h"

#include <atomic>

#include "OZMSocketBackend.h"

namespace ozm_net {
namespace {

std::atomic<const SocketCalls*> g_replacement{nullptr};

}  // namespace

const SocketCalls& SystemCalls() {
  static const SocketCalls calls = [] {
    SocketCalls table{};
#define OZM_SOCKET_CALL(result, member, Function, parameters, arguments) \
  table.member = backend::Function;
#define OZM_SOCKET_SERVICE OZM_SOCKET_CALL
#include "OZMSocketCalls.def"
    table.steadyNowNs = SteadyNowNs;
    table.noMemory = backend::kNoMemory;
    table.tooManyHandles = backend::kTooManyHandles;
    return table;
  }();
  return calls;
}

const SocketCalls& Calls() {
  const SocketCalls* replacement = g_replacement.load(std::memory_order_acquire);
  return replacement != nullptr ? *replacement : SystemCalls();
}

void ReplaceCalls(const SocketCalls* calls) {
  g_replacement.store(calls, std::memory_order_release);
}

}  // namespace ozm_net
