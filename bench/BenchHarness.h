// The harness of qalnet-bench: the plan of a run, the peer processes it
// starts, the servers it runs itself, the figures it gathers and the table it
// prints. The sections (BenchSections.h) measure with these and add their
// rows to the table. Failures throw std::runtime_error naming the step; the
// run then ends with the processes it started.
#ifndef QALNET_BENCH_HARNESS_H
#define QALNET_BENCH_HARNESS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ZURQALNETConnectionFactory.h"

namespace qalnet_bench {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * 1024;

struct Plan {
  int reps = 5;
  bool smoke = false;
  bool noPin = false;
  int cores = 0;  // the processors the run is limited to; 0: all
  std::string sections = "12345678";
  // Round trips per variant and repetition, in slices that take turns
  // (A B C A B C ...), each in a new connection after its warm-up.
  long roundTrips = 20000;
  int slices = 4;
  long warmup = 300;
  // Size, counted transfers, warm-up transfers before them (the connection's
  // receive window and the allocator settle during the first few).
  struct Transfers {
    std::size_t size;
    long count;
    long warmup;
  };
  std::vector<Transfers> transfers = {
      {KiB, 400, 50}, {64 * KiB, 200, 20}, {MiB, 40, 5}, {16 * MiB, 8, 4}};
  long setups = 200;
  std::vector<std::size_t> memorySizes = {KiB, MiB, 16 * MiB};
  std::vector<Transfers> echoes = {
      {64 * KiB, 400, 40}, {256 * KiB, 200, 20}, {MiB, 80, 10}, {4 * MiB, 24, 6}, {16 * MiB, 8, 3}};
  // The tools (section 8): small requests fed to qalnet-client, the size of
  // the one large request.
  long toolRoundTrips = 20000;
  std::size_t toolRequestSize = 16 * MiB;
  unsigned watchdogSeconds = 120;

  bool Has(char section) const { return sections.find(section) != std::string::npos; }
};

/// Throws the failure that ends the run.
[[noreturn]] void Fail(const std::string& message);

//===-- Processes ----------------------------------------------------------===//

/// The peer program's path; set once by main.
void SetPeerPath(const std::string& path);
const std::string& PeerPath();
/// The built tools' paths; set once by main.
void SetToolPaths(const std::string& host, const std::string& client);
const std::string& HostPath();
const std::string& ClientPath();
/// The port in a server's "listening on 127.0.0.1:PORT..." line, or 0.
long AnnouncedPort(const std::string& line);
/// Notes the processors the run may use (after LimitProcessors, before
/// PinProcessors): the second of them (the only one, where there is one) is
/// the one of Placement::kOneProcessor.
void NoteRunProcessors();
/// The processor of Placement::kOneProcessor.
int OneProcessor();
/// Keeps this process on two processors and its peers on two others, so that
/// the scheduler moving them about across the machine does not add to the
/// noise, while each may still run on more than one (a process that can run
/// on one processor only never spins before it blocks). With fewer than five
/// processors each gets one; with fewer than two nothing is done. Gives
/// what it did as a phrase for the table's heading, or an empty text.
std::string PinProcessors();
/// Limits this process and all it starts to `count` of the processors it may
/// use (leaving out processor 0 where possible), as a machine with that many
/// sees it; gives the processors' numbers, or an empty text when it cannot.
std::string LimitProcessors(int count);
/// Ends every peer still running (after a failure).
void KillChildren();
/// Makes SIGALRM end the run with its peers: the Watchdog's alarm.
void InstallWatchdogHandler();

/// Bounds one measurement in time.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

struct Child {
  pid_t pid = -1;
  int input = -1;         // its standard input, when asked for
  int output = -1;        // its standard output
  double cpuSeconds = 0;  // its user and system time, once finished
};

/// Where a started process runs: on the peers' processors, on this
/// process's own (for a server whose client is a peer), or on the run's first
/// processor alone (OneProcessor; every process placed there shares it).
enum class Placement { kPeer, kHarness, kOneProcessor };

/// Starts the peer with `args`; with `withInput` its standard input is a pipe
/// from here, otherwise /dev/null.
Child Spawn(const std::vector<std::string>& args, bool withInput = false);
/// Starts the peer with `args` placed as said, its environment this process's
/// with the changes in `environment`: "NAME=VALUE" sets NAME, "NAME" alone
/// removes it.
Child SpawnPeer(const std::vector<std::string>& args, Placement placement,
                const std::vector<std::string>& environment = {});
/// Starts the program `path` with `args` (standard input /dev/null).
Child SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                   Placement placement);
/// Starts the program `path` with `args`, its standard output /dev/null and
/// its standard input the file `inputFile` (/dev/null when empty).
Child SpawnQuiet(const std::string& path, const std::vector<std::string>& args, Placement placement,
                 const std::string& inputFile = "");
