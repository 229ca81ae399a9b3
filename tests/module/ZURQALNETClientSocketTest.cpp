// The client end: finding the server through the port file, sending a
// request and reading the reply.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawSocket.h"
#include "SocketTestPeer.h"
#include "TempDir.h"
#include "TestSupport.h"
#include "ZURQALNETClientSocket.h"

using Peer = ZURQALNETClientSocketTestPeer;
using qalnet_test::RawListener;
using qalnet_test::RawSocket;
using qalnet_test::TempDir;
using qalnet_test::WriteFileText;

namespace {

// Each row goes straight to ReadPortFromFile through the test peer, so only the parsing is judged
// here. That is why 65536, 70000 and -12 count as read: the check that a number can be a TCP port
// comes later, in OpenConnection, and has its own test below.
TEST(ZURQALNETClientSocketTest, PortFileContents) {
  struct Case {
    const char* content;
    // When this is false, `port` in the row is only a filler: the loop compares the number after a
    // successful read and at no other time.
    bool readsPort;
    std::int32_t port;
  };
  const std::vector<Case> cases = {
      {"2000", true, 2000},
      {"2000\n", true, 2000},
      {"2000 and more", true, 2000},
      {"0", true, 0},
      {"65535", true, 65535},
      {"65536", true, 65536},
      {"70000", true, 70000},
      {"-12", true, -12},
      {"port 2000", false, 0},
      {"", false, 0},
      {"\n2000", false, 0},
      // Read as "%d" reads, from the first 9 bytes of the first line.
      {" \t40123", true, 40123},
      {"+40123", true, 40123},
      {"40123abc", true, 40123},
      {"    40123", true, 40123},
      {"    40123\n", true, 40123},
      {"000040123", true, 40123},
      {"12 3456789", true, 12},
      // Digits that go on past those 9 bytes are refused, not cut short.
      {"0000040123", false, 0},
      {"    401234", false, 0},
      {"+00004012345", false, 0},
      {"         40123", false, 0},
  };
  TempDir folder;
  for (const Case& c : cases) {
    const std::string path = folder.File("tarvex.port");
    ASSERT_TRUE(WriteFileText(path, c.content));
    ZURQALNETClientSocket client(path.c_str());
    std::int32_t port = 0;
    const HRESULT result = Peer::ReadPortFromFile(client, port);
    EXPECT_EQ(c.readsPort, SUCCEEDED(result)) << '"' << c.content << '"';
    if (c.readsPort) {
      EXPECT_EQ(c.port, port) << '"' << c.content << '"';
    }
  }
  // The folder exists but nothing was written under this name, so the failure comes from the file
  // itself and not from its content.
  ZURQALNETClientSocket missing(folder.File("missing.port").c_str());
  std::int32_t port = 0;
  EXPECT_TRUE(FAILED(Peer::ReadPortFromFile(missing, port)));
}

#if !defined(_WIN32)
// A port file path that names a FIFO or a device fails at once: the open
// would wait for a FIFO's writer, and /dev/zero never ends.
TEST(ZURQALNETClientSocketTest, PortFileThatIsNoRegularFileFailsAtOnce) {
  TempDir folder;
  const std::string fifo = folder.File("tarvex.port");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // Nothing ever opens the FIFO for writing, so a client that did a plain blocking open would hang
  // the whole test run here instead of failing an expectation.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    ZURQALNETClientSocket client(path.c_str());
    EXPECT_TRUE(FAILED(client.OpenConnection()));
    EXPECT_EQ(0, client.IsSocketOpen());
  }
}
#endif

TEST(ZURQALNETClientSocketTest, OpenConnectionAcceptsOnlyTcpPorts) {
  TempDir folder;
  const std::string path = folder.File("tarvex.port");
  RawListener server;
  // A port outside 1 to 65535 marks a damaged file; its low 16 bits must not
  // be tried, whoever listens there.
  const std::vector<std::string> bad = {
      "0", "-1", "65536", std::to_string(65536 + server.Port()), "letters", "", "99999999999"};
  // With a listener on port 40000 the fourth content is 105536, whose low 16 bits are 40000 again.
  // A client that cut the number to 16 bits would reach the listener, which the accept after the
  // loop would notice.
  for (const std::string& content : bad) {
    ASSERT_TRUE(WriteFileText(path, content));
    ZURQALNETClientSocket client(path.c_str());
    EXPECT_TRUE(FAILED(client.OpenConnection())) << '"' << content << '"';
    EXPECT_EQ(0, client.IsSocketOpen()) << '"' << content << '"';
  }
  // One accept after the loop covers all the contents, since a connection made by any of them
  // would still be waiting in the listener's queue.
  RawSocket nobody = server.Accept(100);
  EXPECT_FALSE(nobody.IsOpen()) << "no connection may reach the listener";

  // The same path now holds a good port with a line end, which shows that the failures above came
  // from the contents and not from the path or the listener.
  ASSERT_TRUE(WriteFileText(path, std::to_string(server.Port()) + "\n"));
  ZURQALNETClientSocket client(path.c_str());
  EXPECT_HR(S_OK, client.OpenConnection());
  EXPECT_EQ(1, client.IsSocketOpen());
  EXPECT_TRUE(server.Accept().IsOpen());
}

