// Tests of OZMUnicodeString and OZMUTF8Decoder: UTF-8 validation with U+FFFD
// substitution, the streaming decoder's split invariance, search, compare,
// number conversion and character-based access.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "OZMUnicodeString.h"

namespace {

using std::string_literals::operator""s;

// Encoded, this is three bytes, so one rejected input byte makes the text two bytes longer while
// the character count stays the same.
const std::string kFFFD = "\xEF\xBF\xBD";

// The count is how many separate pieces the decoder gives up on, not how many bytes they hold:
// Rep(3) is nine bytes of text. Zero gives an empty string.
std::string Rep(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFFFD;
  return out;
}

// Decodes `input` through the streaming decoder, cut before every offset in
// `cuts` (ascending), then Finish.
std::string DecodeInPieces(const std::string& input, const std::vector<std::size_t>& cuts) {
  // A fresh decoder for every call keeps bytes held back in one split from leaking into the next.
  OZMUTF8Decoder decoder;
  OZMUnicodeString out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Two equal cuts make a zero-length call, which must neither flush nor lose held-back bytes.
    // Cuts out of order would wrap the unsigned difference to a huge length.
    decoder.Decode(input.data() + from, cut - from, out);
    // The longest incomplete sequence is three bytes of a four-byte one, so holding more would
    // mean that a complete or invalid sequence was not released.
    EXPECT_LE(decoder.Pending(), 3u);
    from = cut;
  }
  decoder.Decode(input.data() + from, input.size() - from, out);
  // A sequence cut off by the end of the input becomes U+FFFD only here, so the text must be read
  // after this call.
  decoder.Finish(out);
  EXPECT_EQ(0u, decoder.Pending());
  return out.GetUTF8();
}

// ---------------------------------------------------------------------------
// Decoding table

struct DecodeCase {
  // Used as the test name suffix, so it must be unique in the table and hold only letters, digits
  // and underscores.
  const char* name;
  // A std::string rather than a char pointer, so that a row can carry NUL bytes, written with the
  // s suffix.
  std::string input;
  std::string expected;
};

// GoogleTest prints a parameter through this operator; without it a failure would show a raw dump
// of the struct.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
  return os << c.name;
}

