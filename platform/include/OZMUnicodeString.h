//===-- OZMUnicodeString.h - The framework's Unicode string ----*- C++ -*-===//
///
/// \file
/// `OZMUnicodeString` is a value type holding Unicode text. It stores the text
/// as UTF-8 and is always valid: every way of building it from bytes turns a
/// malformed or truncated UTF-8 sequence into U+FFFD (one per maximal invalid
/// subpart, as Unicode recommends), so valid input round-trips byte for byte.
///
/// "Characters" are Unicode code points. 8-bit text (`const char*`) is read as
/// UTF-8, the system code page of POSIX systems.
///
/// Names as the system has them. On POSIX systems a file or folder name is
/// bytes, which need not be UTF-8 (a Latin-1 "caf\xE9"). 8-bit text is how
/// the system hands names out (the environment, the command line), so a
/// string read from 8-bit text keeps its bytes: each byte that is not part of
/// valid UTF-8 stands for the lone low surrogate U+DC80 + (byte - 0x80), a
/// character that valid UTF-8 never decodes to, and GetSystemName gives the
/// byte back to the system's file calls. The text everyone reads (GetUTF8,
/// ConvertToUTF8, the trace, what is sent) shows those bytes as U+FFFD, as
/// BuildFromUTF8 would show them (one per maximal invalid subpart), and
/// characters, lengths and search positions are those of that text. Bytes
/// with a count (BuildFromUTF8, OZMUTF8Decoder: messages, not names) keep
/// nothing but their text.
///
/// The representation: the UTF-8 text, and beside it the bytes only while
/// they are not that text (a string read from 8-bit text that is not UTF-8).
/// So the UTF-8 form stays valid UTF-8 for every reader, none of whom
/// converts anything, and a string of valid text holds nothing more than an
/// empty second member. An escape inside the UTF-8 form (a surrogate's
/// three-byte encoding) would make GetUTF8 carry bytes that are not UTF-8 to
/// every reader. On Windows names come from the system as UTF-16, always
/// valid as UTF-8 after conversion, and GetSystemName is the UTF-8 text that
/// the layer converts to UTF-16 for the system, as it always has.
///
/// Example:
/// \code
///   OZMUnicodeString text("<r a=\"1\"/>");
///   if (text.SearchSubString("/>", 2, OZMUnicodeString::OZMSearchMode(1)) >= 0) ...
/// \endcode
///
//===----------------------------------------------------------------------===//
#ifndef OZM_UNICODE_STRING_H
#define OZM_UNICODE_STRING_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "OZMTypes.h"

/// The framework's Unicode string: text held as UTF-8 bytes.
class OZM_PLATFORM_API OZMUnicodeString {
 public:
  /// How SearchSubString reads its start position.
  enum OZMSearchMode {
    /// Search from the character at the start position (0-based) onward.
    OZMSearchFromPosition = 0,
    /// Search the whole text; the start position is not used.
    OZMSearchWholeText = 1,
    /// Search backward from the end for the last occurrence that begins at
    /// or after the start position.
    OZMSearchLast = 2,
  };

  /// The empty string.
  OZMUnicodeString() = default;
  /// A copy of `other`'s text.
  OZMUnicodeString(const OZMUnicodeString& other) = default;
  /// Takes `other`'s text; `other` is left valid but unspecified.
  OZMUnicodeString(OZMUnicodeString&& other) noexcept = default;
  /// From 8-bit text read as UTF-8, its bytes that are not UTF-8 kept for
  /// GetSystemName; null gives the empty string.
  OZMUnicodeString(const char* text);  // NOLINT(google-explicit-constructor)
  ~OZMUnicodeString() = default;

  /// Replaces the text by a copy of `other`'s.
  OZMUnicodeString& operator=(const OZMUnicodeString& other) = default;
  /// Replaces the text by `other`'s; `other` is left valid but unspecified.
  OZMUnicodeString& operator=(OZMUnicodeString&& other) noexcept = default;
  /// From 8-bit text as the constructor reads it; null gives the empty
  /// string.
  OZMUnicodeString& operator=(const char* text);

  /// True for a string without characters.
  bool IsEmpty() const { return _utf8.empty(); }

  /// Compares with `other`, letter case included: 2 when both hold the same
  /// characters, 1 when they differ only in the case of ASCII letters, 0
  /// otherwise. Kept bytes count: names that differ in a byte that is not
  /// UTF-8 differ, though both show U+FFFD there.
  int Compare(const OZMUnicodeString& other) const;

  /// The number of characters (code points).
  std::int32_t GetLengthInChar() const;
  /// The number of bytes of the text's UTF-8 form, its exact size.
  std::int32_t GetLengthInByte() const;

  /// Writes the text's UTF-8 bytes to `buffer`, which must hold at least
  /// GetLengthInByte() bytes, and their number to `*count`. No zero byte is
  /// added: a buffer the caller filled with zeros stays zero-terminated.
  void ConvertToUTF8(char* buffer, std::uint64_t* count) const;

