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

void CaseHost::Run() {
  if (_case.lateHost && !Pause(kLateHost)) return;
  if (!Open()) return;
  bool restarted = false;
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
    if (_case.restart && !restarted) {
      restarted = true;
      Close();
      if (!Open()) return;
    }
  }
  Close();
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
  if (_connector == nullptr) return;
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
