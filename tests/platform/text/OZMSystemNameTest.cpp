// Names as the system has them: a string read from 8-bit text keeps the
// bytes that are not UTF-8 for GetSystemName and shows them as U+FFFD; valid
// text and messages (BuildFromUTF8) keep nothing more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteNames.h"
#include "OZMSystem.h"
#include "OZMUnicodeString.h"

namespace {

using qalnet_test::kNamesAreBytes;

const std::string kFFFD = "\xEF\xBF\xBD";

// What BuildFromUTF8 makes of `bytes`: the text a message of them shows.
OZMUnicodeString Message(const std::string& bytes) {
  OZMUnicodeString text;
  text.BuildFromUTF8(bytes.data(), bytes.size());
  return text;
}

// What GetSystemName gives for a string read from `bytes`.
std::string SystemNameOf(const std::string& bytes) {
  return kNamesAreBytes ? bytes : Message(bytes).GetUTF8();
}

bool IsUTF8(const std::string& bytes) {
  return Message(bytes).GetUTF8() == bytes;
}

struct NameCase {
  const char* name;
  std::string bytes;
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) {
  return os << c.name;
}

const NameCase kNames[] = {
    {"Ascii", "tarvex"},
    {"TwoByte", "caf\xC3\xA9"},
    {"ThreeByte", "\xE2\x82\xAC"},
    {"FourByte", "\xF0\x9F\x98\x80"},
    {"ReplacementCharacterItself", "\xEF\xBF\xBD"},
    {"Latin1", "caf\xE9"},
    {"LoneContinuations", "a\x80z\xBF"},
    {"TruncatedTwo", "a\xC3"},
    {"TruncatedThree", "\xE2\x82z"},
    {"TruncatedFour", "\xF0\x9F\x98"},
    {"TruncatedBeforeLead", "\xE2\x82\xC3\xA9"},
    {"OverlongLeads", "\xC0\xAF\xC1\xBF"},
    {"OverlongThreeAndFour", "\xE0\x80\xAF\xF0\x8F\xBF\xBF"},
    {"SurrogateHigh", "\xED\xA0\x80"},
    {"SurrogateLowAsAnEscapeWouldBe", "\xED\xB2\x80\xED\xB3\xBF"},
    {"AboveMax", "\xF4\x90\x80\x80"},
    {"BytesF5ToFF", "\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF"},
    {"EveryHighByte", qalnet_test::ByteFolderNames()[1]},
};

class SystemNameTest : public ::testing::TestWithParam<NameCase> {};

// The name's bytes come back whole, through copies, joins and Right, while
// its text is the message's: valid UTF-8, the same U+FFFD.
TEST_P(SystemNameTest, BytesRoundTripAndTheTextIsTheMessages) {
  const std::string& bytes = GetParam().bytes;
  const OZMUnicodeString name(bytes.c_str());
  const OZMUnicodeString message = Message(bytes);
  EXPECT_EQ(SystemNameOf(bytes), name.GetSystemName());
  EXPECT_EQ(message.GetUTF8(), name.GetUTF8());
  EXPECT_EQ(message.GetLengthInChar(), name.GetLengthInChar());
  EXPECT_TRUE(IsUTF8(name.GetUTF8()));
  EXPECT_EQ(message.GetUTF8(), message.GetSystemName()) << "a message keeps no bytes";
  // Valid text is unchanged in every respect; a name that is not differs
  // from the message that shows the same.
  EXPECT_EQ(IsUTF8(bytes), name == message);
  EXPECT_EQ(IsUTF8(bytes) ? 2 : 0, name.Compare(message));

  OZMUnicodeString assigned;
  assigned = bytes.c_str();
  const OZMUnicodeString copied(assigned);
  EXPECT_TRUE(copied == name);
  EXPECT_EQ(SystemNameOf(bytes), name.Right(name.GetLengthInChar()).GetSystemName());

  OZMUnicodeString* path = nullptr;
  ASSERT_EQ(S_OK, OZMMakePath(&name, &name, &path));
  const std::string separator = kNamesAreBytes ? "/" : "\\";
  EXPECT_EQ(SystemNameOf(bytes + separator + bytes), path->GetSystemName());
  EXPECT_EQ(message.GetUTF8() + separator + message.GetUTF8(), path->GetUTF8());
  delete path;
}

INSTANTIATE_TEST_SUITE_P(Table, SystemNameTest, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(SystemNameTest, NamesThatShowAlikeStayApart) {
  const OZMUnicodeString e9("caf\xE9");
  const OZMUnicodeString e8("caf\xE8");
  EXPECT_EQ(e9.GetUTF8(), e8.GetUTF8());
  EXPECT_FALSE(e9 == e8);
  EXPECT_EQ(0, e9.Compare(e8));
  EXPECT_EQ(1, OZMUnicodeString("CAF\xE9").Compare(e9)) << "ASCII case still folds";
}

// Appending joins bytes: kept bytes that complete a sequence become text,
// and the text is always the bytes decoded.
TEST(SystemNameTest, AppendingJoinsTheBytes) {
  if (!kNamesAreBytes) GTEST_SKIP() << "GetSystemName is the UTF-8 text here";
  struct {
    std::string first, second, bytes;
    bool keeps;
  } cases[] = {
      {"a\xC3", "\xA9", "a\xC3\xA9", false},                 // completed across the join
      {"dir", "/caf\xE9", "dir/caf\xE9", true},              // valid, then kept
      {"caf\xE9", "/x\xC3\xA9", "caf\xE9/x\xC3\xA9", true},  // kept, then valid
      {"\xFF", "\xFF", "\xFF\xFF", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    OZMUnicodeString byText(c.first.c_str());
    byText += c.second.c_str();
    OZMUnicodeString byString(c.first.c_str());
    byString += OZMUnicodeString(c.second.c_str());
    for (const OZMUnicodeString* joined : {&byText, &byString}) {
      EXPECT_EQ(c.bytes, joined->GetSystemName());
      EXPECT_EQ(Message(c.bytes).GetUTF8(), joined->GetUTF8());
      EXPECT_EQ(c.keeps, joined->GetSystemName() != joined->GetUTF8());
    }
  }
  OZMUnicodeString twice("caf\xE9");
  twice += twice;
  EXPECT_EQ(
      "caf\xE9"
      "caf\xE9",
      twice.GetSystemName());
}

// Whatever replaces the text replaces the kept bytes too; the decoder
// appends after them.
TEST(SystemNameTest, ReplacingTheTextDropsTheKeptBytes) {
  if (!kNamesAreBytes) GTEST_SKIP() << "GetSystemName is the UTF-8 text here";
  OZMUnicodeString text("caf\xE9");
  text.BuildFromUTF8("caf\xE9", 4);
  EXPECT_EQ("caf" + kFFFD, text.GetSystemName());
  text = "caf\xE9";
  text.BuildFromNum(2000, "%d");
  EXPECT_EQ("2000", text.GetSystemName());
  text = "caf\xE9";
  text.Clear();
  EXPECT_TRUE(text.GetSystemName().empty());
  text = "caf\xE9";
  text = text.GetSystemName().c_str();
  EXPECT_EQ("caf\xE9", text.GetSystemName()) << "read from its own bytes";

  OZMUnicodeString out("caf\xE9");
  OZMUTF8Decoder decoder;
  decoder.Decode("/\xC3", 2, out);
  decoder.Decode("\xA9\xE2", 2, out);
  decoder.Finish(out);
  EXPECT_EQ("caf\xE9/\xC3\xA9" + kFFFD, out.GetSystemName());
  EXPECT_EQ("caf" + kFFFD + "/\xC3\xA9" + kFFFD, out.GetUTF8());
}

// Each character of the text has its bytes: a kept byte, a cut sequence
// (one U+FFFD for several bytes), a real U+FFFD.
TEST(SystemNameTest, RightTakesTheBytesOfItsCharacters) {
  if (!kNamesAreBytes) GTEST_SKIP() << "GetSystemName is the UTF-8 text here";
  const OZMUnicodeString name(
      "\xE2\x82"
      "a\xEF\xBF\xBD\xE9");
  ASSERT_EQ(4, name.GetLengthInChar());
  const std::vector<std::string> expected = {"", "\xE9", "\xEF\xBF\xBD\xE9", "a\xEF\xBF\xBD\xE9",
                                             "\xE2\x82"
                                             "a\xEF\xBF\xBD\xE9"};
  for (std::int32_t count = 0; count <= 5; ++count) {
    const std::size_t at = static_cast<std::size_t>(count < 4 ? count : 4);
    EXPECT_EQ(expected[at], name.Right(count).GetSystemName()) << count;
  }
}

}  // namespace
