//===-- ZURQALNETUTF8Array.cpp - A text as a zero-filled UTF-8 array -------===//
#include "ZURQALNETUTF8Array.h"

#include <cstddef>
#include <limits>

// Sizes the array for the longest possible UTF-8 result, so one conversion call suffices without
// measuring first.
std::uint64_t ZURQALNETCreateUTF8Array(const OZMUnicodeString& text, char** buffer) {
  // Multiplying in 64 bits lets the check below see sizes past the 32-bit limit; 3 characters give
  // 13.
  const std::int64_t size = std::int64_t{4} * text.GetLengthInChar() + 1;
  if (size > std::numeric_limits<std::int32_t>::max()) {
    *buffer = nullptr;
    return 0;
  }
  *buffer = new char[static_cast<std::size_t>(size)]();
  std::uint64_t count = 0;
  text.ConvertToUTF8(*buffer, &count);
  return count;
}
