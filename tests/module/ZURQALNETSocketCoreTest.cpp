// The server socket object: construction, the port range and the choice of
// the listening port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OZMSocketConnector.h"
#include "RawSocket.h"
#include "SocketTestPeer.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "TestSystem.h"
#include "ZURQALNETSocket.h"

using Peer = ZURQALNETSocketTestPeer;
using qalnet_test::ProfileDir;
using qalnet_test::RawListener;
using qalnet_test::RawSocket;
using qalnet_test::TraceCapture;

namespace {

// Checks how a server socket turns the range stored by Initialize into a listening port, and what
// the object holds before, after and without success. CreateServerSocket is called directly
// through the peer class, without the publishing and the waiting for a client that
// InitServerSocket and Connect add. A table of ranges covers the choice between a system-assigned
// port and a scan, and RawListener occupies a port to push the scan on or make it fail. Expected
// error texts come from the socket layer itself, so the comparisons hold whatever the system's
// wording.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& each : lines)
    if (each == line) return true;
  return false;
}

// A socket that was never started holds nothing: no port, no client, no
// files (its Close names none), and its first start, without Initialize,
// searches the default range.
TEST(ZURQALNETSocketCoreTest, FreshSocketHoldsNothingAndStartsInTheDefaultRange) {
  ZURQALNETSocket socket;
  EXPECT_EQ(0, socket.GetConnectionIdentifier());
  EXPECT_EQ(0, socket.IsConnected());
  OZMUnicodeString text("kept");
  EXPECT_HR(E_INVALIDARG, socket.Read(text));
  EXPECT_EQ("kept", text.GetUTF8());
  EXPECT_HR(E_INVALIDARG, socket.Write("<response/>"));
  EXPECT_HR(E_FAIL, socket.Listen());
  {
    TraceCapture trace("ZURQALNETDetails");
    socket.Close();
    EXPECT_EQ(
        (std::vector<std::string>{"> ZURQALNETSocket::Close", "> ZURQALNETSocket::ShutdownClient",
                                  "< ZURQALNETSocket::ShutdownClient", " Deleting PortFile : ",
                                  " Deleting ProcessID File : ", "< ZURQALNETSocket::Close"}),
        trace.Lines());
  }
  TraceCapture trace("ZURQALNETDetails");
  const HRESULT result = Peer::CreateServerSocket(socket);
  const std::vector<std::string>& lines = trace.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("Searching for a free port in range [2000,5000] ... ", lines[1]);
  if (SUCCEEDED(result)) {
    EXPECT_GE(socket.GetConnectionIdentifier(), 2000);
    EXPECT_LE(socket.GetConnectionIdentifier(), 5000);
  }
  socket.Close();
}

TEST(ZURQALNETSocketCoreTest, TwoStringConstructorFillsDefaultsInProfileFolder) {
  // Has to exist before the sockets, because their constructor builds the default paths from the
  // profile folder.
  ProfileDir profile;
  {
    ZURQALNETSocket socket("", "");
    EXPECT_EQ("tarvex.port", Peer::PortFileName(socket));
    EXPECT_EQ(profile.File("tarvex.port"), Peer::PortFilePath(socket));
    EXPECT_EQ("tarvex.processid", Peer::ProcessIdFileName(socket));
    EXPECT_EQ(profile.File("tarvex.processid"), Peer::ProcessIdFilePath(socket));
  }
  {
    // A given path is taken as it stands and moves only the port file; the process-ID path still
    // leads to the profile folder.
    ZURQALNETSocket socket("engine.port", "/somewhere/else/engine.port");
    EXPECT_EQ("engine.port", Peer::PortFileName(socket));
    EXPECT_EQ("/somewhere/else/engine.port", Peer::PortFilePath(socket));
    EXPECT_EQ(profile.File("tarvex.processid"), Peer::ProcessIdFilePath(socket));
  }
  {
    // A name without a path is joined to the profile folder.
    ZURQALNETSocket socket("engine.port", "");
    EXPECT_EQ(profile.File("engine.port"), Peer::PortFilePath(socket));
  }
}

// How the range set by Initialize, stored as given, selects the way a port
// is found.
struct ModeCase {
  // Doubles as the test's name in the suite below, so it must be unique and made of letters,
  // digits or underscores only.
  const char* description;
  std::int32_t start;
  std::int32_t end;
  // True for a start of 0 and for an end below the start, once negative bounds have been replaced.
  bool systemAssigned;
  // The bounds after CreateServerSocket: the given ones, or 2000 and 5000 when either given bound
  // was negative.
  std::int32_t storedStart;
  std::int32_t storedEnd;
};