// A sequence that is valid as far as it goes becomes one U+FFFD, but a lead whose second byte is
// out of range is replaced alone and each stray continuation after it counts again. So E2 82
// before A gives one, while E0 80 AF gives three, since E0 needs A0 to BF next. Literals are split
// where a hex escape would otherwise swallow a following letter such as A.
const DecodeCase kDecodeCases[] = {
    {"Empty", "", ""},
    {"Ascii", "plain <text/>", "plain <text/>"},
    {"TwoByte", "caf\xC3\xA9", "caf\xC3\xA9"},
    {"ThreeByte",
     "\xE2\x82\xAC"
     "1",
     "\xE2\x82\xAC"
     "1"},
    {"FourByte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    // U+0080 U+07FF U+0800 U+D7FF U+E000 U+FFFF U+10000 U+10FFFF
    {"BoundaryCodePoints",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF"
     "\xBF",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF"
     "\xBF"},
    {"NulInside", "a\0b\0"s, "a\0b\0"s},
    {"LoneContinuations",
     "a\x80\xBF"
     "b",
     "a" + Rep(2) + "b"},
    {"OverlongLeadC0", "\xC0\xAF", Rep(2)},
    {"OverlongLeadC1", "\xC1\xBF", Rep(2)},
    {"OverlongE0", "\xE0\x80\xAF\xE0\x9F\xBF", Rep(6)},
    {"OverlongF0", "\xF0\x8F\xBF\xBF", Rep(4)},
    {"SurrogateLow", "\xED\xA0\x80", Rep(3)},
    {"SurrogateHigh", "\xED\xBF\xBF", Rep(3)},
    {"AboveMaxF4", "\xF4\x90\x80\x80", Rep(4)},
    {"AboveMaxF5", "\xF5\x80\x80\x80", Rep(4)},
    {"ByteFEFF", "\xFE\xFF", Rep(2)},
    {"AsciiEndsTwoByte",
     "\xC3"
     "A",
     kFFFD + "A"},
    {"AsciiEndsThreeByte",
     "\xE2"
     "A",
     kFFFD + "A"},
    {"AsciiEndsFourByteAfterTwo",
     "\xF0\x9F"
     "A",
     kFFFD + "A"},
    {"TruncatedThreeBeforeAscii",
     "\xE2\x82"
     "A",
     kFFFD + "A"},
    {"TruncatedFourBeforeAscii",
     "\xF0\x9F\x98"
     "A",
     kFFFD + "A"},
    {"TruncatedBeforeLead", "\xE2\x82\xC3\xA9", kFFFD + "\xC3\xA9"},
    {"TruncatedTwoAtEnd", "a\xC3", "a" + kFFFD},
    {"TruncatedThreeAtEnd", "a\xE2\x82", "a" + kFFFD},
    {"TruncatedFourAtEnd", "a\xF0\x9F\x98", "a" + kFFFD},
    // The example of maximal subparts from the Unicode Standard.
    {"UnicodeExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + Rep(3) + "b" + kFFFD + "c" + Rep(2) + "d"},
    {"MixedValidInvalid", "\xC3\xA9\xFF\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0x",
     "\xC3\xA9" + kFFFD + "\xE2\x82\xAC\xF0\x9F\x98\x80" + Rep(2) + "x"},
};

class UnicodeStringDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UnicodeStringDecodeTest, BuildFromUTF8SubstitutesMaximalSubparts) {
  const DecodeCase& c = GetParam();
  // Starts with other text so that a build that appended instead of replacing would fail.
  OZMUnicodeString text("previous");
  const int result = text.BuildFromUTF8(c.input.data(), c.input.size());
  EXPECT_EQ(c.expected, text.GetUTF8());
  // The result tells whether anything was substituted: 0 when the bytes were taken as they are, 1
  // when at least one U+FFFD was put in. Comparing input with expected text works as the test for
  // this because each substitution in the table changes the bytes.
  EXPECT_EQ(c.input == c.expected ? 0 : 1, result);
}

TEST_P(UnicodeStringDecodeTest, TextConstructorsAndAppendDecodeAlike) {
  const DecodeCase& c = GetParam();
  if (c.input.find('\0') != std::string::npos) GTEST_SKIP() << "8-bit text ends at NUL";
  EXPECT_EQ(c.expected, OZMUnicodeString(c.input.c_str()).GetUTF8());
  OZMUnicodeString assigned("x");
  assigned = c.input.c_str();
  EXPECT_EQ(c.expected, assigned.GetUTF8());
  // The existing text ends in a complete character, so the first appended byte cannot join it and
  // the expected result is plain concatenation.
  OZMUnicodeString appended("\xC3\xA9");
  appended += c.input.c_str();
  EXPECT_EQ("\xC3\xA9" + c.expected, appended.GetUTF8());
}

// Decoding in pieces, cut anywhere, must equal decoding the whole.
TEST_P(UnicodeStringDecodeTest, DecoderGivesTheSameForEverySplit) {
  const DecodeCase& c = GetParam();
  const std::size_t n = c.input.size();
  EXPECT_EQ(c.expected, DecodeInPieces(c.input, {}));
  // Both loops include 0 and n, and j starts at i, so empty first, middle and last pieces are
  // covered too. An input of four bytes gives 15 pairs of cuts.
  for (std::size_t i = 0; i <= n; ++i) {
    for (std::size_t j = i; j <= n; ++j) {
      EXPECT_EQ(c.expected, DecodeInPieces(c.input, {i, j})) << "cuts at " << i << ", " << j;
    }
  }
  // Two cuts make at most three pieces, so only this pass spreads a four-byte sequence over four
  // calls. Empty input yields no cuts.
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < n; ++i) everyByte.push_back(i);
  EXPECT_EQ(c.expected, DecodeInPieces(c.input, everyByte)) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Table, UnicodeStringDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Decoder state

TEST(UTF8DecoderTest, HoldsBackOnlyValidPrefixes) {
  OZMUTF8Decoder decoder;
  OZMUnicodeString out;
  // The letter is released at once, while F0 9F 98 waits because one more continuation byte can
  // still complete it.
  decoder.Decode("a\xF0\x9F\x98", 4, out);
  EXPECT_EQ("a", out.GetUTF8());
  EXPECT_EQ(3u, decoder.Pending());
  decoder.Decode("\x80", 1, out);
  EXPECT_EQ("a\xF0\x9F\x98\x80", out.GetUTF8());
  EXPECT_EQ(0u, decoder.Pending());

  // Invalid in itself: replaced at once, nothing held back.
  decoder.Decode("\xF0\x80", 2, out);
  // F0 must be followed by 90 to BF and ED by 80 to 9F, so neither pair can begin a character.
  // Each of the four bytes becomes its own U+FFFD, hence Rep(4) below.
  decoder.Decode("\xED\xA0", 2, out);
  EXPECT_EQ(0u, decoder.Pending());
  EXPECT_EQ("a\xF0\x9F\x98\x80" + Rep(4), out.GetUTF8());
}

TEST(UTF8DecoderTest, FinishReplacesHeldBackBytesOnce) {
  OZMUTF8Decoder decoder;
  OZMUnicodeString out;
  decoder.Decode("\xE2\x82", 2, out);
  EXPECT_EQ(2u, decoder.Pending());
  decoder.Finish(out);
  // The first call turned both held bytes into one U+FFFD and emptied the decoder, so a second
  // call must add nothing.
  decoder.Finish(out);
  EXPECT_EQ(kFFFD, out.GetUTF8());
  EXPECT_EQ(0u, decoder.Pending());
  // A finished decoder starts a new stream.
  decoder.Decode("\xC3", 1, out);
  decoder.Decode("\xA9", 1, out);
  EXPECT_EQ(kFFFD + "\xC3\xA9", out.GetUTF8());
}

TEST(UTF8DecoderTest, NonAsciiBytesAreSeenAtEveryPlaceOfALongAsciiRun) {
  // ASCII is skipped in blocks of 32 and 8 bytes: a character, an invalid
  // byte or a cut sequence at any place of a long run must still be seen.
  const std::string run(80, 'a');
  // The upper bound is included so that the last round inserts after the whole run, where the cut
  // sequence is ended by the end of the input. 80 is two blocks of 32 plus two of 8, so the
  // insertion falls at every offset within both block sizes.
  for (std::size_t at = 0; at <= run.size(); ++at) {
    const std::string before = run.substr(0, at);
    const std::string after = run.substr(at);
    const struct {
      std::string inserted;
      std::string decoded;
    } cases[] = {{"\xC3\xA9", "\xC3\xA9"}, {"\xFF", kFFFD}, {"\xE2\x82", kFFFD}};
    for (const auto& c : cases) {
      OZMUnicodeString text;
      const std::string input = before + c.inserted + after;
      text.BuildFromUTF8(input.data(), input.size());
      ASSERT_EQ(before + c.decoded + after, text.GetUTF8()) << "at " << at;
    }
  }
}

// ---------------------------------------------------------------------------
// Round trip and lengths

std::string EncodeCodePoint(std::uint32_t cp) {
  // Encodes by plain bit shifts, independent of the class under test. It does not reject
  // surrogates, so the caller has to leave them out.
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For U+20AC the top four bits are 2, giving E2; the middle six are 2, giving 82; the low six
    // are 2C, giving AC.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(UnicodeStringTest, EveryScalarValueRoundTrips) {
  std::string all;
  std::int32_t chars = 0;
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values; their three-byte forms would be replaced and the build
    // below would return 1 instead of 0.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    all += EncodeCodePoint(cp);
    ++chars;
  }
  OZMUnicodeString text;
  ASSERT_EQ(0, text.BuildFromUTF8(all.data(), all.size()));
  // Compared inside ASSERT_TRUE so that a failure does not print two strings of over four million
  // bytes.
  ASSERT_TRUE(text.GetUTF8() == all);
  EXPECT_EQ(chars, text.GetLengthInChar());
  // Must hold before going on: ConvertToUTF8 is given no buffer size, and the buffer below is
  // sized from the input rather than from the text.
  ASSERT_EQ(static_cast<std::int32_t>(all.size()), text.GetLengthInByte());

  std::vector<char> buffer(all.size() + 1, '\0');
  std::uint64_t count = 0;
  text.ConvertToUTF8(buffer.data(), &count);
  EXPECT_EQ(all.size(), count);
  EXPECT_TRUE(std::string(buffer.data(), all.size()) == all);
  EXPECT_EQ('\0', buffer[all.size()]) << "no terminator written";
}

