// Reading requests and writing replies over the accepted client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServerFixture.h"
#include "SocketTestPeer.h"
#include "SystemSockets.h"
#include "TestSupport.h"
#include "ZURQALNETSystemUtils.h"

using qalnet_test::RawSocket;
using qalnet_test::ServerFixture;
using qalnet_test::TraceCapture;

namespace {

// Sends exact bytes to the accepted client and checks what Read returns, what Write puts on the
// wire and how the trace and the counters follow. Read takes its input in pieces of at most 500
// bytes and ends with the piece that completes the terminator "/>", so many messages are sized
// around 500. Tests that need an exact number of pieces first let WaitQueued see the whole message
// in the system's queue. The counters are static and go on from test to test, so they are compared
// with values taken just before the call.
int CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(prefix, 0) == 0;
  }));
}

class ExchangeTest : public ServerFixture {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an
  // accepted client being there.
  void SetUp() override { ASSERT_HR(S_OK, ConnectClient(client)); }

  // Sends `bytes` in one send and reads one request.
  HRESULT SendAndRead(const std::string& bytes, OZMUnicodeString& request) {
    // One send does not promise one receive, as TCP may deliver the bytes in parts. Tests that
    // count pieces exactly send and wait for themselves.
    EXPECT_TRUE(client.SendAll(bytes));
    return server.Read(request);
  }

  // Waits until `count` bytes wait in the system's queue of the accepted
  // client, so that one receive takes them all.
  void WaitQueued(int count) {
    const int fd = ZURQALNETSocketTestPeer::Client(server)->GetHandler();
    ASSERT_TRUE(qalnet_test::WaitForQueuedBytes(fd, count)) << qalnet_test::QueuedBytes(fd);
  }

  // As a member of the derived class it is destroyed before the members of the base fixture.
  RawSocket client;
};

TEST_F(ExchangeTest, WholeRequestInOnePiece) {
  const std::int32_t readsBefore = ZURQALNETClientUtils::_iSocketRead;
  TraceCapture trace("ZURQALNETDetails");
  OZMUnicodeString request;
  ASSERT_HR(S_OK, SendAndRead("<ping id=\"1\"/>", request));
  EXPECT_EQ("<ping id=\"1\"/>", request.GetUTF8());
  // One step per complete request, however many pieces it took.
  EXPECT_EQ(readsBefore + 1, ZURQALNETClientUtils::_iSocketRead);

  const std::vector<std::string> expected = {
      "> ZURQALNETSocket::Read",
      " >>> Before Read : Socket Read Counter = " + std::to_string(readsBefore),
      " >>> After Read : Socket Read Counter = " + std::to_string(readsBefore + 1),
      "returns 0",
      "< ZURQALNETSocket::Read",
  };
  EXPECT_EQ(expected, trace.Lines());
}

TEST_F(ExchangeTest, RequestThatIsJustTheTerminator) {
  OZMUnicodeString request;
  // The shortest complete request: nothing has to come before the terminator.
  ASSERT_HR(S_OK, SendAndRead("/>", request));
  EXPECT_EQ("/>", request.GetUTF8());
}

TEST_F(ExchangeTest, TerminatorSplitAcrossPieces) {
  // The "/" is the last byte of the first 500-byte piece, the ">" the first
  // of the next.
  const std::string message = std::string(499, 'a') + "/>tail";
  OZMUnicodeString request;
  // The search for "/>" has to span the seam, since neither piece holds both characters. "tail"
  // arrives in the same piece as ">" and so belongs to this message.
  ASSERT_HR(S_OK, SendAndRead(message, request));
  EXPECT_EQ(message, request.GetUTF8());
}

