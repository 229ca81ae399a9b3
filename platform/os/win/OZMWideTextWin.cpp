//===-- OZMWideTextWin.cpp - UTF-8 and the Windows API's UTF-16 -----------===//
#include "OZMWideText.h"

#include <climits>

#include "OZMWindows.h"

std::wstring OZMWiden(const std::string& text) {
  // The conversion takes int sizes and fails on zero, so both cases end here as an empty string.
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::wstring();
  const int size = static_cast<int>(text.size());
  // This call only measures. With an explicit size no terminator is counted, and flags of 0
  // replace malformed UTF-8 instead of failing.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
  return wide;
}

std::string OZMNarrow(const wchar_t* text, std::size_t length) {
  if (length == 0 || length > static_cast<std::size_t>(INT_MAX)) return std::string();
  const int size = static_cast<int>(length);
  // Measured first as well, since sizes differ: U+00E9 is one wchar_t but two bytes.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, size, &narrow[0], bytes, nullptr, nullptr);
  return narrow;
}
