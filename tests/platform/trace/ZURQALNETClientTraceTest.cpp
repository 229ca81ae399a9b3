// Trace channels: output format, switching, capture, line limits, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OZMUnicodeString.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURQALNETClientTrace.h"

namespace {

using qalnet_test::TraceCapture;

// An empty title goes in as a null pointer, and lines written to a file then carry the channel's
// name as prefix; with the title "Shown" they carry that instead.
std::unique_ptr<ZURQALNETClientTrace> MakeChannel(std::string name, int lineLimit = 1024,
                                                  std::string destination = "STDOUT",
                                                  std::string title = "") {
  return std::make_unique<ZURQALNETClientTrace>(name.data(), title.empty() ? nullptr : title.data(),
                                                destination.data(), lineLimit, OZMTraMode_Default);
}

// Every test starts with all channels off, whatever the environment says, and
// leaves the environment's configuration behind.
class ZURQALNETClientTraceTest : public testing::Test {
 protected:
  void SetUp() override { ZURQALNETClientTrace::Configure(nullptr, nullptr); }
  void TearDown() override { ZURQALNETClientTrace::ConfigureFromEnvironment(); }
};

using Lines = std::vector<std::string>;

TEST_F(ZURQALNETClientTraceTest, CaptureGivesTheLinesVerbatim) {
  auto channel = MakeChannel("TraceVerbatim");
  TraceCapture capture("TraceVerbatim");
  EXPECT_TRUE(channel->IsActive());
  {
    // The step has a block of its own because its destructor writes the "< Unit::Operation" line,
    // which has to be there before the captured lines are compared.
    ZURQALNETClientTraceStep step(channel.get(), "Unit::Operation");
    ZURQALNETClientTrace& trace = step.Trace();
    trace << "port [" << std::int32_t{2000} << "," << 5000L << "]"
          << "\n";
    trace << "first\nsecond\n";
    trace << OZMUnicodeString("gr\xC3\xBC\xC3\x9F") << "\n";
    trace << "negative " << std::int32_t{-7} << "\n";
    // E_FAIL is 0x80004005, which as a signed 32-bit number reads -2147467259.
    trace << ZURQALNETClientTrace_returns << E_FAIL << ZURQALNETClientTrace_nl;
  }
  EXPECT_EQ((Lines{"> Unit::Operation", "port [2000,5000]", "first", "second", "gr\xC3\xBC\xC3\x9F",
                   "negative -7", "returns -2147467259", "< Unit::Operation"}),
            capture.Lines());
}

TEST_F(ZURQALNETClientTraceTest, StepsEndUnfinishedLines) {
  auto channel = MakeChannel("TraceSteps");
  TraceCapture capture("TraceSteps");
  {
    ZURQALNETClientTraceStep outer(channel.get(), "Outer");
    *channel << "before inner";
    // Opening a step ends the line that "before inner" left unfinished, so "> Inner" starts on a
    // line of its own. At the end of the block the inner step is destroyed first, ends "no line
    // end" in the same way and writes "< Inner" before "< Outer" appears.
    ZURQALNETClientTraceStep inner(channel.get(), "Inner");
    *channel << "no line end";
  }
  EXPECT_EQ((Lines{"> Outer", "before inner", "> Inner", "no line end", "< Inner", "< Outer"}),
            capture.Lines());
}

TEST_F(ZURQALNETClientTraceTest, InactiveChannelWritesNothing) {
  qalnet_test::TempDir dir;
  const std::string file = dir.File("trace.txt");
  // An empty list switches no channel on, even though an output file is given.
  ZURQALNETClientTrace::Configure("", file.c_str());
  auto channel = MakeChannel("TraceQuiet");
  TraceCapture other("TraceSomeOtherName");
  EXPECT_FALSE(channel->IsActive());
  {
    ZURQALNETClientTraceStep step(channel.get(), "Quiet");
    *channel << "dropped" << std::int32_t{1} << "\n";
  }
  EXPECT_TRUE(other.Lines().empty());
  ZURQALNETClientTrace::Configure(nullptr, nullptr);
  EXPECT_EQ("", qalnet_test::ReadFileText(file));

  // A step opened while the channel was off does not close once it is on.
  {
    ZURQALNETClientTraceStep step(channel.get(), "Late");
    // StartCapture is called by hand because the capture has to begin after the step was opened
    // and last beyond its end: a stray "< Late" line would then show up in the text StopCapture
    // gives.
    ZURQALNETClientTrace::StartCapture("TraceQuiet");
    *channel << "inside\n";
  }
  EXPECT_EQ("inside\n", ZURQALNETClientTrace::StopCapture());
}

TEST_F(ZURQALNETClientTraceTest, ConfiguredFileGetsPrefixedLines) {
  qalnet_test::TempDir dir;
  const std::string file = dir.File("trace.txt");
  auto early = MakeChannel("TraceFileEarly");
  ZURQALNETClientTrace::Configure("all", file.c_str());
  // Its own destination is STDERR, yet its line is expected in the configured file, which takes
  // precedence.
  auto titled = MakeChannel("TraceFileTitled", 1024, "STDERR", "Shown");
  ASSERT_TRUE(early->IsActive());
  ASSERT_TRUE(titled->IsActive());  // built after Configure, still switched on
  {
    ZURQALNETClientTraceStep step(early.get(), "Step");
    *early << "hello " << std::int32_t{42} << "\n";
  }
  *titled << "titled\n";
  ZURQALNETClientTrace::Configure(nullptr, nullptr);
  EXPECT_FALSE(early->IsActive());
  *early << "after\n";
  EXPECT_EQ(
      "TraceFileEarly | > Step\n"
      "TraceFileEarly | hello 42\n"
      "TraceFileEarly | < Step\n"
      "Shown | titled\n",
      qalnet_test::ReadFileText(file));
}

TEST_F(ZURQALNETClientTraceTest, ChannelDestinationFile) {
  qalnet_test::TempDir dir;
  const std::string file = dir.File("channel.txt");
  auto channel = MakeChannel("TraceOwnFile", 1024, file);
  ZURQALNETClientTrace::Configure("TraceOwnFile", nullptr);
  *channel << "one\n"
           << "two\n";
  ZURQALNETClientTrace::Configure(nullptr, nullptr);
  EXPECT_EQ("TraceOwnFile | one\nTraceOwnFile | two\n", qalnet_test::ReadFileText(file));
}

TEST_F(ZURQALNETClientTraceTest, ListSwitchesOnOnlyNamedChannels) {
  auto a = MakeChannel("TraceListA");
  auto b = MakeChannel("TraceListB");
  auto c = MakeChannel("TraceListC");
  // Names match whole, and blanks around them are ignored. TraceListAB is longer and TraceList
  // shorter than TraceListA, so a prefix comparison in either direction would switch a channel on
  // in the third case.
  struct Case {
    const char* list;
    bool a, b, c;
  } cases[] = {
      {"TraceListA", true, false, false},
      {" TraceListA , TraceListC", true, false, true},
      {"TraceListAB,TraceList", false, false, false},
      {"all", true, true, true},
      {"", false, false, false},
      {nullptr, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.list != nullptr ? k.list : "(null)");
    ZURQALNETClientTrace::Configure(k.list, nullptr);
    EXPECT_EQ(k.a, a->IsActive());
    EXPECT_EQ(k.b, b->IsActive());
    EXPECT_EQ(k.c, c->IsActive());
  }

  const char* old = std::getenv("QALNET_TRACE");
  // Copied because the pointer from getenv may no longer be good once the variable is set; from
  // here on old only tells whether there was a value at all.
  const std::string saved = old != nullptr ? old : "";
  qalnet_test::SetEnvironment("QALNET_TRACE", "TraceListB");
  ZURQALNETClientTrace::ConfigureFromEnvironment();
  EXPECT_FALSE(a->IsActive());
  EXPECT_TRUE(b->IsActive());
  // A variable that did not exist is passed back as null, not as an empty string. This must happen
  // before the test ends, as TearDown configures from the environment again.
  qalnet_test::SetEnvironment("QALNET_TRACE", old != nullptr ? saved.c_str() : nullptr);
}

TEST_F(ZURQALNETClientTraceTest, CaptureCoversLaterChannelsAndRestoresConfiguration) {
  auto first = MakeChannel("TraceShared");
  auto other = MakeChannel("TraceNotShared");
  ZURQALNETClientTrace::StartCapture("TraceShared");
  // Created during the capture under the same name, this channel is captured too; both add to one
  // text in the order they write.
  auto second = MakeChannel("TraceShared");
  EXPECT_TRUE(second->IsActive());
  EXPECT_FALSE(other->IsActive());
  *first << "from first\n";
  *second << "from second\n";
  *other << "not captured\n";
  EXPECT_EQ("from first\nfrom second\n", ZURQALNETClientTrace::StopCapture());
  EXPECT_FALSE(first->IsActive());
  EXPECT_FALSE(second->IsActive());

  std::vector<std::string> names = ZURQALNETClientTrace::LiveChannelNames();
  EXPECT_EQ(2, std::count(names.begin(), names.end(), "TraceShared"));
  // Destroying one of two channels with the same name takes away one entry, so the name stays
  // known through the other.
  second.reset();
  names = ZURQALNETClientTrace::LiveChannelNames();
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "TraceShared"));
}

