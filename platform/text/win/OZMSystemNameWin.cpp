//===-- OZMSystemNameWin.cpp - A string as a Windows file name ------------===//
//
// A Windows file name is UTF-16: the layer's file calls widen the UTF-8 text.
//
//===----------------------------------------------------------------------===//
#include "OZMUnicodeString.h"

const std::string& OZMUnicodeString::GetSystemName() const {
  return _utf8;
}
