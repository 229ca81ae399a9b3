// The receive loop shared by the server's and the client's Read, fed piece
// by piece.
#include "ZURQALNETMessageReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Feeds `pieces` until the receiver reports the message complete; gives the
// number of pieces used (0 when it never completed).
std::size_t Feed(ZURQALNETMessageReceiver& receiver, const std::vector<std::string>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (receiver.AddPiece(pieces[i].data(), pieces[i].size())) return i + 1;
  return 0;
}

TEST(ZURQALNETMessageReceiverTest, CompletesOnThePieceWhereTheTerminatorAppears) {
  struct Case {
    const char* description;
    std::vector<std::string> pieces;
    std::size_t completedAfter;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"terminator alone", {"/>"}, 1, "/>"},
      {"terminator at the start", {"/>rest"}, 1, "/>rest"},
      {"split terminator", {"<a /", ">"}, 2, "<a />"},
      {"split after empty pieces", {"<a /", "", "", ">x"}, 4, "<a />x"},
      {"second piece ends it", {"<a>", "</a><b/>", "<c/>"}, 2, "<a></a><b/>"},
      {"never complete", {"<a", "b>", "/", " >"}, 0, "<ab>/ >"},
  };
  for (const Case& c : cases) {
    ZURQALNETMessageReceiver receiver("/>");
    EXPECT_EQ(c.completedAfter, Feed(receiver, c.pieces)) << c.description;
    EXPECT_EQ(c.text, receiver.Text().GetUTF8()) << c.description;
  }
}

TEST(ZURQALNETMessageReceiverTest, LongTerminatorSplitAnywhere) {
  const std::string message = "<response>ok</response>";
  for (std::size_t cut1 = 1; cut1 < message.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 < message.size(); ++cut2) {
      ZURQALNETMessageReceiver receiver("</response>");
      const std::vector<std::string> pieces = {
          message.substr(0, cut1), message.substr(cut1, cut2 - cut1), message.substr(cut2)};
      ASSERT_EQ(3u, Feed(receiver, pieces)) << cut1 << "," << cut2;
      EXPECT_EQ(message, receiver.Text().GetUTF8());
    }
  }
}

TEST(ZURQALNETMessageReceiverTest, CharactersSplitBetweenPiecesStayWhole) {
  const std::string message =
      "a\xC3\xA9"
      "b\xE2\x82\xAC"
      "c\xF0\x9F\x98\x80"
      "d/>";
  for (std::size_t cut = 1; cut < message.size(); ++cut) {
    ZURQALNETMessageReceiver receiver("/>");
    ASSERT_EQ(2u, Feed(receiver, {message.substr(0, cut), message.substr(cut)})) << cut;
    EXPECT_EQ(message, receiver.Text().GetUTF8()) << "cut after byte " << cut;
  }
}

TEST(ZURQALNETMessageReceiverTest, InvalidBytesBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  {
    ZURQALNETMessageReceiver receiver("/>");
    ASSERT_EQ(1u, Feed(receiver, {"a\xFF"
                                  "b/>"}));
    EXPECT_EQ("a" + replacement + "b/>", receiver.Text().GetUTF8());
  }
  {
    // A sequence cut short by the end of the message is not held back.
    ZURQALNETMessageReceiver receiver("/>");
    ASSERT_EQ(1u, Feed(receiver, {"a/>\xE2\x82"}));
    EXPECT_EQ("a/>" + replacement, receiver.Text().GetUTF8());
  }
  {
    // A failed receive shows every byte that came, the held-back ones too.
    ZURQALNETMessageReceiver receiver("/>");
    ASSERT_EQ(0u, Feed(receiver, {"<a \xF0\x9F"}));
    receiver.Finish();
    EXPECT_EQ("<a " + replacement, receiver.Text().GetUTF8());
  }
}