// The port file is read before any new connection is tried, yet a failure at that point must still
// end the connection the client already had. A caller therefore can't go on using the old
// connection after a failed OpenConnection.
TEST(ZURQALNETClientSocketTest, FailedOpenClosesAnOpenConnection) {
  TempDir folder;
  const std::string path = folder.File("tarvex.port");
  RawListener server;
  ASSERT_TRUE(WriteFileText(path, std::to_string(server.Port())));
  ZURQALNETClientSocket client(path.c_str());
  ASSERT_HR(S_OK, client.OpenConnection());
  // The server's end has to be held in a variable: it is the witness that later sees the client
  // close.
  RawSocket accepted = server.Accept();

  // The client keeps the path, not the port, so it picks up the rewritten file on its next
  // OpenConnection.
  ASSERT_TRUE(WriteFileText(path, "garbage"));
  EXPECT_HR(E_FAIL, client.OpenConnection());
  EXPECT_EQ(0, client.IsSocketOpen());
  EXPECT_TRUE(accepted.PeerClosed());
}

TEST(ZURQALNETClientSocketTest, EmptyPathAndNothingListening) {
  {
    ZURQALNETClientSocket client("");
    EXPECT_HR(E_FAIL, client.OpenConnection());
    EXPECT_EQ(0, client.IsSocketOpen());
    EXPECT_HR(S_OK, client.CloseConnection()) << "never opened";
  }
  {
    TempDir folder;
    // The file is well formed and its port is in range, so this case gets past the parsing and
    // fails at the connect.
    ASSERT_TRUE(WriteFileText(folder.File("p"), std::to_string(qalnet_test::UnusedPort())));
    ZURQALNETClientSocket client(folder.File("p").c_str());
    EXPECT_HR(E_FAIL, client.OpenConnection());
    EXPECT_EQ(0, client.IsSocketOpen());
  }
}

// Gives each test a client and a server end that are already connected over a real socket. The
// tests play the server by hand through `server`, which lets them choose how the bytes are split
// and when the connection ends.
class ClientExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = folder.File("tarvex.port");
    // The listener is a member and so is already bound when SetUp runs; its port must be in the
    // file before the client opens.
    ASSERT_TRUE(WriteFileText(path, std::to_string(listener.Port())));
    client = std::make_unique<ZURQALNETClientSocket>(path.c_str());
    ASSERT_HR(S_OK, client->OpenConnection());
    server = listener.Accept();
    ASSERT_TRUE(server.IsOpen());
  }

  TempDir folder;
  RawListener listener;
  RawSocket server;
  std::unique_ptr<ZURQALNETClientSocket> client;
};

TEST_F(ClientExchangeTest, WriteSendsTheUtf8BytesAsTheyAre) {
  // The accented letter takes two bytes and the emoji four, so these 18 characters are 22 bytes. A
  // length counted in characters would cut the request short.
  const std::string request = "<q text=\"caf\xC3\xA9 \xF0\x9F\x98\x80\"/>";
  ASSERT_HR(S_OK, client->Write(request.c_str()));
  EXPECT_EQ(request, server.ReceiveCount(request.size()));
  // Had the first Write sent a zero byte after its text, that byte would be the next one received
  // here, in place of the x.
  ASSERT_HR(S_OK, client->Write("x"));
  EXPECT_EQ("x", server.ReceiveCount(1)) << "no terminator or zero byte was added";

  // The returned size leaves out any terminator, and the array belongs to the caller, who frees it
  // with delete[].
  char* buffer = nullptr;
  EXPECT_EQ(request.size(), Peer::CreateUTF8Array(*client, request.c_str(), &buffer));
  delete[] buffer;
}

// Each reply comes in two receives: the first piece waits in the system's
// queue before Read starts and is taken alone, the second is sent once Read
// has taken it.
TEST_F(ClientExchangeTest, ReplySplitAcrossPiecesIsFound) {
  struct Case {
    const char* description;
    std::string first;
    std::string second;
  };
  const Case cases[] = {
      {"a character split", "<response>caf\xC3", "\xA9</response>"},
      {"the end mark split", "<response>caf\xC3\xA9</resp", "onse>"},
      {"the end mark's first byte alone", "<response>x<", "/response>"},
  };
  const int fd = Peer::SocketHandle(*client);
  ASSERT_HR(S_OK, client->SetWaitLimit(10000));  // an end mark missed fails the Read, no hang
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    ASSERT_TRUE(server.SendAll(c.first));
    ASSERT_TRUE(qalnet_test::WaitForQueuedBytes(fd, static_cast<int>(c.first.size())));
    OZMUnicodeString reply;
    HRESULT result = E_FAIL;
    std::thread reader([&] { result = client->Read(reply); });
    const bool taken = qalnet_test::WaitForQueuedBytes(fd, 0);
    EXPECT_TRUE(server.SendAll(c.second));
    reader.join();
    ASSERT_TRUE(taken) << "Read never took the first piece";
    ASSERT_HR(S_OK, result);
    EXPECT_EQ(c.first + c.second, reply.GetUTF8());
  }
}