/// One line of `fd`, without its newline.
std::string ReadLine(int fd);
/// Waits for the child and gives its standard output, with its CPU time in
/// `child.cpuSeconds`; fails when it failed.
std::string Finish(Child& child, const char* what);
/// The `count` numbers after "ok" in a peer's result line.
std::vector<double> Parse(const std::string& output, std::size_t count, const char* what);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return _path; }
  std::string File(const char* name) const { return _path + "/" + name; }

 private:
  std::string _path;
};

//===-- Servers run by the harness -----------------------------------------===//

/// A "SOCKET" connection from the factory, released when done.
class ModuleServer {
 public:
  ModuleServer();
  ~ModuleServer();
  ModuleServer(const ModuleServer&) = delete;
  ModuleServer& operator=(const ModuleServer&) = delete;
  ZURIQALNETConnection* operator->() const { return _connection; }

  void Connect(const TempDir& folder);
  /// Answers every request with `reply` until the client goes; gives the
  /// number of requests answered. Fails on a wrong request or failed Write.
  long Serve(const OZMUnicodeString& reply);

 private:
  ZURIQALNETConnection* _connection = nullptr;
};

/// A plain server's accepted client; answers like ModuleServer::Serve,
/// receiving as ReceiveUntil with `spinNs`.
long ServePlain(int listener, const std::string& reply, std::int64_t spinNs = 0);

/// "1 KiB", "16 MiB".
std::string SizeName(std::size_t size);

//===-- Figures and the table ----------------------------------------------===//

/// Adds one repetition's value of the figure `key`.
void Record(const std::string& key, double value);
/// Every repetition's value of `key`; empty when it was not measured.
const std::vector<double>& Values(const std::string& key);
/// Combines two figures of the same repetitions, repetition by repetition.
std::vector<double> Paired(const std::string& a, const std::string& b,
                           const std::function<double(double, double)>& combine);
std::vector<double> Ratio(const std::string& a, const std::string& b);

class Table {
 public:
  explicit Table(bool withTargets) : _withTargets(withTargets) {}

  void Section(const std::string& title);
  /// A row of measured values. `target` like ">= 0.90", empty for none; it
  /// is left out of a table without targets.
  void Row(const std::string& label, const std::string& unit, const std::vector<double>& values,
           int decimals, const std::string& target = "");
  /// A row of the figure `key` as recorded; the CSV names the key.
  void Figure(const std::string& key, const std::string& label, const std::string& unit,
              int decimals, const std::string& target = "");
  void Note(const std::string& text) { _lines.push_back("  " + text); }
  void Print() const;
  /// Writes the rows as CSV, after `heading` as a "#" comment line: section,
  /// key, label, unit, median, min, max, target, verdict. False when the
  /// file cannot be written.
  bool WriteCsv(const std::string& path, const std::string& heading) const;

 private:
  struct CsvRow {
    std::string section, key, label, unit;
    double median, min, max;
    std::string target, verdict;
  };
  void Add(const std::string& key, const std::string& label, const std::string& unit,
           const std::vector<double>& values, int decimals, const std::string& target);

  bool _withTargets;
  std::string _section;
  std::vector<std::string> _lines;
  std::vector<CsvRow> _rows;
  std::vector<std::string> _met;
  std::vector<std::string> _missed;
};

/// The number of processors and their model, and the kernel's release.
std::string MachineLine();

}  // namespace qalnet_bench

#endif  // QALNET_BENCH_HARNESS_H
