//===-- OZMSocketCallsPosix.cpp - Last socket error and its text ----------===//
///
/// \file
/// The last socket error of each thread, and FormatMessageA / LocalFree for
/// the text of a system error number or an OZMSOCK_E_* code.
///
//===----------------------------------------------------------------------===//
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "OZMSocketCalls.h"
#include "OZMSockets.h"

namespace {

thread_local int t_lastSocketError = 0;

// strerror_r comes in two variants, chosen by the C library's feature macros:
// the XSI one returns an int and always writes into the buffer, the GNU one
// returns the text, which may or may not be in the buffer. Overloading on the
// return type picks the right reading for whichever is declared.
[[maybe_unused]] const char* StrerrorText(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* StrerrorText(const char* result, const char* /*buffer*/) {
  return result;
}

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
      return "The peer speaks another protocol (HTTP or TLS).";
    default:
      return nullptr;
  }
}

}  // namespace

int WSAGetLastError() {
  return t_lastSocketError;
}

void WSASetLastError(int error) {
  t_lastSocketError = error;
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD /*languageId*/,
                     LPSTR buffer, DWORD size, va_list* /*arguments*/) {
  const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  if (buffer == nullptr) return 0;
  if (allocate) {
    // `buffer` is really a char**: clear it so that a failure leaves null.
    char* none = nullptr;
    std::memcpy(buffer, &none, sizeof none);
  }
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || source != nullptr || messageId == 0) return 0;

  // Negative codes arrive as their two's-complement DWORD.
  const int code = static_cast<int>(static_cast<std::int32_t>(messageId));
  char systemText[256];
  const char* text = nullptr;
  if (code < 0) {
    text = LayerErrorText(code);
  } else {
    systemText[0] = '\0';
    text = StrerrorText(strerror_r(code, systemText, sizeof systemText), systemText);
  }
  if (text == nullptr) return 0;

  std::size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  if (length == 0) return 0;

  if (allocate) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    std::memcpy(buffer, &copy, sizeof copy);
    return static_cast<DWORD>(length);
  }
  if (size == 0) return 0;
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}
