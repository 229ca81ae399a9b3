// A randomised model test of admission under the first-speaker rule. A
// simulated network with a virtual clock stands in for the system's calls
// (the grace time costs nothing); each schedule connects clients that speak
// at once, speak late, stay silent or close, gives the process a descriptor
// limit (the room's size) and sometimes fewer descriptors for clients than
// the room has places, and makes accepts and receives fail, while a server
// runs the module's loop (Accept, receive until a client speaks, serve it,
// close it). Each step is checked against a small model of who must be
// served:
//  - a client that speaks while it is held is served before any other
//    client speaks, and its own bytes are handed out on its own connection;
//  - a client that has spoken is never passed over or closed unserved;
//  - a client is passed over only while the room is full or the process is
//    out of descriptors, and only after the grace time of silence; no
//    silent client is closed otherwise while it is still there;
//  - at most as many clients wait as the room's size for the limit;
//  - running out of descriptors is reported once, when it starts, and
//    again only after a client was taken with no one giving way;
//  - no wait comes back again and again at one instant (a busy loop);
//  - Accept hands out the waiting client accepted first;
//  - every handle is closed exactly once;
//  - at the end every client that spoke (and whose receive did not fail)
//    has been served.
// QALNET_MODEL_SCHEDULES and QALNET_MODEL_SEED choose how many schedules
// run and from which seed; a failure names the schedule's seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "OZMSocketConnector.h"
#include "OZMSocketSystem.h"
#include "OZMSockets.h"

#if defined(_WIN32)
#include <winsock2.h>
#endif