TEST(UnicodeStringTest, LengthsCountCodePointsAndBytes) {
  // One character of each encoded length: 1 + 2 + 3 + 4 = 10 bytes. The last lies above U+FFFF and
  // still counts as one character, not as a surrogate pair.
  const OZMUnicodeString text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(4, text.GetLengthInChar());
  EXPECT_EQ(10, text.GetLengthInByte());
  OZMUnicodeString withNul;
  // The explicit length carries the NUL into the text; the constructor from 8-bit text would stop
  // at it.
  withNul.BuildFromUTF8("a\0b", 3);
  EXPECT_EQ(3, withNul.GetLengthInChar());
  EXPECT_EQ(3, withNul.GetLengthInByte());
}

TEST(UnicodeStringTest, NullInputGivesEmpty) {
  EXPECT_TRUE(OZMUnicodeString(static_cast<const char*>(nullptr)).IsEmpty());
  OZMUnicodeString text("abc");
  text = static_cast<const char*>(nullptr);
  EXPECT_TRUE(text.IsEmpty());
  text = "abc";
  // Null with length 0 is valid empty input, while null with a length is an error. Both leave the
  // text empty, unlike a failed BuildFromNum, which keeps the old text.
  EXPECT_EQ(0, text.BuildFromUTF8(nullptr, 0));
  EXPECT_TRUE(text.IsEmpty());
  text = "abc";
  EXPECT_EQ(-1, text.BuildFromUTF8(nullptr, 5));
  EXPECT_TRUE(text.IsEmpty());
}

