//===-- OZMErrorTextPosix.cpp - The system's text for an error number -----===//
#include <cstring>
#include <string>

#include "OZMSystemBackend.h"

namespace {

// strerror_r comes in two variants, chosen by the C library's feature macros:
// the XSI one returns an int and always writes into the buffer, the GNU one
// returns the text, which may or may not be in the buffer. Overloading on the
// return type picks the right reading for whichever is declared.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* ErrorText(const char* result, const char* /*buffer*/) {
  return result;
}

}  // namespace

std::string ozm_platform::DescribeSystemError(int error) {
  char buffer[256] = {};
  const char* text = ErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
  if (text != nullptr && *text != '\0') return text;
  return "error " + std::to_string(error);
}