namespace {

using ozm_net::Endpoint;
using ozm_net::Family;
using ozm_net::Handle;

constexpr std::int64_t kMs = 1000 * 1000;
constexpr std::int64_t kGraceMs = OZMSocketConnector::kSilentGraceMs;
constexpr std::int64_t kGraceNs = kGraceMs * kMs;
constexpr std::int64_t kStartNs = 1000 * 1000 * kMs;  // the virtual clock's start
constexpr std::uint16_t kServerPort = 5000;
constexpr std::uint16_t kFirstClientPort = 10000;

#if defined(_WIN32)
const int kEnded = WSAENETDOWN;
const int kWouldBlock = WSAEWOULDBLOCK;
const int kTooMany = WSAEMFILE;
const int kBroken = WSAECONNRESET;
#else
const int kEnded = ENETDOWN;
const int kWouldBlock = EAGAIN;
const int kTooMany = EMFILE;
const int kBroken = ECONNRESET;
#endif

struct Client {
  std::int64_t connectAt;
  std::int64_t speakAt;  // -1: never
  std::int64_t closeAt;  // -1: never
  // What the simulation knows of it.
  bool connected = false;
  bool accepted = false;
  Handle handle = ozm_net::kNoHandle;
  std::int64_t acceptedAt = 0;
  bool spoke = false;
  std::string pending;  // sent, not yet received
  bool closedByItself = false;
  bool broken = false;  // a receive on it failed
  bool serverClosed = false;
  bool passedOver = false;
  bool served = false;
};

enum class EventKind { kConnect, kSpeak, kClose, kFailAccept, kFailReceive };
struct Event {
  std::int64_t at;
  EventKind kind;
  std::size_t client;
};

class Simulation;
Simulation* g_sim = nullptr;

// The network of one schedule: one listening socket, its clients, a clock
// that moves only while the server waits, one scheduled event at a time.
class Simulation {
 public:
  Simulation(std::uint64_t seed) : _seed(seed) {
    std::mt19937_64 random(seed);
    auto pick = [&random](std::int64_t low, std::int64_t high) {
      return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };
    // One schedule in five is a crowd of mostly silent clients, more than
    // can wait, so that newcomers must take the places of silent ones.
    // Times in tenths of the grace time.
    auto at = [&pick](std::int64_t low, std::int64_t high) {
      return pick(low * kGraceMs / 10, high * kGraceMs / 10) * kMs;
    };
    const bool crowd = pick(0, 4) == 0;
    const std::size_t clients = static_cast<std::size_t>(crowd ? pick(34, 44) : pick(1, 8));
    // The room's size, through the descriptor limit (0: none known), and
    // the descriptors there are for clients (the stream's and the waiting
    // ones), in one schedule in three fewer than the room has places.
    _descriptorLimit = static_cast<std::size_t>(pick(0, 3) == 0 ? 0 : 4 * pick(1, crowd ? 32 : 10));
    // A quarter of the limit (of 1024 when none is known), 1 to kMostWaiting.
    _capacity = std::min<std::size_t>(
        std::max<std::size_t>((_descriptorLimit == 0 ? 1024 : _descriptorLimit) / 4, 1),
        OZMSocketConnector::kMostWaiting);
    _clientDescriptors = pick(0, 2) == 0 ? static_cast<std::size_t>(pick(2, 12)) : SIZE_MAX;
    for (std::size_t i = 0; i < clients; ++i) {
      Client client{};
      client.connectAt = kStartNs + at(0, crowd ? 12 : 25);
      switch (crowd && pick(0, 9) < 7 ? 0 : pick(0, 3)) {
        case 0:
          client.speakAt = -1;  // stays silent
          break;
        case 1:
          client.speakAt = client.connectAt + at(7, 15);  // around the grace time
          break;
        default:
          client.speakAt = client.connectAt + at(0, 2);
      }
      client.closeAt = pick(0, 3) == 0 ? client.connectAt + at(0, 20) : -1;
      _clients.push_back(client);
    }
    // The listen queue hands clients out in the order they connected.
    std::stable_sort(_clients.begin(), _clients.end(),
                     [](const Client& a, const Client& b) { return a.connectAt < b.connectAt; });
    for (std::size_t i = 0; i < clients; ++i) {
      const Client& client = _clients[i];
      _events.push_back({client.connectAt, EventKind::kConnect, i});
      if (client.speakAt >= 0) _events.push_back({client.speakAt, EventKind::kSpeak, i});
      if (client.closeAt >= 0) _events.push_back({client.closeAt, EventKind::kClose, i});
    }
    const std::int64_t faults = pick(0, 2) == 0 ? pick(1, 3) : 0;
    for (std::int64_t i = 0; i < faults; ++i) {
      _events.push_back(
          {kStartNs + at(0, 30), pick(0, 1) ? EventKind::kFailAccept : EventKind::kFailReceive, 0});
    }
    std::stable_sort(_events.begin(), _events.end(),
                     [](const Event& a, const Event& b) { return a.at < b.at; });
  }

  std::uint64_t Seed() const { return _seed; }
  std::size_t DescriptorLimit() const { return _descriptorLimit; }
  bool Ended() const { return _ended; }
  bool Quiet() const { return _next == _events.size(); }
  const std::vector<std::string>& Violations() const { return _violations; }
  std::vector<Client>& Clients() { return _clients; }

  void Violation(const std::string& what) {
    if (_violations.size() < 5) {
      std::ostringstream text;
      text << "at " << (_now - kStartNs) / kMs << " ms: " << what;
      _violations.push_back(text.str());
    }
  }

  // The client on `handle`, or null (the listener, or unknown).
  Client* ClientOn(Handle handle) {
    const auto found = _byHandle.find(handle);
    return found == _byHandle.end() ? nullptr : &_clients[found->second];
  }
  std::size_t IndexOn(Handle handle) const { return _byHandle.at(handle); }

  // The accepted clients whose handles the server holds open.
  std::size_t OpenAccepted() const {
    std::size_t open = 0;
    for (const Client& client : _clients) open += client.accepted && !client.serverClosed;
    return open;
  }