  /// Replaces the text by `count` bytes decoded from UTF-8 (null with a count
  /// of 0 gives the empty string); no byte is kept for GetSystemName. Gives 0
  /// when the bytes were valid UTF-8, 1 when invalid sequences were replaced
  /// by U+FFFD, -1 for null bytes with a non-zero count (the text is then
  /// empty).
  int BuildFromUTF8(const char* bytes, std::uint64_t count);

  /// Appends another string. When either keeps bytes, the result holds the
  /// bytes of both, one after the other, and its text is theirs decoded.
  OZMUnicodeString& operator+=(const OZMUnicodeString& other);
  /// Appends 8-bit text read as the constructor reads it.
  OZMUnicodeString& operator+=(const char* text);

  /// Looks for `pattern` and gives the 0-based character index where it
  /// begins, or -1 when it does not occur. `start` and `mode` as
  /// OZMSearchMode says; a negative start counts as 0, an empty pattern is
  /// found at the start position (0 in OZMSearchWholeText).
  int SearchSubString(const OZMUnicodeString& pattern, int start, OZMSearchMode mode) const;
  /// SearchSubString with the mode as a number (an OZMSearchMode value).
  int SearchSubString(const OZMUnicodeString& pattern, int start, int mode) const {
    return SearchSubString(pattern, start, static_cast<OZMSearchMode>(mode));
  }

  /// Replaces the text by `number` in decimal. The format must be "%d" (for
  /// the long form "%d" or "%ld"); gives 0, or -1 with the text unchanged for
  /// any other format.
  int BuildFromNum(int number, const char* format);
  /// BuildFromNum for a long `number`.
  int BuildFromNum(long number, const char* format);

  /// Reads a number with the format "%d": optional leading white space, an
  /// optional sign, then decimal digits, which end at the first other
  /// character. Gives 1 with `*number` set; 0 with `*number` unchanged when
  /// there are no digits, the value does not fit in 32 bits, or the format is
  /// not "%d".
  int ConvertToNum(int* number, const char* format) const;

  /// The last `count` characters (all of them when there are fewer), with
  /// their kept bytes.
  OZMUnicodeString Right(std::int32_t count) const;

  /// The text as 8-bit (UTF-8) text, zero-terminated; valid while the string
  /// is unchanged.
  operator const char*() const { return _utf8.c_str(); }  // NOLINT
  /// The UTF-8 bytes.
  const std::string& GetUTF8() const { return _utf8; }

  /// The text as a name for the system's file calls: on POSIX systems the
  /// bytes it was read from (valid UTF-8 as it is, each kept byte as it
  /// was); on Windows the UTF-8 text, which the layer turns into the
  /// system's UTF-16. Valid as long as the string is unchanged.
  const std::string& GetSystemName() const;

  /// Reserves room for `bytes` UTF-8 bytes, so that appends up to that size
  /// do not reallocate.
  void Reserve(std::size_t bytes) { _utf8.reserve(bytes); }
  /// Empties the text and keeps its memory, so that text up to the size it
  /// had is built again without allocating.
  void Clear() {
    _utf8.clear();
    _bytes.clear();
  }
  /// The number of UTF-8 bytes the string holds room for.
  std::size_t Capacity() const { return _utf8.capacity(); }

  /// True when `a` and `b` hold the same UTF-8 bytes and the same kept
  /// bytes.
  friend bool operator==(const OZMUnicodeString& a, const OZMUnicodeString& b) {
    return a._utf8 == b._utf8 && a._bytes == b._bytes;
  }
  /// True when `a` and `b` differ in any byte.
  friend bool operator!=(const OZMUnicodeString& a, const OZMUnicodeString& b) { return !(a == b); }

 private:
  friend class OZMUTF8Decoder;
  // The bytes the text stands for: the kept bytes, or the text itself.
  const std::string& Bytes() const { return _bytes.empty() ? _utf8 : _bytes; }
  // Replaces the string by `count` bytes of 8-bit text.
  void AssignBytes(const char* bytes, std::size_t count);
  // Replaces the string by `bytes`, which are kept when they are not UTF-8.
  void SetBytes(std::string bytes);

  std::string _utf8;   // the text, always valid UTF-8
  std::string _bytes;  // the bytes it was read from when they are not UTF-8; else empty
};

/// Decodes a UTF-8 byte stream that arrives in pieces. A sequence cut at the
/// end of one piece is held back and completed by the next, so a character
/// split across pieces comes out whole; only a sequence that is invalid in
/// itself becomes U+FFFD. The same rules as BuildFromUTF8 otherwise.
class OZM_PLATFORM_API OZMUTF8Decoder {
 public:
  /// Decodes `count` bytes and appends the text they complete to `out`; the
  /// bytes of an incomplete sequence at their end (at most 3) are held back.
  void Decode(const char* bytes, std::size_t count, OZMUnicodeString& out);
  /// Ends the stream: held-back bytes become U+FFFD and are appended.
  void Finish(OZMUnicodeString& out);
  /// The number of bytes held back.
  std::size_t Pending() const { return _pendingCount; }

 private:
  unsigned char _pending[4] = {0, 0, 0, 0};
  std::size_t _pendingCount = 0;
};

#endif  // OZM_UNICODE_STRING_H