TEST(ZURQALNETMessageReceiverTest, SameAnswerAsSearchingTheWholeText) {
  // Random streams over a small alphabet with two- and three-byte characters,
  // cut at random (also inside a character): the receiver must stop on the
  // first piece after which the whole text holds the terminator.
  std::mt19937 random(20261222);
  const std::string alphabet = "/></response>ab";
  const char* const wide[] = {"\xC3\xA9", "\xE2\x82\xAC"};  // e acute, euro sign
  for (int round = 0; round < 2000; ++round) {
    std::string stream;
    const int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      if (random() % 8 == 0) {
        stream += wide[random() % 2];
      } else {
        stream += alphabet[random() % alphabet.size()];
      }
    }
    const char* terminator = round % 2 == 0 ? "/>" : "</response>";

    ZURQALNETMessageReceiver receiver(terminator);
    std::string seen;
    std::size_t position = 0;
    bool expectedDone = false;
    while (position < stream.size()) {
      const std::size_t size = random() % 6;
      const std::string piece = stream.substr(position, size);
      position += piece.size();
      seen += piece;
      expectedDone = seen.find(terminator) != std::string::npos;
      const bool done = receiver.AddPiece(piece.data(), piece.size());
      ASSERT_EQ(expectedDone, done) << "stream " << stream << ", seen " << seen;
      if (done) break;
    }
    // A character cut by the end of the last piece is ended as BuildFromUTF8
    // ends it.
    if (!expectedDone) receiver.Finish();
    OZMUnicodeString expected;
    expected.BuildFromUTF8(seen.data(), seen.size());
    EXPECT_EQ(expected.GetUTF8(), receiver.Text().GetUTF8());
  }
}

// The read-ahead of OZMSockets as a model: each fill of the list in turn, an
// empty one standing for a wait that ran out; the peer closes after the last.
class ModelSocket {
 public:
  explicit ModelSocket(const std::vector<std::string>& fills) : _fills(fills) {}

  int ReceiveView(std::uint32_t size, std::int32_t, const char** bytes, std::uint32_t* available) {
    *bytes = nullptr;
    *available = 0;
    if (_begin == _fill.size()) {
      if (_next == _fills.size()) return OZMSOCK_E_PEER_CLOSED;
      _fill = _fills[_next++];
      _begin = 0;
      if (_fill.empty()) return OZMSOCK_RECEIVE_AGAIN;
    }
    *bytes = _fill.data() + _begin;
    *available = static_cast<std::uint32_t>(std::min<std::size_t>(size, _fill.size() - _begin));
    return 0;
  }
  void ConsumeView(std::uint32_t count) { _begin += count; }

  // SmartReceive: a copy of at most `size` bytes of the view.
  int SmartReceive(char* buffer, std::uint32_t size, std::uint32_t* received) {
    const char* bytes = nullptr;
    const int result = ReceiveView(size, 0, &bytes, received);
    if (*received != 0) std::memcpy(buffer, bytes, *received);
    ConsumeView(*received);
    return result;
  }

 private:
  const std::vector<std::string>& _fills;
  std::string _fill;
  std::size_t _begin = 0;
  std::size_t _next = 0;
};

// One Read as the rule states it: a 500-byte piece per receive call, the
// whole text so far searched after each; the message decoded whole.
struct Read {
  int result;
  std::string text;
  std::size_t receiveCalls;
  bool operator==(const Read& other) const {
    return result == other.result && text == other.text && receiveCalls == other.receiveCalls;
  }
};

Read ReadPieceByPiece(ModelSocket& socket, const char* terminator) {
  Read read{0, "", 0};
  std::string bytes;
  for (;;) {
    char buffer[ZURQALNETMessageReceiver::kPieceSize];
    std::uint32_t received = 0;
    ++read.receiveCalls;
    read.result = socket.SmartReceive(buffer, sizeof buffer, &received);
    if (read.result != 0 && read.result != OZMSOCK_RECEIVE_AGAIN) break;
    read.result = 0;
    bytes.append(buffer, received);
    if (bytes.find(terminator) != std::string::npos) break;
  }
  OZMUnicodeString text;
  text.BuildFromUTF8(bytes.data(), bytes.size());
  read.text = text.GetUTF8();
  return read;
}