  // Checks the rules at the end of the schedule: handles and service.
  void Finish() {
    if (std::getenv("QALNET_MODEL_DUMP") != nullptr) {
      auto ms = [](std::int64_t t) { return t < 0 ? -1 : (t - kStartNs) / kMs; };
      for (std::size_t i = 0; i < _clients.size(); ++i) {
        const Client& c = _clients[i];
        std::cout << i << ": connect " << ms(c.connectAt) << " speak " << ms(c.speakAt) << " close "
                  << ms(c.closeAt) << " acc " << c.accepted << " at " << ms(c.acceptedAt) << " h "
                  << c.handle << " spoke " << c.spoke << " itself " << c.closedByItself
                  << " broken " << c.broken << " srvclosed " << c.serverClosed << " passed "
                  << c.passedOver << " served " << c.served << "\n";
      }
    }
    for (const auto& entry : _closes) {
      if (entry.second != 1) {
        Violation("handle " + std::to_string(entry.first) + " closed " +
                  std::to_string(entry.second) + " times");
      }
    }
    for (std::size_t i = 0; i < _clients.size(); ++i) {
      const Client& client = _clients[i];
      if (client.spoke && !client.broken && !client.served) {
        Violation("client " + std::to_string(i) + " spoke and was never served");
      }
    }
  }

  // The calls of the table.
  int Open(Handle* handle) {
    *handle = _nextHandle++;
    _listener = *handle;
    _closes[*handle] = 0;
    return 0;
  }

  // Non-blocking, as the layer's sockets are: the wait comes before it.
  int Accept(Handle listener, Handle* accepted) {
    CheckReported();
    if (listener != _listener) return kTooMany;
    // An episode without descriptors ends with a client taken that no one
    // gave way to.
    const bool gaveWay = _gaveWaySinceAccept;
    _gaveWaySinceAccept = false;
    if (Backlog() == _clients.size()) return kWouldBlock;
    if (_failAccept || OpenAccepted() >= _clientDescriptors) {
      if (_failAccept) ++_injected;
      _failAccept = false;
      if (!_outOfHandles) _reportDue = true;
      _outOfHandles = true;
      return kTooMany;
    }
    if (!gaveWay) _outOfHandles = false;
    const std::size_t index = Backlog();
    Client& client = _clients[index];
    client.accepted = true;
    client.handle = _nextHandle++;
    client.acceptedAt = _now;
    _byHandle[client.handle] = index;
    _closes[client.handle] = 0;
    _acceptedOrder.push_back(client.handle);
    *accepted = client.handle;
    if (OpenAccepted() > _capacity + 1) {
      Violation("more than " + std::to_string(_capacity) + " clients wait");
    }
    return 0;
  }

  int WaitAny(const Handle* handles, std::size_t count, std::int32_t waitMs, std::size_t* ready,
              bool* each) {
    CheckReported();
    const std::int64_t deadline = waitMs < 0 ? -1 : _now + waitMs * kMs;
    if (++_waits > kMostWaits) {
      Violation("no progress after " + std::to_string(kMostWaits) + " waits");
      _ended = true;
    }
    _waitsThisInstant = _now == _lastWaitAt ? _waitsThisInstant + 1 : 0;
    _lastWaitAt = _now;
    if (_waitsThisInstant > kMostWaitsAtOneInstant) {
      Violation("waits again and again at one instant");
      _ended = true;
    }
    if (_ended) return kEnded;
    for (;;) {
      bool any = false;
      for (std::size_t i = count; i-- > 0;) {
        const bool readable = Readable(handles[i]);
        if (each != nullptr) each[i] = readable;
        if (readable) *ready = i;
        any = any || readable;
      }
      if (any) return 0;
      if (!RunNextEvent(deadline)) {
        if (deadline < 0) return kEnded;
        _now = std::max(_now, deadline);
        return kWouldBlock;
      }
    }
  }

  int Receive(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
    *got = 0;
    Client* client = ClientOn(handle);
    if (client == nullptr) return kBroken;
    if (_failReceive) {
      _failReceive = false;
      ++_injected;
      client->broken = true;
    }
    if (client->broken) return kBroken;
    if (client->pending.empty()) return client->closedByItself ? 0 : kWouldBlock;
    const std::size_t n = std::min(size, client->pending.size());
    client->pending.copy(buffer, n);
    client->pending.erase(0, n);
    *got = n;
    return 0;
  }

