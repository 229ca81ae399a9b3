//===-- OZMUnicodeString.cpp - The framework's Unicode string -------------===//
///
/// \file
/// UTF-8 storage, validation with U+FFFD substitution of maximal subparts,
/// the bytes kept for names that are not UTF-8, and the streaming decoder
/// that shares the same validation.
///
//===----------------------------------------------------------------------===//
#include "OZMUnicodeString.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <limits>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr std::size_t kReplacementSize = 3;

inline bool IsContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The length of the sequence `lead` starts; 0 for a byte that starts none
// (a continuation byte, an overlong lead C0/C1, or F5..FF).
inline std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// Whether `b` may stand at `index` (1..3) of a sequence led by `lead`. Only the
// second byte has narrower ranges: they exclude overlong forms (E0, F0),
// surrogates (ED) and code points above U+10FFFF (F4).
inline bool FitsAt(unsigned char lead, std::size_t index, unsigned char b) {
  if (index == 1) {
    switch (lead) {
      case 0xE0:
        return b >= 0xA0 && b <= 0xBF;
      case 0xED:
        return b >= 0x80 && b <= 0x9F;
      case 0xF0:
        return b >= 0x90 && b <= 0xBF;
      case 0xF4:
        return b >= 0x80 && b <= 0x8F;
      default:
        break;
    }
  }
  return IsContinuation(b);
}

// The length of the valid prefix of the sequence at `p`, whose lead
// starts a sequence of `length` bytes: `length` for a whole sequence, less
// for a maximal invalid subpart or a sequence cut by `end`.
inline std::size_t ValidPrefix(const unsigned char* p, const unsigned char* end,
                               std::size_t length) {
  std::size_t have = 1;
  while (have < length && p + have < end && FitsAt(*p, have, p[have])) ++have;
  return have;
}

// The length of the character at `p` as decoding reads it: a whole
// sequence, or one maximal invalid subpart (one U+FFFD).
inline std::size_t CharacterLength(const unsigned char* p, const unsigned char* end) {
  const std::size_t length = SequenceLength(*p);
  return length == 0 ? 1 : ValidPrefix(p, end, length);
}

struct DecodeResult {
  std::size_t consumed;
  bool replaced;
};

// Validates `size` bytes and appends them to `out`, each maximal invalid
// subpart replaced by U+FFFD. Valid runs are appended in one piece. With
// `final` false, a valid but incomplete sequence at the end is left
// unconsumed for the caller to hold back.
DecodeResult DecodeBytes(const unsigned char* data, std::size_t size, bool final,
                         std::string& out) {
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  const unsigned char* run = p;  // start of the valid bytes not yet appended
  bool replaced = false;

  while (p < end) {
    // Skip ASCII 32 bytes at a time (four words, one test), then eight, then
    // byte by byte.
    while (end - p >= 32) {
      std::uint64_t a, b, c, d;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      std::memcpy(&c, p + 16, 8);
      std::memcpy(&d, p + 24, 8);
      if (((a | b | c | d) & 0x8080808080808080ULL) != 0) break;
      p += 32;
    }
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    if (p == end) break;

    const unsigned char lead = *p;
    const std::size_t length = SequenceLength(lead);
    std::size_t have = 1;
    if (length != 0) {
      have = ValidPrefix(p, end, length);
      if (have == length) {
        p += length;
        continue;
      }
      if (!final && p + have == end) break;  // a valid prefix cut by the end
    }
    // [p, p + have) is one maximal subpart of an ill-formed sequence.
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out.append(kReplacement, kReplacementSize);
    replaced = true;
    p += have;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  return {static_cast<std::size_t>(p - data), replaced};
}

inline const unsigned char* AsBytes(const char* text) {
  return reinterpret_cast<const unsigned char*>(text);
}

// Whether `bytes` points into the storage of `s` (so that appending to or
// clearing `s` would invalidate it).
bool PointsInto(const std::string& s, const char* bytes) {
  std::less_equal<const char*> le;
  std::less<const char*> lt;
  const char* begin = s.data();
  return le(begin, bytes) && lt(bytes, begin + s.capacity() + 1);
}

// Replaces `target` by `count` bytes decoded from UTF-8; the bytes may lie
// inside `target` itself.
bool AssignDecoded(std::string& target, const char* bytes, std::size_t count) {
  if (PointsInto(target, bytes)) {
    std::string fresh;
    fresh.reserve(count);
    const bool replaced = DecodeBytes(AsBytes(bytes), count, true, fresh).replaced;
    target.swap(fresh);
    return replaced;
  }
  target.clear();
  target.reserve(count);
  return DecodeBytes(AsBytes(bytes), count, true, target).replaced;
}

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsFormat(const char* format, const char* wanted) {
  return format != nullptr && std::strcmp(format, wanted) == 0;
}

template <typename Number>
std::string Decimal(Number number) {
  char digits[std::numeric_limits<Number>::digits10 + 3];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, number);
  return std::string(digits, result.ptr);
}

