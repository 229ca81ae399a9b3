// Requests at the edges: empty, tiny, at the piece size, very large, with
// invalid UTF-8 and with NUL bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "RawSocket.h"
#include "ServerFixture.h"
#include "TestSupport.h"

using qalnet_test::RawSocket;
using qalnet_test::ServerFixture;

namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD, what an invalid sequence becomes

// A request of exactly `size` bytes ending in "/>", of ASCII and 2-, 3- and
// 4-byte characters, with no "/>" before its end.
std::string RequestOfSize(std::size_t size) {
  const std::string units[] = {
      "a", "\xC3\xA9", "b", "\xE2\x82\xAC", " ", "\xF0\x9F\x98\x80", std::string(1, '\0'),
      "z", "/",        "9"};
  const std::string end = "\"/>";
  std::string text = "<r d=\"";
  text.reserve(size);
  for (std::size_t i = 0; text.size() + 4 + end.size() <= size; ++i)
    text += units[i % (sizeof units / sizeof *units)];
  text.append(size - end.size() - text.size(), 'x');
  return text + end;
}

struct InputCase {
  const char* name;
  std::string (*bytes)();
  bool closeAfter;  // the client closes once it has sent the bytes
  HRESULT result;
  std::string (*expected)();  // null: the bytes as they were sent
};

void PrintTo(const InputCase& c, std::ostream* out) {
  *out << c.name;
}

class BadInputTest : public ServerFixture, public ::testing::WithParamInterface<InputCase> {};

TEST_P(BadInputTest, ReadGivesItsResultAndTheConnectionStaysUsable) {
  const InputCase& c = GetParam();
  RawSocket client;
  ASSERT_HR(S_OK, ConnectClient(client));
  const std::string bytes = c.bytes();
  bool sent = false;
  std::mutex mutex;
  std::condition_variable readEnded;
  bool ended = false;
  bool gaveUp = false;
  // The client sends on a thread of its own: a large request fills the
  // socket buffers before the server has read it. A Read that misses the
  // end mark would wait for ever; the client then gives up, so that it fails.
  std::thread sender([&] {
    sent = client.SendAll(bytes);
    if (c.closeAfter) {
      client.Close();
      return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (!readEnded.wait_for(lock, std::chrono::seconds(10), [&] { return ended; })) {
      gaveUp = true;
      client.ShutdownWrite();
    }
  });
  OZMUnicodeString request("left from before");
  const HRESULT result = server.Read(request);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
  }
  readEnded.notify_one();
  sender.join();
  ASSERT_FALSE(gaveUp) << "Read did not end within 10 s of the last byte";
  ASSERT_TRUE(sent);
  ASSERT_HR(c.result, result);
  if (FAILED(result)) {
    EXPECT_TRUE(request.IsEmpty());
    return;
  }
  const std::string expected = c.expected != nullptr ? c.expected() : bytes;
  EXPECT_EQ(expected.size(), request.GetUTF8().size());
  EXPECT_TRUE(expected == request.GetUTF8()) << "the request differs from what was sent";

  ASSERT_HR(S_OK, server.Write("<response>ok</response>"));
  EXPECT_EQ("<response>ok</response>", client.ReceiveUntil("</response>"));
  ASSERT_TRUE(client.SendAll("<next/>"));
  OZMUnicodeString next;
  ASSERT_HR(S_OK, server.Read(next));
  EXPECT_EQ("<next/>", next.GetUTF8());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, BadInputTest,
    ::testing::Values(
        InputCase{"NothingThenClose", [] { return std::string(); }, true, E_FAIL, nullptr},
        InputCase{"OneByteThenClose", [] { return std::string("/"); }, true, E_FAIL, nullptr},
        InputCase{"JustTheEndMark", [] { return std::string("/>"); }, false, S_OK, nullptr},
        InputCase{"ExactlyOnePiece", [] { return RequestOfSize(500); }, false, S_OK, nullptr},
        // "/" is the last byte of the first 500-byte piece, ">" the first of the next.
        InputCase{"EndMarkAcrossPieces", [] { return RequestOfSize(501); }, false, S_OK, nullptr},
        InputCase{"SixteenMebibytes", [] { return RequestOfSize(16u << 20); }, false, S_OK,
                  nullptr},
        // Each maximal invalid subpart becomes one U+FFFD: a stray byte, an
        // overlong form, a surrogate, a code point above U+10FFFF, and a
        // sequence cut short by the end mark.
        InputCase{"InvalidUtf8",
                  [] {
                    return std::string(
                        "<a x=\xFF \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82/>");
                  },
                  false, S_OK,
                  [] {
                    return "<a x=" + kR + " " + kR + kR + " " + kR + kR + kR + " " + kR + kR + kR +
                           kR + " " + kR + "/>";
                  }},
        // A sequence whose first byte ends the first piece and that the
        // second piece does not complete.
        InputCase{"InvalidUtf8AcrossPieces",
                  [] { return std::string(499, 'a') + "\xE2\x82" + "b/>"; }, false, S_OK,
                  [] { return std::string(499, 'a') + kR + "b/>"; }},
        InputCase{"NulBytes", [] { return std::string("<a\0b c=\"\0\"/>", 12); }, false, S_OK,
                  nullptr}),
    [](const ::testing::TestParamInfo<InputCase>& param) { return std::string(param.param.name); });

}  // namespace