// What a list names that no channel has: names match as Configure matches
// them, and a channel that is gone is no longer known.
TEST_F(ZURQALNETClientTraceTest, UnknownChannelNamesAreThoseNoChannelHas) {
  auto known = MakeChannel("TraceKnown");
  auto gone = MakeChannel("TraceGone");
  gone.reset();
  // Empty items between commas are skipped and "all" is accepted in both spellings tried, while
  // channel names are case-sensitive. The result is sorted without duplicates: three bogus items
  // in two spellings give two entries, "TraceBogus" first because capitals sort before small
  // letters.
  const struct {
    const char* list;
    Lines unknown;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"TraceKnown", {}},
      {" all , TraceKnown ,", {}},
      {"ALL", {}},
      {"TraceBogus", {"TraceBogus"}},
      {"tracebogus,TraceKnown , TraceBogus,TraceBogus", {"TraceBogus", "tracebogus"}},
      {"traceknown", {"traceknown"}},
      {"TraceGone", {"TraceGone"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.unknown, ZURQALNETClientTrace::UnknownChannelNames(c.list))
        << (c.list != nullptr ? c.list : "null");
}

TEST_F(ZURQALNETClientTraceTest, LongLinesAreCut) {
  const std::string limit(64, 'x');
  // The limit counts bytes and leaves out the added dots. With limit 70, 60 x and 60 y keep all
  // the x and 10 y. With limit 64, 63 x and a two-byte character would need 65 bytes, so the
  // character is dropped whole and 63 bytes remain.
  struct Case {
    const char* label;
    int lineLimit;
    std::vector<std::string> pieces;
    std::string expected;
  } cases[] = {
      {"exactly the limit", 64, {limit}, limit},
      {"one byte more", 64, {limit, "y"}, limit + "..."},
      {"limits below 64 count as 64", 10, {std::string(100, 'x')}, limit + "..."},
      {"cut across pieces",
       70,
       {std::string(60, 'x'), std::string(60, 'y')},
       std::string(60, 'x') + std::string(10, 'y') + "..."},
      {"no half character", 64, {std::string(63, 'x') + "\xC3\xA9z"}, std::string(63, 'x') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto channel = MakeChannel("TraceLong", c.lineLimit);
    TraceCapture capture("TraceLong");
    for (const std::string& piece : c.pieces) *channel << piece.c_str();
    *channel << "\n"
             << "next\n";
    EXPECT_EQ((Lines{c.expected, "next"}), capture.Lines());
  }
}

TEST_F(ZURQALNETClientTraceTest, LinesFromSeveralThreadsStayWhole) {
  auto channel = MakeChannel("TraceThreads");
  TraceCapture capture("TraceThreads");
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  // The lambda takes t by value because the loop changes it while threads already run; the channel
  // can be taken by reference, as the threads are joined before it goes.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&channel, t] {
      for (int i = 0; i < kLines; ++i) *channel << "T" << std::int32_t{t} << "-" << i << "\n";
    });
  for (std::thread& thread : threads) thread.join();

  // The order between threads is not fixed, so the lines are compared as a set.
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      expected.insert("T" + std::to_string(t) + "-" + std::to_string(i));
  const Lines& lines = capture.Lines();
  // A set hides repeats, so the count of 4 * 200 = 800 lines is checked separately.
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kLines), lines.size());
  EXPECT_EQ(expected, std::set<std::string>(lines.begin(), lines.end()));
}

}  // namespace
