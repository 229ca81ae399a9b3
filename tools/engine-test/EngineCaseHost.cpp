// The host of one case of qalnet-host --test-engine.
#include "EngineCaseHost.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "ThisProcess.h"
#include "ZURQALNETDiscoveryFiles.h"
#include "ZURQALNETMessageReceiver.h"
#include "ZURQALNETSystemUtils.h"

namespace qalnet_tool {
namespace {

using std::chrono::milliseconds;
using Files = ZURQALNETDiscoveryFiles;

// As the module's server socket: a request ends where "/>" arrives, and a
// receive waits this long for its next piece before it looks again.
const char kRequestEnd[] = "/>";
constexpr std::int32_t kReceiveWaitSeconds = 15;
// The listening socket: IPv4 (family 2), the backlog of the module's socket
// on a port the system picks.
constexpr std::int32_t kBacklog = 10;
constexpr std::int32_t kFamilyIPv4 = 2;
// The pause after a client that could not be taken.
constexpr milliseconds kAcceptPause{10};

// The clients that the connectors of this thread took (CountClientsTaken).
thread_local long t_clientsTaken = 0;

bool CountingAdmission(std::int32_t client) {
  ++t_clientsTaken;
  return OZMSocketConnector::AdmitSameUserLoopbackClient(client);
}

// The text of the calling thread's last socket error, "" when there is none.
std::string LastSocketErrorText() {
  const int error = OZMGetLastSocketError();
  if (error == 0) return std::string();
  char buffer[512];
  std::string text = OZMDescribeSocketError(error, buffer, sizeof buffer) > 0
                         ? std::string(buffer)
                         : "error " + std::to_string(error);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

CaseHost::CaseHost(const Case& c, std::string folder)
    : _case(c),
      _folder(std::move(folder)),
      _portFile(Files::PortFilePath(OZMUnicodeString(), OZMUnicodeString(_folder.c_str()))),
      _processIdFile(Files::ProcessIdFilePath(OZMUnicodeString(_folder.c_str()))) {}

CaseHost::~CaseHost() {
  Close();
}

void CaseHost::CountClientsTaken() {
  OZMSocketConnector::SetAdmissionPolicy(&CountingAdmission);
}

void CaseHost::Run() {
  if (_case.stale != Stale::kNone && !Pause(kLateHost)) return;
  if (!Open()) return;
  bool moved = false;
  while (!Stopping()) {
    if (_client == nullptr && !Accept()) continue;
    if (!ReadRequest()) {
      _client.reset();
      continue;
    }
    const std::string reply = Reply(_case, ++_record.requests);
    if (!Send(reply)) {
      _client.reset();
      continue;
    }
    _record.sent.push_back(reply);
    if (_case.move != Move::kNone && !moved) {
      moved = true;
      if (!AfterFirstReply()) break;
    }
  }
  Close();
}

bool CaseHost::AfterFirstReply() {
  _record.sentBeforeMove = _record.sent.size();
  if (_case.move == Move::kMoveBesideDecoy) return MoveBesideDecoy();
  Close();
  return Open();
}

bool CaseHost::MoveBesideDecoy() {
  std::unique_ptr<OZMSocketConnector> old = std::move(_connector);
  // The port file names the new port before the engine sees its connection
  // end; the client goes before its connector.
  const bool opened = Open();
  _client.reset();
  if (!opened) return false;
  auto decoy = std::make_unique<Decoy>(std::move(old));
  std::string noThread;
  if (!decoy->Start(noThread))
    return Fail("the test host: no thread for the decoy (" + noThread + ")");
  _decoy = std::move(decoy);
  return true;
}

bool CaseHost::WaitUntilServing(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(_mutex);
  _changed.wait_until(lock, deadline, [this] { return _serving || _stopping; });
  return _serving;
}

void CaseHost::Stop(std::thread& thread) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping = true;
  }
  // A stop that comes before a wait begins ends that wait.
  _control.Interrupt();
  _changed.notify_all();
  if (thread.joinable()) thread.join();
}

bool CaseHost::Stopping() {
  std::lock_guard<std::mutex> lock(_mutex);
  return _stopping;
}

bool CaseHost::Pause(milliseconds pause) {
  std::unique_lock<std::mutex> lock(_mutex);
  return !_changed.wait_for(lock, pause, [this] { return _stopping; });
}

bool CaseHost::Fail(const std::string& problem) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_record.problem.empty()) _record.problem = problem;
    _stopping = true;
  }
  _changed.notify_all();
  return false;
}

bool CaseHost::Open() {
  const std::string failed = "the test host could not start serving in " + _folder + ": ";
  auto connector = std::make_unique<OZMSocketConnector>(0, kBacklog, kFamilyIPv4);
  connector->Protect(OZMSocketConnector::kAllProtections);  // before Declare: cannot fail
  connector->SetWaitControl(&_control);
  if (connector->Declare(nullptr) != 0) return Fail(failed + LastSocketErrorText());
  const ZURQALNETCause cause =
      Files::Publish(_portFile, connector->GetPort(), _processIdFile, ProcessId());
  if (cause.Failed())
    return Fail(failed +
                (cause.code != 0 ? ZURQALNETSystemUtils::DescribeSystemError(cause.code) : ""));
  // The case's form of the port file, in its place before the engine starts.
  const std::string text = PortFileText(_case, connector->GetPort());
  if (text != std::to_string(connector->GetPort())) {
    if (ZURQALNETSystemUtils::WriteToFile(_portFile, OZMUnicodeString(text.c_str())) != S_OK)
      return Fail(
          failed + "the port file: " +
          ZURQALNETSystemUtils::DescribeSystemError(ZURQALNETSystemUtils::GetLastFileError()));
    _record.portFile = text;
  }
  _takenBeforeOpen = t_clientsTaken;
  _connector = std::move(connector);
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _serving = true;
  }
  _changed.notify_all();
  return true;
}

void CaseHost::Close() {
  // A client waiting to speak belongs to the listening socket's waiting
  // clients: it goes first.
  _client.reset();
  if (_decoy != nullptr) _record.decoy = _decoy->Stop();
  _decoy.reset();
  if (_connector == nullptr) return;
  // A client still in the system's queue has connected too.
  _record.clientsSinceMove =
      t_clientsTaken - _takenBeforeOpen + (_connector->IsListenerReadable() ? 1 : 0);
  _connector.reset();
  // The case's folder is this host's alone: the files are its own.
  ZURQALNETSystemUtils::RemoveFile(_portFile);
  ZURQALNETSystemUtils::RemoveFile(_processIdFile);
}

bool CaseHost::Accept() {
  OZMSockets* client = nullptr;
  const int accepted = _connector->Accept(&client);
  if (accepted == 0 && client != nullptr) {
    _client.reset(client);
    return true;
  }
  delete client;  // a client the listening socket refused
  Pause(kAcceptPause);
  return false;
}

bool CaseHost::ReadRequest() {
  ZURQALNETMessageReceiver receiver(kRequestEnd);
  return receiver.Receive(*_client, kReceiveWaitSeconds, [](std::size_t) {}) == 0;
}

bool CaseHost::Send(const std::string& reply) {
  if (_case.cut == Cut::kAfterPause && _record.requests == 1 && !Pause(kReplyPause)) return false;
  const std::vector<std::string> pieces = Pieces(_case.cut, reply);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !Pause(_case.cut == Cut::kByteByByte ? kBytePause : kCutPause)) return false;
    if (_client->BasicSend(pieces[i].data(), static_cast<std::uint32_t>(pieces[i].size())) != 0)
      return false;
  }
  return true;
}

}  // namespace qalnet_tool
