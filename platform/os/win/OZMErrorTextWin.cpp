//===-- OZMErrorTextWin.cpp - The system's text for an error number -------===//
#include <string>

#include "OZMSystemBackend.h"
#include "OZMWideText.h"
#include "OZMWindows.h"

std::string ozm_platform::DescribeSystemError(int error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message;
  if (text != nullptr) {
    message = OZMNarrow(text, length);
    ::LocalFree(text);
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (!message.empty()) return message;
  // The system knows no text for it (wine knows few socket errors).
  const bool socketError = error >= WSABASEERR && error < WSABASEERR + 2000;
  return (socketError ? "socket error " : "error ") + std::to_string(error);
}