Read ReadByViews(ModelSocket& socket, const char* terminator) {
  Read read{0, "", 0};
  ZURQALNETMessageReceiver receiver(terminator);
  read.result =
      receiver.Receive(socket, 0, [&read](std::size_t calls) { read.receiveCalls += calls; });
  read.text = receiver.Text().GetUTF8();
  return read;
}

TEST(ZURQALNETMessageReceiverTest, ViewsOfTheReadAheadGiveWhatPieceByPieceReceivingGives) {
  // Random streams of messages, the read-ahead filled in random amounts (up
  // to several pieces, also none), read to the end both ways: every Read
  // must end on the same piece, with the same text, result and number of
  // receive calls; what a message leaves in the read-ahead starts the next.
  std::mt19937 random(20261225);
  const char* const tokens[] = {
      "/>",           "</response>",      "/",    ">",   "</resp", "a", "bcdefgh", "\xC3\xA9",
      "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2", "\xFF"};
  for (int round = 0; round < 2000; ++round) {
    std::string stream;
    const std::size_t length = random() % 4000;
    while (stream.size() < length) {
      const std::size_t token = random() % (sizeof tokens / sizeof tokens[0]);
      // Terminators are rare, so that messages span several pieces.
      if (token < 2 && random() % 8 != 0) continue;
      stream += tokens[token];
      if (random() % 4 == 0) stream.append(random() % 600, 'x');
    }
    std::vector<std::string> fills;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t size = random() % 5 == 0 ? 0 : 1 + random() % 1700;
      fills.push_back(stream.substr(at, size));
      at += fills.back().size();
    }
    const char* terminator = round % 2 == 0 ? "/>" : "</response>";

    ModelSocket pieces(fills);
    ModelSocket views(fills);
    for (int message = 0;; ++message) {
      const Read expected = ReadPieceByPiece(pieces, terminator);
      const Read got = ReadByViews(views, terminator);
      ASSERT_EQ(expected, got) << "round " << round << ", message " << message << ": expected "
                               << expected.receiveCalls << " calls, " << expected.text.size()
                               << " bytes, result " << expected.result << "; got "
                               << got.receiveCalls << ", " << got.text.size() << ", " << got.result;
      if (expected.result != 0) break;
    }
  }
}

TEST(ZURQALNETMessageReceiverTest, KeepForReuseGivesLongMessagesMemoryBackAfterAnOrdinaryOne) {
  using Receiver = ZURQALNETMessageReceiver;
  constexpr std::size_t kOrdinary = Receiver::kLargeAfter;
  struct Case {
    const char* what;
    std::size_t text;     // bytes of text the string holds
    std::size_t room;     // its room before
    std::size_t message;  // the message just received
    bool keepsRoom;       // whether all the room stays
  };
  const Case cases[] = {
      {"ordinary after long: the long one's room goes", 30, Receiver::kLargeMessage, 30, false},
      {"ordinary after long, no text kept", 0, Receiver::kLargeMessage, 30, false},
      {"ordinary, room of an ordinary one", 30, kOrdinary, 30, true},
      {"long after long: reused", kOrdinary + 1, Receiver::kLargeMessage, kOrdinary + 1, true},
      {"a long one that failed keeps the reserved room", 0, Receiver::kLargeMessage, 1000000, true},
      {"a longer one that failed gives its room back", 0, 2 * Receiver::kLargeMessage,
       Receiver::kLargeMessage + 1, false},
  };
  for (const Case& c : cases) {
    OZMUnicodeString kept(std::string(c.text, 'a').c_str());
    kept.Reserve(c.room);
    const std::size_t room = kept.Capacity();
    Receiver::KeepForReuse(kept, c.message);
    EXPECT_EQ(std::string(c.text, 'a'), kept.GetUTF8()) << c.what;
    if (c.keepsRoom) {
      EXPECT_EQ(room, kept.Capacity()) << c.what;
    } else {
      EXPECT_LE(kept.Capacity(), c.text + kOrdinary) << c.what;
    }
  }
}

}  // namespace