  void Close(Handle handle) {
    if (_closes.count(handle) == 0) {
      Violation("closed an unknown handle " + std::to_string(handle));
      return;
    }
    ++_closes[handle];
    Client* client = ClientOn(handle);
    if (client == nullptr || client->serverClosed) return;
    client->serverClosed = true;
    if (_ended || client->broken) return;
    if (client->spoke && !client->served) Violation("closed a client that had spoken");
    if (!client->spoke && !client->closedByItself && !client->passedOver) {
      Violation("closed a silent client that was still there, not passed over");
    }
  }

  int PeerName(Handle handle, Endpoint* endpoint) {
    const auto found = _byHandle.find(handle);
    if (found == _byHandle.end()) return kBroken;
    *endpoint = ozm_net::IPv4Endpoint(0x7F000001u,
                                      static_cast<std::uint16_t>(kFirstClientPort + found->second));
    return 0;
  }

  void PassedOver(std::uint16_t port) {
    const std::size_t index = port - kFirstClientPort;
    if (index >= _clients.size() || !_clients[index].accepted) {
      Violation("passed over a client it does not hold");
      return;
    }
    Client& client = _clients[index];
    client.passedOver = true;
    _gaveWaySinceAccept = true;
    if (client.spoke) Violation("passed over a client that had spoken");
    // The stream's own client, and the waiting ones with this one.
    if (OpenAccepted() < _capacity + 1 && !_outOfHandles) {
      Violation("passed over a client while the room had a place");
    }
    if (_now - client.acceptedAt < kGraceNs) {
      Violation("passed over a client silent for only " +
                std::to_string((_now - client.acceptedAt) / kMs) + " ms");
    }
  }

  void OutOfDescriptors(std::uint16_t port) {
    if (port != 0) Violation("out of descriptors reported with a client's port");
    if (!_reportDue) Violation("out of descriptors reported again in one episode");
    _reportDue = false;
  }

  std::int64_t Now() const { return _now; }
  const std::vector<Handle>& AcceptedOrder() const { return _acceptedOrder; }
  void EndIt() { _ended = true; }
  int Injected() const { return _injected; }

 private:
  // A failed accept that started an episode has been reported by the time
  // the layer makes its next call.
  void CheckReported() {
    if (!_reportDue) return;
    Violation("running out of descriptors was not reported");
    _reportDue = false;
  }

  // How many clients have been accepted: the backlog is the connected rest.
  std::size_t Backlog() const {
    std::size_t next = 0;
    while (next < _clients.size() && _clients[next].accepted) ++next;
    return next < _clients.size() && _clients[next].connected ? next : _clients.size();
  }

  bool Readable(Handle handle) const {
    if (handle == _listener) return Backlog() < _clients.size();
    const auto found = _byHandle.find(handle);
    if (found == _byHandle.end()) return false;
    const Client& client = _clients[found->second];
    return !client.pending.empty() || client.closedByItself || client.broken;
  }

  // Moves the clock to the next event and makes it happen, unless it lies
  // after `deadline` (-1: none); false when there is none to make.
  bool RunNextEvent(std::int64_t deadline) {
    if (_ended || _next == _events.size()) {
      if (deadline < 0) _ended = true;
      return false;
    }
    const Event& event = _events[_next];
    if (deadline >= 0 && event.at > deadline) return false;
    ++_next;
    _now = std::max(_now, event.at);
    Client& client = _clients[event.client];
    switch (event.kind) {
      case EventKind::kConnect:
        client.connected = true;
        break;
      case EventKind::kSpeak:
        if (!client.closedByItself && !client.serverClosed) {  // still there to speak
          client.spoke = true;
          client.pending = "<c n=\"" + std::to_string(event.client) + "\"/>";
        }
        break;
      case EventKind::kClose:
        client.closedByItself = true;
        break;
      case EventKind::kFailAccept:
        _failAccept = true;
        break;
      case EventKind::kFailReceive:
        _failReceive = true;
        break;
    }
    return true;
  }