TEST_F(ClientExchangeTest, BytesAfterTheEndMarkStayWithThisReply) {
  ASSERT_TRUE(server.SendAll("<response>a</response>xyz"));
  OZMUnicodeString reply;
  ASSERT_HR(S_OK, client->Read(reply));
  EXPECT_EQ("<response>a</response>xyz", reply.GetUTF8());

  // The second reply has to start at its own first byte: xyz was handed out with the first one and
  // must not be kept and put in front of this one.
  ASSERT_TRUE(server.SendAll("<response>b</response>"));
  ASSERT_HR(S_OK, client->Read(reply));
  EXPECT_EQ("<response>b</response>", reply.GetUTF8());
}

TEST_F(ClientExchangeTest, RepliesComeOutWholeWhateverTheSizeBefore) {
  // Each Read receives into memory an earlier reply held: nothing of that
  // text may show, whether the new reply is longer or shorter.
  OZMUnicodeString kept;
  OZMUnicodeString reply;
  // The fill letter follows from the size: 70000 % 26 is 8, which gives 'i', and 500 % 26 is 6,
  // which gives 'g'.
  for (std::size_t size : {100000, 30, 70000, 500, 100000}) {
    const std::string sent =
        "<response>" + std::string(size, static_cast<char>('a' + size % 26)) + "</response>";
    // A reply this long may not fit in the socket buffers, so sending and reading must run side by
    // side; otherwise SendAll could wait for a Read that has not begun.
    std::thread writer([&] { server.SendAll(sent); });
    const HRESULT result = client->Read(size == 500 ? kept : reply);
    // The join comes before the assertions because a failing ASSERT returns at once, and
    // destroying a thread that is still joinable ends the program.
    writer.join();
    ASSERT_HR(S_OK, result);
    EXPECT_EQ(sent, (size == 500 ? kept : reply).GetUTF8()) << "size " << size;
  }
}

TEST_F(ClientExchangeTest, AnOrdinaryReplyGivesALongOnesMemoryBack) {
  constexpr std::size_t kOrdinary = 64 * 1024;
  OZMUnicodeString reply;
  // Two long replies come first, so that both the caller's string and the client's own buffer have
  // had reason to grow before the short one arrives.
  for (std::size_t size : {200000, 200000, 30}) {
    const std::string sent = "<response>" + std::string(size, 'r') + "</response>";
    std::thread writer([&] { server.SendAll(sent); });
    const HRESULT result = client->Read(reply);
    writer.join();
    ASSERT_HR(S_OK, result);
    ASSERT_EQ(sent, reply.GetUTF8());
  }
  // The last reply is 10 + 30 + 11 = 51 bytes, so the string may hold at most 51 + 65536 = 65587.
  // The client's spare buffer is checked as well, since the memory could otherwise just move from
  // one to the other.
  EXPECT_LE(reply.Capacity(), reply.GetUTF8().size() + kOrdinary);
  EXPECT_LE(Peer::SpareCapacity(*client), kOrdinary);
}

TEST_F(ClientExchangeTest, FailedReceiveClosesAndLeavesTheReply) {
  // The end of the connection comes before the end mark, so the part received is no reply and must
  // not reach the caller's string.
  ASSERT_TRUE(server.SendAll("<response>cut"));
  server.Close();
  OZMUnicodeString reply("before");
  EXPECT_HR(E_FAIL, client->Read(reply));
  EXPECT_EQ("before", reply.GetUTF8());
  EXPECT_EQ(0, client->IsSocketOpen());
  EXPECT_HR(E_FAIL, client->Write("<q/>")) << "a closed socket cannot send";
}

TEST_F(ClientExchangeTest, OpenConnectionAgainDropsTheOldConnection) {
  // The port file still names the same listener, so this makes a second connection there without a
  // CloseConnection in between.
  ASSERT_HR(S_OK, client->OpenConnection());
  RawSocket second = listener.Accept();
  EXPECT_TRUE(second.IsOpen());
  EXPECT_TRUE(server.PeerClosed());
  EXPECT_HR(S_OK, client->CloseConnection());
  EXPECT_EQ(0, client->IsSocketOpen());
}

}  // namespace