TEST(UnicodeStringTest, AppendsIncludingItself) {
  OZMUnicodeString text("a\xC3\xA9");
  // The source is the string being grown, so its storage may move during the append; the old
  // content must still be added exactly once.
  text += text;
  EXPECT_EQ(
      "a\xC3\xA9"
      "a\xC3\xA9",
      text.GetUTF8());
  // The same hazard through a bare pointer, where the callee gets no object to compare with
  // itself. The text grows from 6 to 12 bytes.
  text += static_cast<const char*>(text);
  EXPECT_EQ(
      "a\xC3\xA9"
      "a\xC3\xA9"
      "a\xC3\xA9"
      "a\xC3\xA9",
      text.GetUTF8());
  text = static_cast<const char*>(text) + 1;  // assign from its own storage
  EXPECT_EQ(
      "\xC3\xA9"
      "a\xC3\xA9"
      "a\xC3\xA9"
      "a\xC3\xA9",
      text.GetUTF8());
  // Source and target overlap again, now with a length instead of a terminator. The text starts C3
  // A9 61 C3 A9, so three bytes from offset 2 are the letter a and one two-byte character.
  text.BuildFromUTF8(text.GetUTF8().data() + 2, 3);
  EXPECT_EQ("a\xC3\xA9", text.GetUTF8());
}

TEST(UnicodeStringTest, ClearEmptiesAndKeepsTheMemory) {
  OZMUnicodeString text(std::string(100000, 'x').c_str());
  // Capacity and address are taken before Clear, because the checks below compare against them to
  // show that the same block is used again.
  const std::size_t capacity = text.Capacity();
  const char* storage = text.GetUTF8().data();
  text.Clear();
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(0, text.GetLengthInByte());
  EXPECT_EQ(capacity, text.Capacity());
  text += "<r/>";
  EXPECT_EQ("<r/>", text.GetUTF8());
  EXPECT_EQ(storage, text.GetUTF8().data()) << "text that fits needs no new memory";
}

// ---------------------------------------------------------------------------
// Search

