// A test backend for the socket layer: a copy of the system's table of calls
// whose calls go through to the system unless a test asks one to fail. It is
// installed for the lifetime of a FaultyCalls object, so that the portable
// code's retry and failure paths can be reached on purpose over real sockets.
#ifndef QALNET_TEST_FAULTY_CALLS_H
#define QALNET_TEST_FAULTY_CALLS_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "OZMPeerOwner.h"
#include "OZMSocketSystem.h"

namespace qalnet_test {

// The calls of the table that can be made to fail: those that give 0 or an
// error number.
enum class Call {
#define OZM_SOCKET_CALL(result, member, Function, parameters, arguments) k##Function,
#include "OZMSocketCalls.def"
  kCount
};

// Installs the test backend in place of the system's while it lives (one at
// a time). Every call is counted; handles made by open and accept and
// released by close are tracked.
class FaultyCalls {
 public:
  FaultyCalls();
  ~FaultyCalls();
  FaultyCalls(const FaultyCalls&) = delete;
  FaultyCalls& operator=(const FaultyCalls&) = delete;

  // The next `times` calls of `call` give `error` without reaching the
  // system.
  void Fail(Call call, int error, int times = 1);
  // The next call of `call` reaches the system and, where that succeeded,
  // gives `error` all the same: a call that a signal broke after it took
  // effect (a connect that goes on in the background).
  void FailAfter(Call call, int error);
  // The next `times` calls of `call` reach the system unchanged (to let a
  // failure queued after them come later).
  void Pass(Call call, int times);
  // Drops what is still planned for `call`: it reaches the system again.
  void Drop(Call call);
  // Each send moves at most `bytes` bytes (0: as many as the system takes).
  void LimitSends(std::size_t bytes);

  // How many times `call` was made.
  int Count(Call call) const;
  // Handles opened or accepted and not closed since installation.
  int OpenHandles() const;
  // The remote end of every connect, in order.
  std::vector<ozm_net::Endpoint> Connects() const;

  // The table in use, for a test that replaces a member with one of its own.
  ozm_net::SocketCalls& Table() { return _table; }

  // An entry of a resolver's list: an address, or (`internet` false) an
  // entry of another family.
  struct Resolved {
    ozm_net::Endpoint address;
    bool internet;
  };
  // From now on every name resolves to `entries`, in order (none: a list
  // without entries), through the resolver's steps of the table in use,
  // which are counted and fail on demand as the system's would.
  void ResolveTo(std::vector<Resolved> entries);
  // Names are resolved by the system's resolver again.
  void ResolveBySystem();
  // The resolver's lists given and not yet freed.
  int ListsHeld() const;

  // The value every call writes as the thread's last socket error before it
  // does anything, as Windows' own calls change it: the layer must put the
  // caller's value back after each successful operation.
  static constexpr int kScribbled = 0x5C51;

  struct Plan {
    int error;
    bool afterSystem;
  };
  // For the table's members: the injected outcome of one call, if any.
  bool Next(Call call, Plan* plan);
  void NoteHandle(int change);
  void NoteConnect(const ozm_net::Endpoint& remote);
  void NoteList(int change);
  std::size_t SendLimit() const;
  // The calls under the table in use.
  const ozm_net::SocketCalls& Through() const { return _through; }
  const std::vector<Resolved>& ResolvedEntries() const { return _resolved; }

 private:
  ozm_net::SocketCalls _table;
  ozm_net::SocketCalls _through;
  std::vector<Resolved> _resolved;
  int _listsHeld = 0;
  mutable std::mutex _mutex;
  std::deque<Plan> _plans[static_cast<int>(Call::kCount)];
  int _counts[static_cast<int>(Call::kCount)] = {};
  int _openHandles = 0;
  std::size_t _sendLimit = 0;
  std::vector<ozm_net::Endpoint> _connects;
};

// Makes the calling thread's next allocation with `new (std::nothrow)` give
// null, as when memory runs out.
void FailNextNothrowAllocation();
// For the program's allocation functions: whether this allocation is to
// fail (once per request).
bool TakeAllocationFailure();

}  // namespace qalnet_test

#endif  // QALNET_TEST_FAULTY_CALLS_H