// The number of code points in [begin, end) of valid UTF-8.
std::size_t CountCodePoints(const char* begin, const char* end) {
  std::size_t count = 0;
  for (const char* p = begin; p < end; ++p) {
    if (!IsContinuation(static_cast<unsigned char>(*p))) ++count;
  }
  return count;
}

// The byte offset of character `index`, or npos when the text has fewer
// characters (the end of the text for index == number of characters).
std::size_t ByteOffsetOfChar(const std::string& text, std::size_t index) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsContinuation(static_cast<unsigned char>(text[i]))) continue;
    if (chars == index) return i;
    ++chars;
  }
  return chars == index ? text.size() : std::string::npos;
}

}  // namespace

void OZMUnicodeString::AssignBytes(const char* bytes, std::size_t count) {
  if (PointsInto(_utf8, bytes) || PointsInto(_bytes, bytes)) {
    const std::string copy(bytes, count);
    AssignBytes(copy.data(), copy.size());
    return;
  }
  if (AssignDecoded(_utf8, bytes, count)) {
    _bytes.assign(bytes, count);
  } else {
    _bytes.clear();
  }
}

void OZMUnicodeString::SetBytes(std::string bytes) {
  std::string text;
  text.reserve(bytes.size());
  const bool replaced = DecodeBytes(AsBytes(bytes.data()), bytes.size(), true, text).replaced;
  _utf8.swap(text);
  if (replaced) {
    _bytes.swap(bytes);
  } else {
    _bytes.clear();
  }
}

OZMUnicodeString::OZMUnicodeString(const char* text) {
  if (text != nullptr) AssignBytes(text, std::strlen(text));
}

OZMUnicodeString& OZMUnicodeString::operator=(const char* text) {
  if (text == nullptr) {
    Clear();
  } else {
    AssignBytes(text, std::strlen(text));
  }
  return *this;
}

int OZMUnicodeString::Compare(const OZMUnicodeString& other) const {
  const std::string& mine = Bytes();
  const std::string& theirs = other.Bytes();
  if (mine == theirs) return 2;
  if (mine.size() != theirs.size()) return 0;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    char a = mine[i];
    char b = theirs[i];
    if (a == b) continue;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return 0;
  }
  return 1;
}

std::int32_t OZMUnicodeString::GetLengthInChar() const {
  return static_cast<std::int32_t>(CountCodePoints(_utf8.data(), _utf8.data() + _utf8.size()));
}

std::int32_t OZMUnicodeString::GetLengthInByte() const {
  return static_cast<std::int32_t>(_utf8.size());
}

void OZMUnicodeString::ConvertToUTF8(char* buffer, std::uint64_t* count) const {
  if (buffer != nullptr && !_utf8.empty()) std::memcpy(buffer, _utf8.data(), _utf8.size());
  if (count != nullptr) *count = _utf8.size();
}

int OZMUnicodeString::BuildFromUTF8(const char* bytes, std::uint64_t count) {
  if (bytes == nullptr) {
    Clear();
    return count == 0 ? 0 : -1;
  }
  if (PointsInto(_bytes, bytes)) {
    const std::string copy(bytes, static_cast<std::size_t>(count));
    return BuildFromUTF8(copy.data(), copy.size());
  }
  _bytes.clear();
  return AssignDecoded(_utf8, bytes, static_cast<std::size_t>(count)) ? 1 : 0;
}

OZMUnicodeString& OZMUnicodeString::operator+=(const OZMUnicodeString& other) {
  if (_bytes.empty() && other._bytes.empty()) {
    _utf8 += other._utf8;
  } else {
    // Kept bytes at the end of one may complete a sequence with the other's.
    std::string joined = Bytes();
    joined += other.Bytes();
    SetBytes(std::move(joined));
  }
  return *this;
}

OZMUnicodeString& OZMUnicodeString::operator+=(const char* text) {
  if (text == nullptr) return *this;
  const std::size_t count = std::strlen(text);
  if (PointsInto(_utf8, text) || PointsInto(_bytes, text)) {
    // Appending may move the storage `text` points into.
    const std::string copy(text, count);
    return *this += copy.c_str();
  }
  if (!_bytes.empty()) {
    std::string joined = _bytes;
    joined.append(text, count);
    SetBytes(std::move(joined));
  } else {
    const std::size_t before = _utf8.size();
    if (DecodeBytes(AsBytes(text), count, true, _utf8).replaced) {
      _bytes.reserve(before + count);
      _bytes.assign(_utf8, 0, before);
      _bytes.append(text, count);
    }
  }
  return *this;
}