struct SearchCase {
  // Start and expected are counted in characters, and -1 means no match. Mode 1 searches the whole
  // text, mode 0 finds the first match at or after the start, and mode 2 the last such match.
  const char* text;
  const char* pattern;
  int start;
  int mode;
  int expected;
};

TEST(UnicodeStringTest, SearchSubStringGivesCharacterIndex) {
  // A negative start acts as 0, and one past the end finds nothing. An empty pattern matches at
  // the start position, or at 0 in mode 1. In "abab", searching for "ab" from 1 in mode 0 skips
  // the match at 0 and gives 2.
  const SearchCase cases[] = {
      // Whole text: the start is ignored, a match at 0 or 1 counts.
      {"/>", "/>", 0, 1, 0},
      {"/>", "/>", 2, 1, 0},
      {"a/>", "/>", 5, 1, 1},
      {"<r a=\"1\"/>", "/>", 2, 1, 8},
      {"\xC3\xA9\xE2\x82\xAC/>", "/>", 0, 1, 2},  // byte index would be 5
      {"abc", "x", 0, 1, -1},
      {"ab", "abc", 0, 1, -1},
      {"abc", "", 2, 1, 0},
      // From a character position.
      {"/>", "/>", 0, 0, 0},
      {"abab", "ab", 1, 0, 2},
      {"abab", "ab", 3, 0, -1},
      {"\xC3\xA9"
       "a\xC3\xA9"
       "a",
       "a", 2, 0, 3},  // start is a character index
      {"ab", "a", -5, 0, 0},
      {"ab", "a", 3, 0, -1},
      {"abc", "", 2, 0, 2},
      // Last occurrence at or after the start.
      {"abab", "ab", 0, 2, 2},
      {"abab", "ab", 2, 2, 2},
      {"abab", "ab", 3, 2, -1},
      {"a\xC3\xA9"
       "a\xC3\xA9"
       "a",
       "a", 1, 2, 4},
      {"abcabc", "abc", -1, 2, 3},
      {"abc", "", 1, 2, 1},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(c.expected, OZMUnicodeString(c.text).SearchSubString(c.pattern, c.start, c.mode))
        << "text \"" << c.text << "\" pattern \"" << c.pattern << "\" start " << c.start << " mode "
        << c.mode;
  }
}

// ---------------------------------------------------------------------------
// Compare

TEST(UnicodeStringTest, CompareFoldsOnlyAsciiLetters) {
  // The result is 2 for identical text, 1 for text that is equal once ASCII case is ignored, and 0
  // for different text, so a caller testing for nonzero accepts both kinds of match.
  struct {
    const char* a;
    const char* b;
    int expected;
  } const cases[] = {
      {"abc", "abc", 2}, {"", "", 2},
      {"abc", "ABC", 1}, {"Content-Length", "content-length", 1},
      {"abc", "abd", 0}, {"abc", "abcd", 0},
      {"", "a", 0},      {"\xC3\xA9", "\xC3\x89", 0},  // U+00E9 vs U+00C9: only ASCII folds
      {"[", "{", 0},                                   // differ by 0x20 but are not letters
      {"@", "`", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, OZMUnicodeString(c.a).Compare(c.b)) << c.a << " / " << c.b;
    // Swapping the operands must give the same result, since Compare reports equality and not
    // order.
    EXPECT_EQ(c.expected, OZMUnicodeString(c.b).Compare(c.a)) << c.b << " / " << c.a;
  }
}

// ---------------------------------------------------------------------------
// Numbers

