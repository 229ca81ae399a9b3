//===-- OZMSocketErrors.cpp - The last socket error and its text ----------===//
//
// The calling thread's last socket error, which every failing operation of
// the socket layer stores and every successful one leaves as it was, and the
// texts of the layer's own codes.
//
//===----------------------------------------------------------------------===//
#include "OZMSocketErrors.h"

#include <cstring>
#include <string>

#include "OZMSocketResults.h"
#include "OZMSocketSystem.h"

namespace ozm_net {
namespace {

// How many errors the calling thread's layer operations have stored.
thread_local unsigned t_errorsStored = 0;

// The text of one of the layer's own negative codes; null for an unknown one.
const char* LayerErrorText(int code) {
  switch (code) {
    case OZMSOCK_E_PEER_CLOSED:
      return "The peer closed the connection.";
    case OZMSOCK_E_NOT_OPEN:
      return "The socket is not open.";
    case OZMSOCK_E_REFUSED:
      return "The client was refused by the admission check.";
    case OZMSOCK_E_INVALID:
      return "An argument was out of range.";
    case OZMSOCK_E_NO_ADDRESS:
      return "The host name did not resolve to any address.";
    case OZMSOCK_E_SELF_CONNECTED:
      return "The connection was connected to itself.";
    case OZMSOCK_E_FOREIGN_PROTOCOL:
      return "The peer speaks another protocol (HTTP, TLS or STUN).";
    case OZMSOCK_E_OWNER_UNKNOWN:
      return "The owner of the peer's socket could not be looked up, so the peer was refused.";
    case OZMSOCK_E_INTERRUPTED:
      return "The wait was interrupted.";
    case OZMSOCK_E_WAIT_LIMIT:
      return "The wait limit ran out.";
    default:
      return nullptr;
  }
}

}  // namespace

int StoreError(int error) {
  Calls().setLastError(error);
  ++t_errorsStored;
  return error;
}

KeepLastErrorOnSuccess::KeepLastErrorOnSuccess()
    : _saved(Calls().lastError()), _stored(t_errorsStored) {}

KeepLastErrorOnSuccess::~KeepLastErrorOnSuccess() {
  if (t_errorsStored == _stored) Calls().setLastError(_saved);
}

}  // namespace ozm_net

int OZMGetLastSocketError() {
  return ozm_net::Calls().lastError();
}

void OZMSetLastSocketError(int error) {
  ozm_net::Calls().setLastError(error);
}

std::size_t OZMDescribeSocketError(int error, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  std::string text;
  if (error < 0) {
    const char* layerText = ozm_net::LayerErrorText(error);
    if (layerText == nullptr) return 0;
    text = layerText;
  } else if (error == 0 || !ozm_net::Calls().errorText(error, &text)) {
    return 0;
  }
  std::size_t length = text.size();
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length;
}
