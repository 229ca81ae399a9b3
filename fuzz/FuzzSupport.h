// What the fuzzers share: failing a check, a reference UTF-8 decoder written
// independently of the platform's, and cutting a byte stream into pieces.
#ifndef QALNET_FUZZ_SUPPORT_H
#define QALNET_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace qalnet_fuzz {

// Reports a broken property and aborts, which libFuzzer records as a crash
// and saves the input for.
[[noreturn]] inline void Fail(const char* file, int line, const char* condition, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, what);
  std::fflush(stderr);
  std::abort();
}

#define QALNET_FUZZ_CHECK(condition, what)                                     \
  do {                                                                         \
    if (!(condition)) qalnet_fuzz::Fail(__FILE__, __LINE__, #condition, what); \
  } while (0)

// Whether some code point encoded in `length` bytes begins with `have` bytes
// whose payload bits are `prefix`. The completions span a range of values;
// it must reach the values that need `length` bytes, stay at most U+10FFFF
// and not lie wholly among the surrogates.
inline bool CanComplete(std::uint32_t prefix, std::size_t have, std::size_t length) {
  static const std::uint32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
  const std::uint32_t rest = static_cast<std::uint32_t>(6 * (length - have));
  const std::uint32_t low = std::max(prefix << rest, kLowest[length]);
  const std::uint32_t high = std::min((prefix << rest) | ((1u << rest) - 1), 0x10FFFFu);
  if (low > high) return false;
  return !(low >= 0xD800 && high <= 0xDFFF);
}

// The sequence that starts at data[0]: the length its lead byte announces
// (0 for a byte that leads none) and how many of the bytes, lead included,
// still begin some code point of that length.
struct Sequence {
  std::size_t length = 0;
  std::size_t have = 0;
};

inline Sequence SequenceAt(const std::uint8_t* data, std::size_t size) {
  Sequence sequence;
  const std::uint8_t lead = data[0];
  std::uint32_t prefix = 0;
  if (lead < 0x80) {
    sequence.length = 1;
    prefix = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    sequence.length = 2;
    prefix = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    sequence.length = 3;
    prefix = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    sequence.length = 4;
    prefix = lead & 0x07u;
  } else {
    return sequence;
  }
  if (!CanComplete(prefix, 1, sequence.length)) return sequence;
  sequence.have = 1;
  while (sequence.have < sequence.length && sequence.have < size &&
         (data[sequence.have] & 0xC0) == 0x80) {
    const std::uint32_t longer = (prefix << 6) | (data[sequence.have] & 0x3Fu);
    if (!CanComplete(longer, sequence.have + 1, sequence.length)) break;
    prefix = longer;
    ++sequence.have;
  }
  return sequence;
}

// Whether the `size` bytes are the start of a character, cut short.
inline bool IsIncompleteCharacter(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return false;
  const Sequence sequence = SequenceAt(data, size);
  return sequence.have == size && size < sequence.length;
}

struct Utf8Decoded {
  std::string text;            // UTF-8, each maximal invalid subpart one U+FFFD
  std::size_t codePoints = 0;  // characters in `text`
  bool valid = true;           // the input needed no replacement
};

// Decodes `size` bytes, building each code point from its bits rather than
// from tables of byte ranges.
inline Utf8Decoded DecodeUtf8(const std::uint8_t* data, std::size_t size) {
  Utf8Decoded result;
  result.text.reserve(size);
  for (std::size_t i = 0; i < size; ++result.codePoints) {
    const Sequence sequence = SequenceAt(data + i, size - i);
    if (sequence.length != 0 && sequence.have == sequence.length) {
      result.text.append(reinterpret_cast<const char*>(data + i), sequence.length);
      i += sequence.length;
    } else {
      result.text.append("\xEF\xBF\xBD");
      result.valid = false;
      i += std::max<std::size_t>(sequence.have, 1);
    }
  }
  return result;
}

inline Utf8Decoded DecodeUtf8(const std::string& bytes) {
  return DecodeUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Cuts `size` bytes into pieces of the sizes in `cuts`, used over and over
// until the bytes run out (the last piece is shortened). When the sizes add
// up to nothing, each empty piece comes once and the rest follows in pieces
// of `fallback` bytes.
inline std::vector<std::size_t> PlanPieces(const std::vector<std::size_t>& cuts, std::size_t size,
                                           std::size_t fallback) {
  std::vector<std::size_t> pieces;
  std::size_t position = 0;
  if (std::accumulate(cuts.begin(), cuts.end(), std::size_t{0}) == 0) {
    pieces.assign(cuts.size(), 0);
    for (; position < size; position += pieces.back())
      pieces.push_back(std::min(fallback, size - position));
    return pieces;
  }
  for (std::size_t i = 0; position < size; position += pieces.back(), ++i)
    pieces.push_back(std::min(cuts[i % cuts.size()], size - position));
  return pieces;
}

}  // namespace qalnet_fuzz

#endif  // QALNET_FUZZ_SUPPORT_H
