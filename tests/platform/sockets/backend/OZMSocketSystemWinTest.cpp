// The Windows backend's part in the check of who owns a loopback client: the
// rows it reads from the TCP tables, the comparison of users, and both on a
// real connection. Windows only: the tables and the access tokens are
// Windows interfaces (the POSIX lookup is tested in OZMTcpTablesPosixTest.cpp,
// the verdict on the rows in OZMOwnerSearchTest.cpp).
#if defined(_WIN32)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OZMPeerOwner.h"
#include "OZMSocketConnector.h"
#include "OZMSocketSystem.h"
#include "OZMSockets.h"
#include "OZMTcpTablesWin.h"
#include "RawSocket.h"
#include "SystemSockets.h"
#include "TestSystem.h"

namespace {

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

// `client`, a client of this very process, connected to `connector` and
// accepted.
void AcceptOwnClient(OZMSocketConnector& connector, qalnet_test::RawSocket& client,
                     std::unique_ptr<OZMSockets>* accepted) {
  ASSERT_EQ(0, connector.Declare(nullptr));
  ASSERT_TRUE(client.Connect(connector.GetPort()));
  ASSERT_TRUE(qalnet_test::WaitReadable(connector.GetHandler(), 5000));
  OZMSockets* socket = nullptr;
  ASSERT_EQ(0, connector.Accept(&socket));
  accepted->reset(socket);
}

// A client of this very process: its owner is this process, where the system
// names owners (wine names none, and then the loopback address decides).
TEST(PeerUserDecisionTest, ClientOfThisProcessIsNeverRefused) {
  OZMSocketConnector connector(0, 5, 2);
  qalnet_test::RawSocket client;
  std::unique_ptr<OZMSockets> accepted;
  ASSERT_NO_FATAL_FAILURE(AcceptOwnClient(connector, client, &accepted));
  EXPECT_TRUE(OZMSocketConnector::AdmitSameUserLoopbackClient(accepted->GetHandler()));
}

// The rows the TCP tables give for a loopback connection of this process:
// both of its ends and the listener (a wildcard far end), each owned by
// this process. Wine's tables name no owners.
TEST(TcpTablesWinTest, RowsNameThisProcessForItsConnection) {
  OZMSocketConnector connector(0, 5, 2);
  qalnet_test::RawSocket client;
  std::unique_ptr<OZMSockets> accepted;
  ASSERT_NO_FATAL_FAILURE(AcceptOwnClient(connector, client, &accepted));
  ozm_net::Endpoint local{};
  ozm_net::Endpoint peer{};
  ozm_net::Family family;
  ASSERT_EQ(0, ozm_net::SystemCalls().localName(accepted->GetHandler(), &local, &family));
  ASSERT_EQ(0, ozm_net::SystemCalls().peerName(accepted->GetHandler(), &peer, &family));
  std::vector<ozm_net::OwnerRow> rows;
  const int result = ozm_win::ReadTcpTables(&rows);
  if (result == ozm_net::kNoOwnerTables) GTEST_SKIP() << "the tables name no owners here";
  ASSERT_EQ(0, result);
  int ownEnd = 0;
  int peerEnd = 0;
  int listener = 0;
  for (const ozm_net::OwnerRow& row : rows) {
    int* seen = nullptr;
    if (row.local == local && row.remote == peer) seen = &ownEnd;
    if (row.local == peer && row.remote == local) seen = &peerEnd;
    if (row.local == local && ozm_net::IsWildcard(row.remote)) seen = &listener;
    if (seen == nullptr) continue;
    ++*seen;
    EXPECT_EQ(ozm_net::Owner::kNamed, row.owner);
    EXPECT_EQ(static_cast<std::uint64_t>(GetCurrentProcessId()), row.id);
  }
  EXPECT_EQ(1, ownEnd);
  EXPECT_EQ(1, peerEnd);
  EXPECT_EQ(1, listener);
}

}  // namespace
#endif  // _WIN32
