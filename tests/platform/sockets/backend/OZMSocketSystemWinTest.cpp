// The Windows backend's check of who owns a loopback client: the decision on
// rows as the TCP tables give them, the comparison of users, and both on real
// connections. Windows only: the tables and the access tokens are Windows
// interfaces (the POSIX lookup is tested in OZMTcpTablesPosixTest.cpp).
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OZMSocketConnector.h"
#include "OZMSocketSystem.h"
#include "OZMSockets.h"
#include "RawSocket.h"
#include "SystemSockets.h"
#include "TestSystem.h"

using ozm_net::Owner;
using ozm_net::OwnerRow;
using PeerUser = ozm_net::OwnerSearch::Verdict;
using TcpEndpoint = ozm_net::Endpoint;

namespace {

TcpEndpoint IPv4(std::uint8_t last, std::uint16_t port) {
  TcpEndpoint endpoint{};
  endpoint.address[10] = 0xFF;
  endpoint.address[11] = 0xFF;
  endpoint.address[12] = 127;
  endpoint.address[15] = last;
  endpoint.port = port;
  return endpoint;
}

// Our accepted socket is 127.0.0.1:4000 with its peer at 127.0.0.1:50000;
// process 1234 runs as the host's user, process 4321 as another.
TEST(PeerUserDecisionTest, VerdictFollowsThePeersRow) {
  const TcpEndpoint local = IPv4(1, 4000);
  const TcpEndpoint peer = IPv4(1, 50000);
  const OwnerRow listener{IPv4(1, 4000), TcpEndpoint{}, Owner::kNamed, 1};
  const OwnerRow ownEnd{local, peer, Owner::kNamed, 1};
  struct Case {
    const char* name;
    std::vector<OwnerRow> rows;
    PeerUser expected;
  };
  const Case cases[] = {
      {"the user's own peer",
       {listener, ownEnd, {peer, local, Owner::kNamed, 1234}},
       PeerUser::kSameUser},
      {"another user's peer", {{peer, local, Owner::kNamed, 4321}, ownEnd}, PeerUser::kNotSameUser},
      {"owner not named, still connected",
       {ownEnd, {peer, local, Owner::kUnnamed, 0}},
       PeerUser::kCannotTell},
      {"owner not named, peer closed",
       {ownEnd, {peer, local, Owner::kNobody, 0}},
       PeerUser::kNotSameUser},
      {"peer gone (reset), our end listed", {listener, ownEnd}, PeerUser::kNotSameUser},
      {"connection not listed at all",
       {listener,
        {IPv4(1, 50000), IPv4(1, 4001), Owner::kNamed, 1234},
        {IPv4(2, 50000), local, Owner::kNamed, 1234},
        {IPv4(1, 50001), local, Owner::kNamed, 1234}},
       PeerUser::kNotShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ozm_net::OwnerSearch search(local, peer);
    for (const OwnerRow& row : c.rows) search.Note(row);
    EXPECT_EQ(c.expected, search.Decide([](std::uint64_t owner) { return owner == 1234; }));
  }
}

TEST(PeerUserDecisionTest, UsersOfProcessesAreCompared) {
  EXPECT_TRUE(ozm_net::SystemCalls().isThisUser(GetCurrentProcessId()));
  // A child of this process runs as its user; its process object stays while
  // the handle to it is open, even after it ended.
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  char selfUtf8[MAX_PATH * 3];
  ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, self, -1, selfUtf8, sizeof selfUtf8, nullptr, nullptr),
            0);
  qalnet_test::Process child({selfUtf8, "--gtest_list_tests", "--gtest_filter=None"});
  EXPECT_TRUE(ozm_net::SystemCalls().isThisUser(static_cast<std::uint64_t>(child.Id())));
  EXPECT_EQ(0, child.Wait());
  // No process has an ID that is not a multiple of 4.
  EXPECT_FALSE(ozm_net::SystemCalls().isThisUser(0xFFFFFFF1u));
}

// A client of this very process: its owner is this process, where the system
// names owners (wine names none, and then the loopback address decides).
TEST(PeerUserDecisionTest, ClientOfThisProcessIsNeverRefused) {
  OZMSocketConnector connector(0, 5, 2);
  ASSERT_EQ(0, connector.Declare(nullptr));
  qalnet_test::RawSocket client;
  ASSERT_TRUE(client.Connect(connector.GetPort()));
  ASSERT_TRUE(qalnet_test::WaitReadable(connector.GetHandler(), 5000));
  OZMSockets* accepted = nullptr;
  ASSERT_EQ(0, connector.Accept(&accepted));
  std::unique_ptr<OZMSockets> owner(accepted);
  EXPECT_TRUE(OZMSocketConnector::AdmitSameUserLoopbackClient(accepted->GetHandler()));
}

}  // namespace
#endif  // _WIN32
