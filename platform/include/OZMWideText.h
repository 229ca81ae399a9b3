//===-- OZMWideText.h - UTF-8 and the Windows API's UTF-16 -----*- C++ -*-===//
///
/// \file
/// Text conversion between the layer's UTF-8 and the UTF-16 of the Windows
/// API, for the layer's Windows backend and for the tools and tests of this
/// build that call the Windows API. Windows only; not installed.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_WIDE_TEXT_H
#define OZM_WIDE_TEXT_H

#if !defined(_WIN32)
#error "OZMWideText.h is for Windows"
#endif

#include <cstddef>
#include <string>

#include "OZMTypes.h"

/// UTF-8 to UTF-16, every byte of `text` (a zero among them too); invalid
/// sequences become U+FFFD. Empty for an empty text, and for one longer than
/// the Windows API converts at once (2 GiB).
OZM_PLATFORM_API std::wstring OZMWiden(const std::string& text);

/// UTF-16 to UTF-8, the `length` units at `text`; unpaired surrogates become
/// U+FFFD. Empty for no units, and for more than the Windows API converts at
/// once.
OZM_PLATFORM_API std::string OZMNarrow(const wchar_t* text, std::size_t length);
/// The same for a whole string (a zero-terminated one converts to one).
inline std::string OZMNarrow(const std::wstring& text) {
  return OZMNarrow(text.data(), text.size());
}

#endif  // OZM_WIDE_TEXT_H
