//===-- OZMSocketBackend.cpp - The system's table of calls ----------------===//
//
// The system's table, made once from the backend's functions.
//
//===----------------------------------------------------------------------===//
#include "OZMSocketBackend.h"

namespace ozm_net {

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

}  // namespace ozm_net