TEST(UnicodeStringTest, BuildFromNumWritesDecimal) {
  struct {
    int number;
    const char* expected;
  } const ints[] = {
      {0, "0"}, {7, "7"}, {-1, "-1"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : ints) {
    OZMUnicodeString text("old");
    EXPECT_EQ(0, text.BuildFromNum(c.number, "%d"));
    EXPECT_EQ(c.expected, text.GetUTF8());
  }
  const long longs[] = {0L, -42L, LONG_MAX, LONG_MIN};
  for (long number : longs) {
    // A long takes either format, whereas an int takes only "%d", as the rejection test below
    // shows.
    for (const char* format : {"%d", "%ld"}) {
      OZMUnicodeString text("old");
      EXPECT_EQ(0, text.BuildFromNum(number, format));
      EXPECT_EQ(std::to_string(number), text.GetUTF8()) << format;
    }
  }
}

TEST(UnicodeStringTest, BuildFromNumRejectsOtherFormats) {
  // The format has to match exactly: a width, a trailing space or another conversion gives -1 and
  // leaves the old text in place.
  for (const char* format : {"%ld", "%x", "%5d", "%s", "%n", "", "d", "%d "}) {
    OZMUnicodeString text("old");
    EXPECT_EQ(-1, text.BuildFromNum(12, format)) << format;
    EXPECT_EQ("old", text.GetUTF8()) << format;
  }
  OZMUnicodeString text("old");
  EXPECT_EQ(-1, text.BuildFromNum(12, nullptr));
  EXPECT_EQ(-1, text.BuildFromNum(12L, "%lx"));
  EXPECT_EQ(-1, text.BuildFromNum(12L, nullptr));
  EXPECT_EQ("old", text.GetUTF8());
}

TEST(UnicodeStringTest, ConvertToNumReadsLeadingDecimal) {
  // Leading white space and one sign are skipped, then digits are read up to the first other
  // character, so " 42abc" gives 42. Without a digit straight after the sign, or with a value
  // outside int, the result is 0; nothing is clamped to INT_MAX or INT_MIN.
  struct {
    const char* text;
    int result;
    int value;
  } const cases[] = {
      {"2000", 1, 2000},
      {"2000\n", 1, 2000},
      {" 42abc", 1, 42},
      {" \t\n\v\f\r5", 1, 5},
      {"-7", 1, -7},
      {"+7", 1, 7},
      {"007", 1, 7},
      {"4 2", 1, 4},
      {"0", 1, 0},
      {"2147483647", 1, INT_MAX},
      {"-2147483648", 1, INT_MIN},
      {"abc", 0, 0},
      {"", 0, 0},
      {"   ", 0, 0},
      {"-", 0, 0},
      {"+-1", 0, 0},
      {"- 5", 0, 0},
      {"2147483648", 0, 0},
      {"-2147483649", 0, 0},
      {"99999999999999999999999", 0, 0},
  };
  for (const auto& c : cases) {
    // A value that no row expects, so the check below can tell that a failed conversion left the
    // caller's variable alone.
    int number = 12345;
    EXPECT_EQ(c.result, OZMUnicodeString(c.text).ConvertToNum(&number, "%d")) << c.text;
    EXPECT_EQ(c.result == 1 ? c.value : 12345, number) << c.text;
  }
  int number = 12345;
  // An unsupported format is reported as 0 here, the same as text without a number, not as the -1
  // of BuildFromNum.
  EXPECT_EQ(0, OZMUnicodeString("12").ConvertToNum(&number, "%ld"));
  EXPECT_EQ(0, OZMUnicodeString("12").ConvertToNum(&number, nullptr));
  EXPECT_EQ(12345, number);
}

// ---------------------------------------------------------------------------
// Right

TEST(UnicodeStringTest, RightTakesLastCharacters) {
  // Characters of 1, 2, 3 and 4 bytes, so counting bytes instead of characters would cut in the
  // wrong place: the last two characters are 3 + 4 = 7 bytes.
  const char* const mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  struct {
    const char* text;
    std::int32_t count;
    const char* expected;
  } const cases[] = {
      {"abc", 2, "bc"},
      {"abc", 3, "abc"},
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"abc", -1, ""},
      {"", 3, ""},
      {mixed, 1, "\xF0\x9F\x98\x80"},
      {mixed, 2, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {mixed, 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {mixed, 4, mixed},
  };
  for (const auto& c : cases) {
    // A count beyond the length gives the whole text, and zero or a negative count gives an empty
    // one.
    EXPECT_EQ(c.expected, OZMUnicodeString(c.text).Right(c.count).GetUTF8())
        << c.text << " " << c.count;
  }
}

}  // namespace
