// The module's own stand-ins for the Windows calls it makes on POSIX
// systems (FormatMessageA, LocalFree, WSAGetLastError); on Windows they are
// the system's own.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ZURQALNETSocketCalls.h"

namespace {

// Checks FormatMessageA against strerror, then with short, empty and missing buffers, unknown
// codes and flags it does not serve. FormatAllocated covers the mode in which the call allocates
// the text: it passes the address of a pointer, copies what comes back and releases it with
// LocalFree. The other calls pass a local array that the caller owns. The last test shows that the
// WSA calls and the socket layer share one error value.
std::string FormatAllocated(DWORD messageId) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, messageId, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text),
      0, nullptr);
  std::string result;
  // The pointer stays null when there is no text, and the length must then be 0. An empty result
  // therefore stands for "no message".
  if (text != nullptr) {
    EXPECT_EQ(std::strlen(text), length);
    result.assign(text, length);
    EXPECT_EQ(nullptr, LocalFree(text));
  } else {
    EXPECT_EQ(0u, length);
  }
  return result;
}

TEST(ZURQALNETSocketCallsTest, FormatMessageGivesTheSystemText) {
  for (int error : {ECONNREFUSED, EADDRINUSE, EPIPE, ECONNRESET}) {
    SCOPED_TRACE(error);
    const std::string expected = std::strerror(error);
    EXPECT_EQ(expected, FormatAllocated(static_cast<DWORD>(error)));

    char buffer[256];
    // The returned length leaves out the closing zero, so it equals the size of the string.
    EXPECT_EQ(expected.size(),
              FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(error), 0,
                             buffer, sizeof buffer, nullptr));
    EXPECT_EQ(expected, buffer);
  }
}

TEST(ZURQALNETSocketCallsTest, FormatMessageTruncatesAndRefusesWhatItCannotDo) {
  const std::string full = std::strerror(ECONNREFUSED);
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // Eight bytes hold seven characters and the closing zero, so the result is 7 and not the length
  // of the full text.
  EXPECT_EQ(7u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ECONNREFUSED, 0, buffer,
                               sizeof buffer, nullptr));
  EXPECT_EQ(full.substr(0, 7), buffer);

  // Filled again so that a write in spite of size 0 would show in the first byte.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(
      0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ECONNREFUSED, 0, buffer, 0, nullptr));
  EXPECT_EQ('#', buffer[0]);
  EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ECONNREFUSED, 0, nullptr, 8,
                               nullptr));
  EXPECT_EQ(0u, FormatMessageA(0, nullptr, ECONNREFUSED, 0, buffer, sizeof buffer, nullptr));
  // Here the second argument, the message source, is not null, which is refused even though the
  // flags and the buffer are fine.
  EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, buffer, ECONNREFUSED, 0, buffer,
                               sizeof buffer, nullptr));
  EXPECT_EQ("", FormatAllocated(0));
  EXPECT_EQ("", FormatAllocated(static_cast<DWORD>(-100)));
}

TEST(ZURQALNETSocketCallsTest, LayerCodesHaveTextsOfTheirOwn) {
  const int codes[] = {OZMSOCK_E_PEER_CLOSED,     OZMSOCK_E_NOT_OPEN,   OZMSOCK_E_REFUSED,
                       OZMSOCK_E_INVALID,         OZMSOCK_E_NO_ADDRESS, OZMSOCK_E_SELF_CONNECTED,
                       OZMSOCK_E_FOREIGN_PROTOCOL};
  std::vector<std::string> texts;
  for (int code : codes) {
    SCOPED_TRACE(code);
    const std::string text = FormatAllocated(static_cast<DWORD>(code));
    EXPECT_FALSE(text.empty());
    // A line end inside the text would split the trace line that shows it.
    EXPECT_EQ(std::string::npos, text.find('\n'));
    // Each text is compared with all those before it, so two codes sharing one text would fail
    // here.
    for (const std::string& other : texts) EXPECT_NE(other, text);
    texts.push_back(text);
  }
}

TEST(ZURQALNETSocketCallsTest, LastErrorIsTheSocketLayers) {
  OZMSetLastSocketError(ECONNRESET);
  EXPECT_EQ(ECONNRESET, WSAGetLastError());
  WSASetLastError(EPIPE);
  EXPECT_EQ(EPIPE, OZMGetLastSocketError());
  // Leaves no pending error behind for the tests that run later.
  WSASetLastError(0);
}

}  // namespace

#endif  // !_WIN32
