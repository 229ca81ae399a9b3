// The string's UTF-8 decoding and encoding, whole and in pieces.
//
// Input: byte 0 gives how many piece sizes follow (one byte each, 0..255);
// the rest is the text. The streaming decoder gets the text in pieces of
// those sizes, repeated until it is used up; without sizes, in one piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "OZMUnicodeString.h"

namespace {

std::string Utf8Of(const OZMUnicodeString& text) {
  // Room beyond the reported size shows a write past it.
  const std::size_t size = static_cast<std::size_t>(text.GetLengthInByte());
  std::vector<char> buffer(size + 16, '\x5A');
  std::uint64_t count = ~std::uint64_t{0};
  text.ConvertToUTF8(buffer.data(), &count);
  QALNET_FUZZ_CHECK(count == size, "ConvertToUTF8 gives GetLengthInByte bytes");
  for (std::size_t i = size; i < buffer.size(); ++i)
    QALNET_FUZZ_CHECK(buffer[i] == '\x5A', "ConvertToUTF8 writes nothing past its count");
  return std::string(buffer.data(), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cutCount = std::min<std::size_t>(data[0], size - 1);
  const std::vector<std::size_t> cuts(data + 1, data + 1 + cutCount);
  const std::uint8_t* const bytes = data + 1 + cutCount;
  const std::size_t count = size - 1 - cutCount;
  const std::string input(reinterpret_cast<const char*>(bytes), count);

  const qalnet_fuzz::Utf8Decoded expected = qalnet_fuzz::DecodeUtf8(bytes, count);

  // Whole.
  OZMUnicodeString whole;
  const int built = whole.BuildFromUTF8(reinterpret_cast<const char*>(bytes), count);
  QALNET_FUZZ_CHECK(built == (expected.valid ? 0 : 1),
                    "BuildFromUTF8 gives 0 for valid UTF-8 and 1 otherwise");
  const std::string encoded = Utf8Of(whole);
  QALNET_FUZZ_CHECK(encoded == whole.GetUTF8(), "ConvertToUTF8 writes the stored bytes");
  const qalnet_fuzz::Utf8Decoded reread = qalnet_fuzz::DecodeUtf8(encoded);
  QALNET_FUZZ_CHECK(reread.valid, "the text is valid UTF-8");
  QALNET_FUZZ_CHECK(static_cast<std::size_t>(whole.GetLengthInChar()) == reread.codePoints,
                    "GetLengthInChar counts the code points");
  if (expected.valid) QALNET_FUZZ_CHECK(encoded == input, "valid UTF-8 round-trips");
  QALNET_FUZZ_CHECK(encoded == expected.text,
                    "each maximal invalid subpart becomes one U+FFFD, the rest is kept");

  // In pieces. Each piece is a heap block of its exact size, so reading past
  // it is caught; the text so far is what the bytes before the held-back
  // ones decode to.
  OZMUTF8Decoder decoder;
  OZMUnicodeString streamed;
  const std::vector<std::size_t> pieces =
      qalnet_fuzz::PlanPieces(cuts, count, std::max<std::size_t>(count, 1));
  std::size_t position = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::unique_ptr<char[]> piece(new char[pieces[i]]);
    if (pieces[i] != 0) std::memcpy(piece.get(), bytes + position, pieces[i]);
    decoder.Decode(piece.get(), pieces[i], streamed);
    position += pieces[i];
    QALNET_FUZZ_CHECK(decoder.Pending() <= 3 && decoder.Pending() <= position,
                      "at most 3 bytes are held back");
    if (i < 64) {  // the comparison costs the length so far; bound the total
      const std::size_t done = position - decoder.Pending();
      OZMUnicodeString prefix;
      prefix.BuildFromUTF8(reinterpret_cast<const char*>(bytes), done);
      QALNET_FUZZ_CHECK(streamed == prefix, "the pieces so far decode as the same bytes whole");
      if (decoder.Pending() != 0) {
        // Held back only while a character can still come out of them.
        QALNET_FUZZ_CHECK(qalnet_fuzz::IsIncompleteCharacter(bytes + done, decoder.Pending()),
                          "held-back bytes are one character cut short");
      }
    }
  }
  decoder.Finish(streamed);
  QALNET_FUZZ_CHECK(decoder.Pending() == 0, "Finish leaves nothing held back");
  QALNET_FUZZ_CHECK(streamed == whole, "pieces and Finish give what the whole input gives");
  return 0;
}