TEST_F(ExchangeTest, TwoRequestsInOnePieceComeTogetherAndNextReadWaits) {
  OZMUnicodeString request;
  ASSERT_HR(S_OK, SendAndRead("<a/><b/>", request));
  EXPECT_EQ("<a/><b/>", request.GetUTF8()) << "bytes after the terminator stay with the message";

  // Starts as a failure, so that only a Read that ran and succeeded can pass the check after the
  // join.
  HRESULT result = E_FAIL;
  // Nothing is queued when this Read starts, so it has to wait for the bytes sent 50 ms later. A
  // leftover "<b/>" would end it early with the wrong text.
  std::thread reader([&] { result = server.Read(request); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(client.SendAll("<c/>"));
  reader.join();
  ASSERT_HR(S_OK, result);
  EXPECT_EQ("<c/>", request.GetUTF8());
}

TEST_F(ExchangeTest, LongRequestComesWholeAfterSeveralPieces) {
  // 6 + 1200 + 7 + 6 = 1219 bytes, which need at least three pieces. "</data>" does not contain
  // "/>", so only "<end/>" completes the request.
  const std::string message = "<data>" + std::string(1200, 'x') + "</data><end/>";
  TraceCapture trace("ZURQALNETDetails");
  OZMUnicodeString request;
  ASSERT_HR(S_OK, SendAndRead(message, request));
  EXPECT_EQ(message, request.GetUTF8());
  // At least and not exactly three, because the bytes may arrive in smaller parts.
  EXPECT_GE(CountLines(trace.Lines(), " >>> Before Read : Socket Read Counter = "), 3)
      << "one line per receive call of at most 500 bytes";
}

TEST_F(ExchangeTest, MessageEndsWithThePieceOfItsTerminatorAndTheRestOfTheReceiveStartsTheNext) {
  // 620 bytes arrive at once: the first request ends in the first 500-byte
  // piece, which is its text, ", " and all; the second is the other 120.
  const std::string first = "<a/>" + std::string(496, ',');
  // 100 + 4 + 14 + 2 = 120 bytes. "<b/>" is complete after byte 104, yet the rest stays with it
  // because it lies in the same piece.
  const std::string second = std::string(100, '.') + "<b/>" + std::string(14, ';') + "/>";
  ASSERT_TRUE(client.SendAll(first + second));
  ASSERT_NO_FATAL_FAILURE(WaitQueued(620));

  for (const std::string& expected : {first, second}) {
    TraceCapture trace("ZURQALNETDetails");
    OZMUnicodeString request;
    ASSERT_HR(S_OK, server.Read(request));
    EXPECT_EQ(expected, request.GetUTF8());
    // One line for each Read: the first takes the 500-byte piece, the second the 120 bytes left
    // over, without mixing the two.
    EXPECT_EQ(1, CountLines(trace.Lines(), " >>> Before Read : Socket Read Counter = "));
  }
}

TEST_F(ExchangeTest, OneBeforeReadLinePerPieceOfAReceive) {
  struct Case {
    std::size_t size;
    int pieces;
  };
  // The count is the size divided by 500 and rounded up: 2001 bytes are four full pieces and one
  // byte. At 501 and 2001 the terminator itself is split, with "/" ending a full piece and ">"
  // alone in the last.
  for (const Case& c : {Case{2, 1}, Case{500, 1}, Case{501, 2}, Case{1000, 2}, Case{2001, 5}}) {
    const std::string message = std::string(c.size - 2, 'm') + "/>";
    ASSERT_TRUE(client.SendAll(message));
    ASSERT_NO_FATAL_FAILURE(WaitQueued(static_cast<int>(c.size)));
    TraceCapture trace("ZURQALNETDetails");
    OZMUnicodeString request;
    ASSERT_HR(S_OK, server.Read(request));
    EXPECT_EQ(message, request.GetUTF8());
    EXPECT_EQ(c.pieces, CountLines(trace.Lines(), " >>> Before Read : Socket Read Counter = "))
        << c.size << " bytes";
  }
}

TEST_F(ExchangeTest, MultiByteCharactersSplitAtAnyPieceBoundaryStayWhole) {
  // Each character is placed so that the 500-byte boundary falls after each
  // of its bytes in turn.
  const std::vector<std::string> characters = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (const std::string& character : characters) {
    for (std::size_t before = 1; before < character.size(); ++before) {
      // For the three-byte character and before = 1, 499 letters and its first byte fill the first
      // piece, and its other two bytes open the next. Turning each piece into text on its own
      // would break the character.
      const std::string message =
          std::string(500 - before, 'a') + character + std::string(20, 'b') + "/>";
      OZMUnicodeString request;
      ASSERT_HR(S_OK, SendAndRead(message, request));
      EXPECT_EQ(message, request.GetUTF8())
          << character.size() << "-byte character, " << before << " byte(s) in the first piece";
    }
  }
}

TEST_F(ExchangeTest, PeerClosingMidMessageFailsAtOnceWithTheTextSoFarTraced) {
  ASSERT_TRUE(client.SendAll("<partial"));
  // Ends the client's sending, so Read meets the end of the stream with no terminator received.
  client.ShutdownWrite();
  const std::int32_t readsBefore = ZURQALNETClientUtils::_iSocketRead;
  TraceCapture trace("ZURQALNETDetails");
  // Filled beforehand, so that an empty string afterwards shows that the failed Read cleared it.
  OZMUnicodeString request("left from before");
  EXPECT_HR(E_FAIL, server.Read(request));
  EXPECT_TRUE(request.IsEmpty());
  EXPECT_EQ(readsBefore, ZURQALNETClientUtils::_iSocketRead);

  const std::vector<std::string>& lines = trace.Lines();
  auto failure = std::find(lines.begin(), lines.end(), " Message received so far: ");
  ASSERT_NE(lines.end(), failure);
  // Fatal, because the three lines after the found one are read below.
  ASSERT_LT(failure + 3, lines.end());
  EXPECT_EQ("<partial", failure[1]);
  EXPECT_EQ(0u, failure[2].rfind(" Receive : Failed in Server Socket Read : Error ", 0));
  EXPECT_EQ(" Read Failed >>> After Read : Socket Read Counter = " + std::to_string(readsBefore),
            failure[3]);
  EXPECT_EQ(1, server.IsConnected()) << "the host decides what happens to the connection";
}

TEST_F(ExchangeTest, RequestsComeOutWholeInTheMemoryOfTheOneBefore) {
  // One string for every Read, as a host keeps it: nothing of an earlier
  // request may show; while requests stay long, one that fits needs no new
  // memory, and an ordinary one (at most 64 KiB) after a long one keeps no
  // more than 64 KiB of room beyond its text.
  constexpr std::size_t kOrdinary = 64 * 1024;
  OZMUnicodeString request;
  for (std::size_t size : {100000, 70000, 30, 500, 100000}) {
    // The fill letter changes with the size: 100000 gives 'e', 70000 'i', 30 'e' and 500 'g'.
    // Neighbouring requests therefore differ, and leftovers of the earlier one would show.
    const std::string sent = "<q>" + std::string(size, static_cast<char>('a' + size % 26)) + "/>";
    const std::size_t capacityBefore = request.Capacity();
    // Sent from a second thread, because a message this long may not fit in the system's queues.
    // The send would then wait for a Read that this thread had not yet started.
    std::thread writer([&] { client.SendAll(sent); });
    const HRESULT result = server.Read(request);
    writer.join();
    ASSERT_HR(S_OK, result);
    EXPECT_EQ(sent, request.GetUTF8()) << "size " << size;
    // Traced through the sizes: the 70005-byte request fits in the room of the first and must
    // leave the capacity alone. The 35-byte one must give room back, and after the 505-byte one at
    // most 66041 bytes remain. The last request is longer than that, so neither branch applies to
    // it.
    if (sent.size() <= kOrdinary) {
      EXPECT_LE(request.Capacity(), sent.size() + kOrdinary) << "size " << size;
    } else if (sent.size() <= capacityBefore) {
      EXPECT_EQ(capacityBefore, request.Capacity()) << "size " << size;
    }
  }

  // A failed Read empties the string and keeps its memory for the next
  // request; the ordinary one that follows gives it back.
  const std::size_t capacity = request.Capacity();
  ASSERT_TRUE(client.SendAll("<cut" + std::string(100000, 'c')));
  client.ShutdownWrite();
  EXPECT_HR(E_FAIL, server.Read(request));
  EXPECT_TRUE(request.IsEmpty());
  EXPECT_EQ(capacity, request.Capacity());
  RawSocket next;
  // The old client has stopped sending, so a new one takes its place before the next request.
  ASSERT_HR(S_OK, ListenForClient(next));
  ASSERT_TRUE(next.SendAll("<small/>"));
  ASSERT_HR(S_OK, server.Read(request));
  EXPECT_EQ("<small/>", request.GetUTF8());
  EXPECT_LE(request.Capacity(), kOrdinary);
}

TEST_F(ExchangeTest, WriteSendsExactlyTheUtf8Bytes) {
  const std::string reply = "<response>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</response>";
  const std::int32_t writesBefore = ZURQALNETClientUtils::_iSocketWrite;
  TraceCapture trace("ZURQALNETDetails");
  ASSERT_HR(S_OK, server.Write(reply.c_str()));
  // size() counts bytes and not characters, which is what has to arrive.
  EXPECT_EQ(reply, client.ReceiveCount(reply.size()));
  EXPECT_EQ(writesBefore + 1, ZURQALNETClientUtils::_iSocketWrite);
  EXPECT_EQ((std::vector<std::string>{
                "> ZURQALNETSocket::Write",
                " >>> Before Write : Socket Write Counter = " + std::to_string(writesBefore),
                " >>> After Write : Socket Write Counter = " + std::to_string(writesBefore + 1),
                "returns 0", "< ZURQALNETSocket::Write"}),
            trace.Lines());

  // Nothing more than the text went out: no zero byte after it.
  ASSERT_HR(S_OK, server.Write("!"));
  EXPECT_EQ("!", client.ReceiveCount(1));
}

TEST_F(ExchangeTest, EmptyWriteCountsAsAWrite) {
  const std::int32_t writesBefore = ZURQALNETClientUtils::_iSocketWrite;
  // Nothing has to be sent for the call to succeed and the counter to move.
  EXPECT_HR(S_OK, server.Write(""));
  EXPECT_EQ(writesBefore + 1, ZURQALNETClientUtils::_iSocketWrite);
}

TEST(ZURQALNETSocketNoClientTest, ReadAndWriteWithoutClientAreInvalid) {
  ZURQALNETSocket server;
  const std::int32_t reads = ZURQALNETClientUtils::_iSocketRead;
  const std::int32_t writes = ZURQALNETClientUtils::_iSocketWrite;
  TraceCapture trace("ZURQALNETDetails");
  // Without a client the string keeps its text, unlike a Read that fails on a connection, which
  // empties it.
  OZMUnicodeString text("unchanged");
  EXPECT_HR(E_INVALIDARG, server.Read(text));
  EXPECT_HR(E_INVALIDARG, server.Write("<response/>"));
  EXPECT_EQ("unchanged", text.GetUTF8());
  EXPECT_EQ(reads, ZURQALNETClientUtils::_iSocketRead);
  EXPECT_EQ(writes, ZURQALNETClientUtils::_iSocketWrite);
  EXPECT_EQ((std::vector<std::string>{"> ZURQALNETSocket::Read", "< ZURQALNETSocket::Read",
                                      "> ZURQALNETSocket::Write", "< ZURQALNETSocket::Write"}),
            trace.Lines());
}

TEST(ZURQALNETSocketNoClientTest, CreateUTF8ArrayLeavesAZeroAfterTheText) {
  ZURQALNETSocket server;
  char* buffer = nullptr;
  // The literal is written in two parts because a hex escape takes in every hex digit that
  // follows; "\xAC1" would be read as one escape.
  const std::uint64_t count = ZURQALNETSocketTestPeer::CreateUTF8Array(server,
                                                                       "\xE2\x82\xAC"
                                                                       "1",
                                                                       &buffer);
  ASSERT_NE(nullptr, buffer);
  // Three bytes for the character and one for the digit; the closing zero is not counted.
  EXPECT_EQ(4u, count);
  EXPECT_EQ(std::string("\xE2\x82\xAC"
                        "1"),
            std::string(buffer));
  EXPECT_EQ('\0', buffer[count]);
  // The call allocates the array and the caller owns it, to be released with delete[].
  delete[] buffer;
}

}  // namespace
