// UTF-8 and the Windows API's UTF-16 (Windows only): every character comes
// through both ways, those outside the Basic Multilingual Plane as surrogate
// pairs; what is not valid becomes U+FFFD; the length is the text's, a zero
// inside it too.
#include <gtest/gtest.h>

#include <string>

#include "OZMWideText.h"

namespace {

struct WideCase {
  const char* name;
  std::string utf8;
  std::wstring utf16;
};

class WideTextTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideTextTest, ConvertsBothWays) {
  const WideCase& c = GetParam();
  EXPECT_EQ(c.utf16, OZMWiden(c.utf8));
  EXPECT_EQ(c.utf8, OZMNarrow(c.utf16));
  EXPECT_EQ(c.utf8, OZMNarrow(c.utf16.data(), c.utf16.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WideTextTest,
    ::testing::Values(WideCase{"Empty", "", L""}, WideCase{"Ascii", "port 2000", L"port 2000"},
                      WideCase{"TwoBytes", "caf\xC3\xA9", L"caf\u00E9"},
                      WideCase{"ThreeBytes", "\xE2\x82\xAC 5", L"\u20AC 5"},
                      WideCase{"SurrogatePair", "a\xF0\x9F\x98\x80z", L"a\xD83D\xDE00z"},
                      WideCase{"ZeroInside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
    [](const ::testing::TestParamInfo<WideCase>& param) { return std::string(param.param.name); });

TEST(WideTextTest, WhatIsNotValidBecomesTheReplacementCharacter) {
  EXPECT_EQ(L"a\uFFFD-", OZMWiden("a\xFF-"));
  EXPECT_EQ(L"\uFFFD", OZMWiden("\xC3"));                             // a sequence cut short
  EXPECT_EQ("a\xEF\xBF\xBD-", OZMNarrow(std::wstring(L"a\xD800-")));  // unpaired
  EXPECT_EQ("\xEF\xBF\xBD", OZMNarrow(std::wstring(L"\xDE00")));
}

TEST(WideTextTest, ConvertsOnlyTheLengthGiven) {
  const wchar_t text[] = L"name=value";
  EXPECT_EQ("name", OZMNarrow(text, 4));
  EXPECT_EQ("", OZMNarrow(text, 0));
}

}  // namespace