  std::uint64_t _seed;
  std::vector<Client> _clients;
  std::vector<Event> _events;
  std::size_t _next = 0;
  std::int64_t _now = kStartNs;
  bool _ended = false;
  bool _failAccept = false;
  bool _failReceive = false;
  int _injected = 0;  // faults made so far
  static constexpr int kMostWaits = 100000;
  int _waits = 0;
  static constexpr int kMostWaitsAtOneInstant = 1000;
  int _waitsThisInstant = 0;
  std::int64_t _lastWaitAt = -1;
  std::size_t _descriptorLimit = 0;
  std::size_t _capacity = 0;
  std::size_t _clientDescriptors = SIZE_MAX;
  bool _outOfHandles = false;        // in an episode without descriptors
  bool _gaveWaySinceAccept = false;  // a client was passed over since the last accept
  bool _reportDue = false;           // the episode's start is still to be reported
  Handle _nextHandle = 100;
  Handle _listener = ozm_net::kNoHandle;
  std::map<Handle, std::size_t> _byHandle;
  std::map<Handle, int> _closes;
  std::vector<Handle> _acceptedOrder;
  std::vector<std::string> _violations;
};

// The table over the simulation of the moment.
ozm_net::SocketCalls SimulatedCalls() {
  ozm_net::SocketCalls table = ozm_net::SystemCalls();
  table.open = [](Family, Handle* handle) { return g_sim->Open(handle); };
  table.setListenAddressUse = [](Handle) { return 0; };
  table.setNoDelay = [](Handle) { return 0; };
  table.setNonBlocking = [](Handle) { return 0; };
  table.bind = [](Handle, const Endpoint&) { return 0; };
  table.listen = [](Handle, int) { return 0; };
  table.accept = [](Handle listener, Handle* accepted) {
    return g_sim->Accept(listener, accepted);
  };
  table.waitAny = [](const Handle* handles, std::size_t count, ozm_net::WakeHandle,
                     ozm_net::WaitFor, std::int32_t waitMs, std::size_t* ready,
                     bool* each) { return g_sim->WaitAny(handles, count, waitMs, ready, each); };
  table.descriptorLimit = [] { return g_sim->DescriptorLimit(); };
  table.receiveNow = [](Handle handle, char* buffer, std::size_t size, std::size_t* got) {
    return g_sim->Receive(handle, buffer, size, got);
  };
  table.close = [](Handle handle) { g_sim->Close(handle); };
  table.localName = [](Handle, Endpoint* endpoint, Family* family) {
    *endpoint = ozm_net::IPv4Endpoint(0x7F000001u, kServerPort);
    *family = Family::kIPv4;
    return 0;
  };
  table.peerName = [](Handle handle, Endpoint* endpoint, Family* family) {
    *family = Family::kIPv4;
    return g_sim->PeerName(handle, endpoint);
  };
  table.steadyNowNs = [] { return g_sim->Now(); };
  return table;
}

void NoteEvent(OZMSocketConnector::ConnectionEvent event, std::uint16_t port) {
  if (event == OZMSocketConnector::ConnectionEvent::kPassedOver) g_sim->PassedOver(port);
  if (event == OZMSocketConnector::ConnectionEvent::kOutOfDescriptors) {
    g_sim->OutOfDescriptors(port);
  }
}

// The module's server loop over one schedule.
void Serve(Simulation& sim) {
  OZMSocketConnector connector(0, 1, 2);
  connector.Protect(OZMSocketConnector::kFirstSpeaker);
  if (connector.Declare(nullptr) != 0) {
    sim.Violation("Declare failed");
    return;
  }
  for (int round = 0; round < 1000 && !sim.Ended(); ++round) {
    // Accept hands out the waiting client accepted first.
    Handle oldest = ozm_net::kNoHandle;
    for (const Handle handle : sim.AcceptedOrder()) {
      if (!sim.ClientOn(handle)->serverClosed) {
        oldest = handle;
        break;
      }
    }
    OZMSockets* accepted = nullptr;
    if (connector.Accept(&accepted) != 0) {
      delete accepted;
      continue;
    }
    std::unique_ptr<OZMSockets> socket(accepted);
    // (Clients accepted at one instant are as old as each other.)
    if (oldest != ozm_net::kNoHandle &&
        sim.ClientOn(socket->GetHandler())->acceptedAt > sim.ClientOn(oldest)->acceptedAt) {
      sim.Violation("Accept handed out handle " + std::to_string(socket->GetHandler()) +
                    ", not the oldest waiting, " + std::to_string(oldest));
    }
    int injectedBefore = -1;
    for (int receives = 0; receives < 1000 && !sim.Ended(); ++receives) {
      char buffer[500];
      std::uint32_t received = 0;
      const int result = socket->SmartReceive(buffer, sizeof buffer, 15, &received, 0);
      if (result == OZMSOCK_RECEIVE_AGAIN) {
        // Nothing more will happen once a wait after the last event comes to
        // nothing and no fault was made since the one before (a failed
        // accept stops a wait from taking clients).
        if (sim.Quiet()) {
          if (sim.Injected() == injectedBefore) sim.EndIt();
          injectedBefore = sim.Injected();
        }
        continue;
      }
      if (result != 0) break;
      Client* served = sim.ClientOn(socket->GetHandler());
      const std::string bytes(buffer, received);
      if (served == nullptr ||
          bytes != "<c n=\"" + std::to_string(sim.IndexOn(socket->GetHandler())) + "\"/>") {
        sim.Violation("handed out bytes \"" + bytes + "\" that are not its connection's");
        break;
      }
      // The first to speak: no client held spoke before it unserved. A
      // client's bytes can be seen once it has spoken and been accepted (of
      // clients that spoke in the system's queue, none is first).
      auto seen = [](const Client& client) { return std::max(client.speakAt, client.acceptedAt); };
      for (const Client& other : sim.Clients()) {
        if (&other != served && other.accepted && !other.serverClosed && other.spoke &&
            !other.served && !other.broken && seen(other) < seen(*served)) {
          sim.Violation("served a client while one that spoke before it waited");
        }
      }
      served->served = true;
      break;
    }
  }
  sim.EndIt();  // the connector closes what still waits
}

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

TEST(AdmissionModelTest, RandomSchedulesKeepTheRulesOfWhoIsServed) {
  const std::uint64_t schedules = FromEnvironment("QALNET_MODEL_SCHEDULES", 100000);
  const std::uint64_t seed = FromEnvironment("QALNET_MODEL_SEED", 20240611);
  const ozm_net::SocketCalls table = SimulatedCalls();
  const OZMSocketConnector::ConnectionObserver previous =
      OZMSocketConnector::SetConnectionObserver(&NoteEvent);
  ozm_net::ReplaceCalls(&table);
  std::uint64_t failed = 0;
  for (std::uint64_t i = 0; i < schedules && failed < 3; ++i) {
    Simulation sim(seed + i);
    g_sim = &sim;
    Serve(sim);
    sim.Finish();
    if (!sim.Violations().empty()) {
      ++failed;
      std::string all;
      for (const std::string& violation : sim.Violations()) all += "\n  " + violation;
      ADD_FAILURE() << "schedule seed " << sim.Seed() << " (QALNET_MODEL_SEED=" << sim.Seed()
                    << " QALNET_MODEL_SCHEDULES=1):" << all;
    }
  }
  g_sim = nullptr;
  ozm_net::ReplaceCalls(nullptr);
  OZMSocketConnector::SetConnectionObserver(previous);
  std::printf("%llu schedules from seed %llu\n", static_cast<unsigned long long>(schedules),
              static_cast<unsigned long long>(seed));
}

}  // namespace