// Lets gtest show the case's name in failure messages instead of the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.description;
}

class ZURQALNETSocketModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ZURQALNETSocketModeTest, ChoosesModeAndStoresDefaults) {
  const ModeCase& c = GetParam();
  ZURQALNETSocket socket;
  socket.Initialize(c.start, c.end);

  TraceCapture trace("ZURQALNETDetails");
  const HRESULT result = Peer::CreateServerSocket(socket);
  const std::vector<std::string>& lines = trace.Lines();

  EXPECT_EQ(c.storedStart, Peer::RangeStart(socket));
  EXPECT_EQ(c.storedEnd, Peer::RangeEnd(socket));
  // Fatal, because the first two lines are indexed below.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ("> ZURQALNETSocket::CreateServerSocket", lines[0]);
  if (c.systemAssigned) {
    EXPECT_EQ("Taking a system assigned free port ... ", lines[1]);
    ASSERT_HR(S_OK, result);
    EXPECT_GT(socket.GetConnectionIdentifier(), 0);
  } else {
    EXPECT_EQ("Searching for a free port in range [" + std::to_string(c.storedStart) + "," +
                  std::to_string(c.storedEnd) + "] ... ",
              lines[1]);
    // The scan may fail when the whole range is busy, for instance the single port 4000, so
    // success is not demanded. When it does succeed, the port has to lie within the stored bounds.
    if (SUCCEEDED(result)) {
      EXPECT_GE(socket.GetConnectionIdentifier(), c.storedStart);
      EXPECT_LE(socket.GetConnectionIdentifier(), c.storedEnd);
    }
  }
  EXPECT_EQ("< ZURQALNETSocket::CreateServerSocket", lines.back());
  socket.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ZURQALNETSocketModeTest,
    ::testing::Values(ModeCase{"NotSet", -1, -1, false, 2000, 5000},
                      ModeCase{"EndNegative", 1500, -7, false, 2000, 5000},
                      ModeCase{"StartNegative", -3, 4000, false, 2000, 5000},
                      ModeCase{"BothZero", 0, 0, true, 0, 0},
                      ModeCase{"StartZero", 0, 6000, true, 0, 6000},
                      ModeCase{"EndBelowStart", 3000, 2000, true, 3000, 2000},
                      ModeCase{"OnePort", 4000, 4000, false, 4000, 4000},
                      ModeCase{"EndAboveTheTcpRange", 4000, 123456, false, 4000, 123456}),
    [](const ::testing::TestParamInfo<ModeCase>& param) { return param.param.description; });

TEST(ZURQALNETSocketCoreTest, SystemAssignedPortIsTheOneListenedOn) {
  ZURQALNETSocket socket;
  socket.Initialize(0, 0);
  TraceCapture trace("ZURQALNETDetails");
  ASSERT_HR(S_OK, Peer::CreateServerSocket(socket));
  const std::int32_t port = socket.GetConnectionIdentifier();
  ASSERT_NE(nullptr, Peer::Connector(socket));
  EXPECT_EQ(port, Peer::Connector(socket)->GetPort());
  EXPECT_TRUE(Contains(trace.Lines(),
                       " Declared Socket Server on available Port = " + std::to_string(port)));

  // A real connection shows that the reported number is the port that is listened on.
  RawSocket client;
  EXPECT_TRUE(client.Connect(static_cast<std::uint16_t>(port)));
  socket.Close();
  EXPECT_EQ(port, socket.GetConnectionIdentifier()) << "the last port is kept after Close";
}

TEST(ZURQALNETSocketCoreTest, FirstFreePortOfRangeWins) {
  RawListener busy;  // the range's first port is taken
  const std::int32_t taken = busy.Port();
  ZURQALNETSocket socket;
  // The range has 51 candidates and the first is busy, so the result must be strictly above it.
  socket.Initialize(taken, taken + 50);
  ASSERT_HR(S_OK, Peer::CreateServerSocket(socket));
  EXPECT_GT(socket.GetConnectionIdentifier(), taken);
  EXPECT_LE(socket.GetConnectionIdentifier(), taken + 50);
  socket.Close();
}

