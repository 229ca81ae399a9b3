// UTF-8 text and the UTF-16 of the Windows API, for the tools' Windows
// files.
#ifndef QALNET_TOOL_WIDE_TEXT_H
#define QALNET_TOOL_WIDE_TEXT_H

#include <windows.h>

#include <string>

namespace qalnet_tool {

/// UTF-8 to UTF-16, a byte that is not UTF-8 as U+FFFD; empty only when the
/// system cannot convert at all.
inline std::wstring Widen(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
  wide.pop_back();  // the terminating zero
  return wide;
}

/// UTF-16 to UTF-8, an unpaired surrogate as U+FFFD; empty only when the
/// system cannot convert at all.
inline std::string Narrow(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], length, nullptr, nullptr);
  narrow.pop_back();
  return narrow;
}

}  // namespace qalnet_tool

#endif  // QALNET_TOOL_WIDE_TEXT_H
