//===-- OZMSystemNamePosix.cpp - A string as a POSIX file name ------------===//
//
// A POSIX file name is bytes: those a string was read from, the bytes that
// are not UTF-8 included.
//
//===----------------------------------------------------------------------===//
#include "OZMUnicodeString.h"

const std::string& OZMUnicodeString::GetSystemName() const {
  return Bytes();
}