// The text the module shows for `error`: the socket layer's, with the line
// end that the system's texts carry on Windows.
std::string ModuleErrorText(int error) {
  char text[512];
  // A length of 0 means that there is no text. Returning early keeps the result empty on Windows
  // too, where the line end would otherwise be added.
  if (OZMDescribeSocketError(error, text, sizeof text) == 0) return std::string();
#if defined(_WIN32)
  return std::string(text) + "\r\n";
#else
  return text;
#endif
}

// The trace lines that `text` makes (the system's text may end in a line
// end of its own).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the separator and gives no extra line after a final one: "a\n" becomes one line.
  // A system text with its own line end, "x\r\n" followed by "\n", becomes "x\r" and an empty
  // line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ZURQALNETSocketCoreTest, TakenOnePortRangeFailsWithoutConnector) {
  RawListener busy;
  const std::int32_t taken = busy.Port();
  ZURQALNETSocket socket;
  // Equal bounds leave one candidate, and the listener above holds it.
  socket.Initialize(taken, taken);

  TraceCapture trace("ZURQALNETDetails");
  EXPECT_HR(E_FAIL, Peer::CreateServerSocket(socket));
  EXPECT_EQ(nullptr, Peer::Connector(socket));
  EXPECT_EQ(0, socket.GetConnectionIdentifier()) << "the identifier keeps its previous value";

  const std::string range = "[" + std::to_string(taken) + "," + std::to_string(taken) + "]";
  // The error's text is the system's, as the socket layer gives it.
  const std::vector<std::string> expected = LinesOf(
      "> ZURQALNETSocket::CreateServerSocket\n"
      "Searching for a free port in range " +
      range +
      " ... \n"
      " Cannot create OZMSocketConnector within port-range " +
      range +
      ".\n"
      "  Error: " +
      ModuleErrorText(qalnet_test::kErrorAddressInUse) +
      "\n"
      "< ZURQALNETSocket::CreateServerSocket\n");
  EXPECT_EQ(expected, trace.Lines());
}

TEST(ZURQALNETSocketCoreTest, CandidatesAboveTheTcpRangeNeverSucceed) {
  {
    ZURQALNETSocket socket;
    socket.Initialize(65536, 70000);
    EXPECT_HR(E_FAIL, Peer::CreateServerSocket(socket));
    EXPECT_EQ(nullptr, Peer::Connector(socket));
  }
  {
    // With 65535 taken, an end at the top of the integer range ends the scan
    // after 65535 instead of running for hours; the range is kept as given.
    std::unique_ptr<RawListener> top;
    try {
      top = std::make_unique<RawListener>(65535);
    } catch (const std::runtime_error&) {
      // Another program listens there: taken all the same.
    }
    ZURQALNETSocket socket;
    socket.Initialize(65535, std::numeric_limits<std::int32_t>::max());
    TraceCapture trace("ZURQALNETDetails");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_HR(E_FAIL, Peer::CreateServerSocket(socket));
    const auto scanned = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(scanned).count(), 10);
    EXPECT_EQ(nullptr, Peer::Connector(socket));
    EXPECT_TRUE(Contains(
        trace.Lines(), " Cannot create OZMSocketConnector within port-range [65535,2147483647]."));
    EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), Peer::RangeEnd(socket));
  }
}

TEST(ZURQALNETSocketCoreTest, ErrorTextIsEmptyWithoutPendingError) {
  ZURQALNETSocket socket;
  // ErrorText works from the socket layer's last error, so the test sets that value by hand. 0 has
  // to give an empty string rather than some text for "success".
  OZMSetLastSocketError(0);
  EXPECT_EQ("", Peer::ErrorText(socket));
  OZMSetLastSocketError(qalnet_test::kErrorConnectionRefused);
  const std::string expected = ModuleErrorText(qalnet_test::kErrorConnectionRefused);
  // Guards the comparison that follows, since two empty strings would be equal as well.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(expected, Peer::ErrorText(socket));
  OZMSetLastSocketError(0);
}

TEST(ZURQALNETSocketCoreTest, GetFreePortGivesAPortAndKeepsNoConnector) {
  ZURQALNETSocket socket;
  // Works without a call to Initialize. The object keeps no connector afterwards, so it does not
  // hold the port for the caller.
  const std::uint32_t port = Peer::GetFreePort(socket);
  EXPECT_GT(port, 0u);
  EXPECT_LE(port, 65535u);
  EXPECT_EQ(nullptr, Peer::Connector(socket));
}

}  // namespace
