#include "FaultyCalls.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace qalnet_test {
namespace {

using ozm_net::Endpoint;
using ozm_net::Family;
using ozm_net::Handle;

FaultyCalls* g_active = nullptr;

const ozm_net::SocketCalls& System() {
  return ozm_net::SystemCalls();
}

// One call of the table: the last error scribbled on, the call counted, then
// the injected failure or the system's call (`system` gives its result).
template <typename SystemCall>
int Run(Call call, SystemCall system) {
  System().setLastError(FaultyCalls::kScribbled);
  FaultyCalls::Plan plan{};
  const bool planned = g_active->Next(call, &plan);
  if (planned && !plan.afterSystem) return plan.error;
  const int result = system();
  return planned && result == 0 ? plan.error : result;
}

int Open(Family family, Handle* handle) {
  return Run(Call::kOpen, [&] {
    const int result = System().open(family, handle);
    if (result == 0) g_active->NoteHandle(+1);
    return result;
  });
}

int SetListenAddressUse(Handle handle) {
  return Run(Call::kSetListenAddressUse, [&] { return System().setListenAddressUse(handle); });
}

int SetNoDelay(Handle handle) {
  return Run(Call::kSetNoDelay, [&] { return System().setNoDelay(handle); });
}

int Bind(Handle handle, const Endpoint& local) {
  return Run(Call::kBind, [&] { return System().bind(handle, local); });
}

int Listen(Handle handle, int backlog) {
  return Run(Call::kListen, [&] { return System().listen(handle, backlog); });
}

int Accept(Handle listener, Handle* accepted) {
  return Run(Call::kAccept, [&] {
    const int result = System().accept(listener, accepted);
    if (result == 0) g_active->NoteHandle(+1);
    return result;
  });
}

int Connect(Handle handle, const Endpoint& remote) {
  g_active->NoteConnect(remote);
  return Run(Call::kConnect, [&] { return System().connect(handle, remote); });
}

int FinishConnect(Handle handle) {
  return Run(Call::kFinishConnect, [&] { return System().finishConnect(handle); });
}

int Send(Handle handle, const char* data, std::size_t size, std::size_t* sent) {
  const std::size_t limit = g_active->SendLimit();
  if (limit > 0) size = std::min(size, limit);
  return Run(Call::kSend, [&] { return System().send(handle, data, size, sent); });
}

int WaitForBytes(Handle handle, std::int32_t waitSeconds, std::int32_t* waitState) {
  return Run(Call::kWaitForBytes,
             [&] { return System().waitForBytes(handle, waitSeconds, waitState); });
}

int Receive(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
  return Run(Call::kReceive, [&] { return System().receive(handle, buffer, size, got); });
}

int ReceiveNow(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
  return Run(Call::kReceiveNow, [&] { return System().receiveNow(handle, buffer, size, got); });
}

int WaitAny(const Handle* handles, std::size_t count, std::int32_t waitMs, std::size_t* ready) {
  return Run(Call::kWaitAny, [&] { return System().waitAny(handles, count, waitMs, ready); });
}

void Close(Handle handle) {
  System().setLastError(FaultyCalls::kScribbled);
  g_active->NoteHandle(-1);
  System().close(handle);
}

int LocalName(Handle handle, Endpoint* endpoint, Family* family) {
  return Run(Call::kLocalName, [&] { return System().localName(handle, endpoint, family); });
}

int PeerName(Handle handle, Endpoint* endpoint, Family* family) {
  return Run(Call::kPeerName, [&] { return System().peerName(handle, endpoint, family); });
}

int Resolve(const char* hostName, Endpoint* addresses, Family* families, std::size_t capacity,
            std::size_t* count) {
  *count = 0;
  return Run(Call::kResolve,
             [&] { return System().resolve(hostName, addresses, families, capacity, count); });
}

int FindOwners(const Endpoint& local, const Endpoint& peer, ozm_net::OwnerSearch* search) {
  return Run(Call::kFindOwners, [&] { return System().findOwners(local, peer, search); });
}

thread_local bool t_failNextAllocation = false;

}  // namespace

bool TakeAllocationFailure() {
  const bool fail = t_failNextAllocation;
  t_failNextAllocation = false;
  return fail;
}

FaultyCalls::FaultyCalls() : _table(ozm_net::SystemCalls()) {
  if (g_active != nullptr) std::abort();  // one test backend at a time
  _table.open = Open;
  _table.setListenAddressUse = SetListenAddressUse;
  _table.setNoDelay = SetNoDelay;
  _table.bind = Bind;
  _table.listen = Listen;
  _table.accept = Accept;
  _table.connect = Connect;
  _table.finishConnect = FinishConnect;
  _table.send = Send;
  _table.waitForBytes = WaitForBytes;
  _table.receive = Receive;
  _table.receiveNow = ReceiveNow;
  _table.waitAny = WaitAny;
  _table.close = Close;
  _table.localName = LocalName;
  _table.peerName = PeerName;
  _table.resolve = Resolve;
  _table.findOwners = FindOwners;
  g_active = this;
  ozm_net::ReplaceCalls(&_table);
}

FaultyCalls::~FaultyCalls() {
  ozm_net::ReplaceCalls(nullptr);
  g_active = nullptr;
}

void FaultyCalls::Fail(Call call, int error, int times) {
  std::lock_guard<std::mutex> lock(_mutex);
  for (int i = 0; i < times; ++i) _plans[static_cast<int>(call)].push_back({error, false});
}

void FaultyCalls::FailAfter(Call call, int error) {
  std::lock_guard<std::mutex> lock(_mutex);
  _plans[static_cast<int>(call)].push_back({error, true});
}

void FaultyCalls::Pass(Call call, int times) {
  std::lock_guard<std::mutex> lock(_mutex);
  for (int i = 0; i < times; ++i) _plans[static_cast<int>(call)].push_back({0, true});
}

void FaultyCalls::Drop(Call call) {
  std::lock_guard<std::mutex> lock(_mutex);
  _plans[static_cast<int>(call)].clear();
}

void FaultyCalls::LimitSends(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(_mutex);
  _sendLimit = bytes;
}

int FaultyCalls::Count(Call call) const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _counts[static_cast<int>(call)];
}

int FaultyCalls::OpenHandles() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _openHandles;
}

std::vector<ozm_net::Endpoint> FaultyCalls::Connects() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _connects;
}

bool FaultyCalls::Next(Call call, Plan* plan) {
  std::lock_guard<std::mutex> lock(_mutex);
  ++_counts[static_cast<int>(call)];
  std::deque<Plan>& plans = _plans[static_cast<int>(call)];
  if (plans.empty()) return false;
  *plan = plans.front();
  plans.pop_front();
  return true;
}

void FaultyCalls::NoteHandle(int change) {
  std::lock_guard<std::mutex> lock(_mutex);
  _openHandles += change;
}

void FaultyCalls::NoteConnect(const ozm_net::Endpoint& remote) {
  std::lock_guard<std::mutex> lock(_mutex);
  _connects.push_back(remote);
}

std::size_t FaultyCalls::SendLimit() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _sendLimit;
}

void FailNextNothrowAllocation() {
  t_failNextAllocation = true;
}

}  // namespace qalnet_test

// The program's nothrow allocation, which the layer uses for its buffers and
// accepted sockets: null once when a test asked for it, otherwise the
// ordinary allocation (so the ordinary delete releases it).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (qalnet_test::TakeAllocationFailure()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (qalnet_test::TakeAllocationFailure()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
