#include "FaultyCalls.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace qalnet_test {
namespace {

using ozm_net::Endpoint;
using ozm_net::ErrorKind;
using ozm_net::Family;
using ozm_net::Handle;
using ozm_net::OwnerSearch;
using ozm_net::WaitFor;
using ozm_net::WakeHandle;

FaultyCalls* g_active = nullptr;

// The calls under the test backend's: the system's, but for a resolver a
// test put in its place.
const ozm_net::SocketCalls& System() {
  return g_active->Through();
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

// What the test backend does around a call besides counting it and failing
// it on demand: `Before` whatever is planned, `Succeeded` after the system's
// call gave 0. Nothing, but for the calls below.
struct NoWatch {
  template <typename... Arguments>
  static void Before(Arguments&... /*arguments*/) {}
  template <typename... Arguments>
  static void Succeeded(Arguments&... /*arguments*/) {}
};
template <Call call>
struct Watch : NoWatch {};

// Handles made by open and accept are tracked.
template <>
struct Watch<Call::kOpen> : NoWatch {
  static void Succeeded(Family /*family*/, Handle* /*handle*/) { g_active->NoteHandle(+1); }
};
template <>
struct Watch<Call::kAccept> : NoWatch {
  static void Succeeded(Handle /*listener*/, Handle* /*accepted*/) { g_active->NoteHandle(+1); }
};
// Every connect's remote end is noted, failed or not.
template <>
struct Watch<Call::kConnect> : NoWatch {
  static void Before(Handle /*handle*/, const Endpoint& remote) { g_active->NoteConnect(remote); }
};
// Sends move at most the limit a test set.
template <>
struct Watch<Call::kSend> : NoWatch {
  static void Before(Handle /*handle*/, const char* /*data*/, std::size_t& size,
                     std::size_t* /*sent*/) {
    const std::size_t limit = g_active->SendLimit();
    if (limit > 0) size = std::min(size, limit);
  }
};
// A failed resolve leaves no list behind; the lists given are tracked.
template <>
struct Watch<Call::kResolveName> : NoWatch {
  static void Before(const char* /*hostName*/, const void** found) { *found = nullptr; }
  static void Succeeded(const char* /*hostName*/, const void** found) {
    if (*found != nullptr) g_active->NoteList(+1);
  }
};

// One function per call of the list, over the system's call.
#define OZM_SOCKET_CALL(result, member, Function, parameters, arguments) \
  result Function parameters {                                           \
    Watch<Call::k##Function>::Before arguments;                          \
    return Run(Call::k##Function, [&] {                                  \
      const result outcome = System().member arguments;                  \
      if (outcome == 0) Watch<Call::k##Function>::Succeeded arguments;   \
      return outcome;                                                    \
    });                                                                  \
  }
// Any other call goes through unchanged.
#define OZM_SOCKET_SERVICE(result, member, Function, parameters, arguments) \
  result Function parameters {                                              \
    return System().member arguments;                                       \
  }
#include "OZMSocketCalls.def"

void TrackedClose(Handle handle) {
  System().setLastError(FaultyCalls::kScribbled);
  g_active->NoteHandle(-1);
  System().close(handle);
}

void TrackedFreeResolved(const void* found) {
  g_active->NoteList(-1);
  System().freeResolved(found);
}

// The resolver that ResolveTo puts under the test backend: every name gives
// the test's entries, each one a pointer into them.
using Resolved = FaultyCalls::Resolved;

int ResolveToTheTests(const char* /*hostName*/, const void** found) {
  const std::vector<Resolved>& entries = g_active->ResolvedEntries();
  *found = entries.empty() ? nullptr : entries.data();
  return 0;
}

const void* NextOfTheTests(const void* entry) {
  const std::vector<Resolved>& entries = g_active->ResolvedEntries();
  const Resolved* next = static_cast<const Resolved*>(entry) + 1;
  return next == entries.data() + entries.size() ? nullptr : next;
}

int AddressOfTheTests(const void* entry, Endpoint* endpoint, Family* family) {
  const Resolved& resolved = *static_cast<const Resolved*>(entry);
  if (!resolved.internet) return ozm_net::kNotInternet;
  *endpoint = resolved.address;
  *family = ozm_net::IsIPv4(resolved.address) ? Family::kIPv4 : Family::kIPv6;
  return 0;
}

void FreeNothing(const void* /*found*/) {}

thread_local bool t_failNextAllocation = false;

}  // namespace

bool TakeAllocationFailure() {
  const bool fail = t_failNextAllocation;
  t_failNextAllocation = false;
  return fail;
}

FaultyCalls::FaultyCalls() : _table(ozm_net::SystemCalls()), _through(ozm_net::SystemCalls()) {
  if (g_active != nullptr) std::abort();  // one test backend at a time
#define OZM_SOCKET_CALL(result, member, Function, parameters, arguments) _table.member = Function;
#define OZM_SOCKET_SERVICE OZM_SOCKET_CALL
#include "OZMSocketCalls.def"
  _table.close = TrackedClose;
  _table.freeResolved = TrackedFreeResolved;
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

void FaultyCalls::ResolveTo(std::vector<Resolved> entries) {
  _resolved = std::move(entries);
  _through.resolveName = ResolveToTheTests;
  _through.nextResolved = NextOfTheTests;
  _through.resolvedAddress = AddressOfTheTests;
  _through.freeResolved = FreeNothing;
}

void FaultyCalls::ResolveBySystem() {
  const ozm_net::SocketCalls& system = ozm_net::SystemCalls();
  _through.resolveName = system.resolveName;
  _through.nextResolved = system.nextResolved;
  _through.resolvedAddress = system.resolvedAddress;
  _through.freeResolved = system.freeResolved;
}

void FaultyCalls::NoteList(int change) {
  std::lock_guard<std::mutex> lock(_mutex);
  _listsHeld += change;
}

int FaultyCalls::ListsHeld() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _listsHeld;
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
