// Helpers shared by the test suites: result-code assertions and trace capture.
#ifndef QALNET_TEST_SUPPORT_H
#define QALNET_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "OZMTypes.h"
#include "ZURQALNETClientTrace.h"

namespace qalnet_test {

inline std::string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace qalnet_test

// Compares two HRESULTs and prints both in hex on failure.
#define EXPECT_HR(expected, actual) \
  EXPECT_EQ(qalnet_test::HrText(expected), qalnet_test::HrText(actual))
#define ASSERT_HR(expected, actual) \
  ASSERT_EQ(qalnet_test::HrText(expected), qalnet_test::HrText(actual))

namespace qalnet_test {

// Captures the lines written to every trace channel of one name while it
// lives. Lines() ends the capture (once) and gives the lines without their
// "\n".
class TraceCapture {
 public:
  explicit TraceCapture(const char* channel) { ZURQALNETClientTrace::StartCapture(channel); }
  ~TraceCapture() {
    if (!_stopped) ZURQALNETClientTrace::StopCapture();
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  const std::vector<std::string>& Lines() {
    if (!_stopped) {
      _stopped = true;
      std::istringstream in(ZURQALNETClientTrace::StopCapture());
      for (std::string line; std::getline(in, line);) _lines.push_back(line);
    }
    return _lines;
  }

 private:
  bool _stopped = false;
  std::vector<std::string> _lines;
};

}  // namespace qalnet_test

#endif  // QALNET_TEST_SUPPORT_H
