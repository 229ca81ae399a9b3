//===-- OZMWideTextWin.h - UTF-8 and the Windows API's UTF-16 -*- C++ -*-===//
///
/// \file
/// Text conversion between the layer's UTF-8 and the UTF-16 of the Windows
/// API. Private to the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_WIDE_TEXT_WIN_H
#define OZM_WIDE_TEXT_WIN_H

#include <cstddef>
#include <string>

namespace ozm_win {

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(const std::string& text);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(const wchar_t* text, std::size_t length);
inline std::string Narrow(const std::wstring& text) {
  return Narrow(text.data(), text.size());
}

}  // namespace ozm_win

#endif  // OZM_WIDE_TEXT_WIN_H
