// The last socket error, which belongs to the calling thread, and the texts
// of the layer's codes and of the system's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "OZMSockets.h"
#include "TestSystem.h"

namespace {

using qalnet_test::kErrorBrokenPipe;
using qalnet_test::kErrorConnectionRefused;
using qalnet_test::kErrorConnectionReset;

// The layer's codes run from -1 down to OZMSOCK_E_WAIT_LIMIT, the last one
// (OZMSockets.h): each has a text of its own on one line, the next has none.
TEST(OZMSocketErrorTest, LayerCodesHaveTextsOfTheirOwn) {
  std::vector<std::string> texts;
  for (int code = -1; code >= OZMSOCK_E_WAIT_LIMIT - 1; --code) {
    SCOPED_TRACE(code);
    char text[256];
    const std::size_t length = OZMDescribeSocketError(code, text, sizeof text);
    EXPECT_EQ(std::strlen(text), length);
    if (code < OZMSOCK_E_WAIT_LIMIT) {
      EXPECT_EQ(0u, length) << "below the last code";
      continue;
    }
    EXPECT_NE(0u, length);
    EXPECT_EQ(nullptr, std::strchr(text, '\n'));
    for (const std::string& other : texts) EXPECT_NE(other, text);
    texts.push_back(text);
  }
}

TEST(OZMSocketErrorTest, SystemErrorsHaveTheSystemTextOnOneLine) {
  char text[256];
  const std::size_t length = OZMDescribeSocketError(kErrorConnectionRefused, text, sizeof text);
  EXPECT_EQ(std::strlen(text), length);
  EXPECT_EQ(qalnet_test::SystemErrorText(kErrorConnectionRefused).rfind(text, 0), 0u) << text;
  EXPECT_EQ(nullptr, std::strpbrk(text, "\r\n"));

  char small[8];
  EXPECT_EQ(std::min<std::size_t>(length, 7),
            OZMDescribeSocketError(kErrorConnectionRefused, small, sizeof small));
  EXPECT_EQ(std::string(text).substr(0, 7), small);
  EXPECT_EQ(0u, OZMDescribeSocketError(kErrorConnectionRefused, small, 0));
  EXPECT_EQ(0u, OZMDescribeSocketError(kErrorConnectionRefused, nullptr, 8));
  EXPECT_EQ(0u, OZMDescribeSocketError(0, small, sizeof small));
  EXPECT_STREQ("", small);
  EXPECT_EQ(0u, OZMDescribeSocketError(-100, small, sizeof small));
}

TEST(OZMSocketErrorTest, LastErrorBelongsToTheThread) {
  // The threads take turns through an atomic step, with no system call
  // between setting and reading: on Windows the last socket error is the
  // thread's last system error, which starting or joining a thread changes.
  std::atomic<int> step{0};
  int seenByOther = -1;
  std::thread other([&] {
    while (step.load() != 1) {
    }
    seenByOther = OZMGetLastSocketError();
    OZMSetLastSocketError(kErrorBrokenPipe);
    step = 2;
  });
  OZMSetLastSocketError(kErrorConnectionReset);
  step = 1;
  while (step.load() != 2) {
  }
  const int mine = OZMGetLastSocketError();
  other.join();
  EXPECT_EQ(0, seenByOther);
  EXPECT_EQ(kErrorConnectionReset, mine);
  OZMSetLastSocketError(0);
  EXPECT_EQ(0, OZMGetLastSocketError());
}

}  // namespace