int OZMUnicodeString::SearchSubString(const OZMUnicodeString& pattern, int start,
                                      OZMSearchMode mode) const {
  const std::size_t first = start < 0 ? 0 : static_cast<std::size_t>(start);
  std::size_t found = std::string::npos;
  switch (mode) {
    case OZMSearchWholeText:
      found = _utf8.find(pattern._utf8);
      break;
    case OZMSearchFromPosition: {
      const std::size_t from = ByteOffsetOfChar(_utf8, first);
      if (from != std::string::npos) found = _utf8.find(pattern._utf8, from);
      break;
    }
    case OZMSearchLast: {
      const std::size_t from = ByteOffsetOfChar(_utf8, first);
      if (from == std::string::npos) break;
      // An empty pattern is found at the start position, as in the other modes.
      found = pattern._utf8.empty() ? from : _utf8.rfind(pattern._utf8);
      if (found != std::string::npos && found < from) found = std::string::npos;
      break;
    }
    default:
      break;
  }
  if (found == std::string::npos) return -1;
  return static_cast<int>(CountCodePoints(_utf8.data(), _utf8.data() + found));
}

int OZMUnicodeString::BuildFromNum(int number, const char* format) {
  if (!IsFormat(format, "%d")) return -1;
  _utf8 = Decimal(number);
  _bytes.clear();
  return 0;
}

int OZMUnicodeString::BuildFromNum(long number, const char* format) {
  if (!IsFormat(format, "%d") && !IsFormat(format, "%ld")) return -1;
  _utf8 = Decimal(number);
  _bytes.clear();
  return 0;
}

int OZMUnicodeString::ConvertToNum(int* number, const char* format) const {
  if (number == nullptr || !IsFormat(format, "%d")) return 0;
  std::size_t i = 0;
  const std::size_t size = _utf8.size();
  while (i < size && IsSpace(_utf8[i])) ++i;
  bool negative = false;
  if (i < size && (_utf8[i] == '+' || _utf8[i] == '-')) {
    negative = _utf8[i] == '-';
    ++i;
  }
  // The magnitude may reach 2^31 for a negative value; past the limit the
  // digits are still read but the value is out of range.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t magnitude = 0;
  bool overflow = false;
  const std::size_t digitsBegin = i;
  for (; i < size && _utf8[i] >= '0' && _utf8[i] <= '9'; ++i) {
    if (overflow) continue;
    magnitude = magnitude * 10 + (_utf8[i] - '0');
    if (magnitude > limit) overflow = true;
  }
  if (i == digitsBegin || overflow) return 0;
  *number = static_cast<int>(negative ? -magnitude : magnitude);
  return 1;
}

OZMUnicodeString OZMUnicodeString::Right(std::int32_t count) const {
  OZMUnicodeString result;
  if (count <= 0) return result;
  if (!_bytes.empty()) {
    // The kept bytes hold one character per character of the text, as
    // decoding reads them from the start.
    const unsigned char* const begin = AsBytes(_bytes.data());
    const unsigned char* const end = begin + _bytes.size();
    const std::int32_t skip = GetLengthInChar() - count;
    const unsigned char* p = begin;
    for (std::int32_t chars = 0; chars < skip && p < end; ++chars) p += CharacterLength(p, end);
    result.AssignBytes(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    return result;
  }
  std::size_t begin = _utf8.size();
  for (std::int32_t chars = 0; chars < count && begin > 0; ++chars) {
    --begin;
    while (begin > 0 && IsContinuation(static_cast<unsigned char>(_utf8[begin]))) --begin;
  }
  result._utf8.assign(_utf8, begin, std::string::npos);
  return result;
}

void OZMUTF8Decoder::Decode(const char* bytes, std::size_t count, OZMUnicodeString& out) {
  if (bytes == nullptr || count == 0) return;
  if (!out._bytes.empty()) {
    // The text goes after the bytes `out` keeps.
    OZMUnicodeString piece;
    Decode(bytes, count, piece);
    out += piece;
    return;
  }
  const unsigned char* data = AsBytes(bytes);
  std::size_t i = 0;
  if (_pendingCount != 0) {
    // Complete the held-back sequence, or end it at the first byte that
    // cannot continue it (that byte is then decoded afresh).
    const std::size_t length = SequenceLength(_pending[0]);
    while (i < count) {
      if (!FitsAt(_pending[0], _pendingCount, data[i])) {
        out._utf8.append(kReplacement, kReplacementSize);
        _pendingCount = 0;
        break;
      }
      _pending[_pendingCount++] = data[i++];
      if (_pendingCount == length) {
        out._utf8.append(reinterpret_cast<const char*>(_pending), length);
        _pendingCount = 0;
        break;
      }
    }
    if (_pendingCount != 0) return;  // the piece ended inside the sequence
  }
  const DecodeResult result = DecodeBytes(data + i, count - i, false, out._utf8);
  i += result.consumed;
  // What is left is a valid prefix of at most 3 bytes.
  _pendingCount = count - i;
  std::memcpy(_pending, data + i, _pendingCount);
}

void OZMUTF8Decoder::Finish(OZMUnicodeString& out) {
  if (_pendingCount == 0) return;
  _pendingCount = 0;
  if (out._bytes.empty()) {
    out._utf8.append(kReplacement, kReplacementSize);
  } else {
    // The kept bytes stay, with U+FFFD's bytes after them.
    out.SetBytes(out._bytes + kReplacement);
  }
}
