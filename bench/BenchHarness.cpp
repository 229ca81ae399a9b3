/*
 * Starts the processes of a benchmark run, places them on processors, and turns the figures
 * recorded for each repetition into a printed table and a CSV file. The spawn functions all go
 * through Start, which enters the new process in g_children; Finish reads its output, reaps it and
 * takes it out again, while KillChildren and the alarm handler end those still listed. Figures
 * travel from Record through g_results to Values, and Table::Add condenses them to median, minimum
 * and maximum. This state is file-wide and has no lock. The peer path must be set before the first
 * Spawn, and NoteRunProcessors must run before PinProcessors narrows the set of processors it
 * reads.
 */
#include "BenchHarness.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

namespace qalnet_bench {

namespace {

std::string g_peerPath;
std::string g_hostPath;
std::string g_clientPath;
std::vector<pid_t> g_children;  // running peers, ended by the watchdog or a failure
std::vector<int> g_peerCpus;    // the processors the peers run on; empty: as this one
int g_oneCpu = 0;               // the processor of Placement::kOneProcessor

// Every measured figure, one value per repetition, by key.
std::map<std::string, std::vector<double>> g_results;

// The handler keeps to write, kill and _exit, which POSIX permits inside a signal handler; printf
// or a throw would not be. _exit also skips the destructors and exit handlers of the interrupted
// code.
void OnAlarm(int) {
  const char message[] = "qalnet-bench: a measurement took too long; stopped\n";
  (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  for (pid_t pid : g_children) ::kill(pid, SIGKILL);
  _exit(1);
}

// The processors this process may use.
std::vector<int> AllowedProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  // On failure the list stays empty, which the callers take as too few processors and so leave the
  // placement as it is. Otherwise the numbers come in ascending order, and the choices by position
  // below rely on that.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  return cpus;
}

// Pid 0 means the calling thread. Threads and processes created afterwards inherit the mask, also
// across exec, so this has to run before they start. An empty list gives an empty mask, which the
// kernel refuses.
bool RunOn(pid_t pid, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return ::sched_setaffinity(pid, sizeof set, &set) == 0;
}

// "1,2".
std::string Names(const std::vector<int>& cpus) {
  std::string names;
  for (int cpu : cpus) names += (names.empty() ? "" : ",") + std::to_string(cpu);
  return names;
}

// This process's environment with `changes` (see SpawnPeer).
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.push_back(*entry);
  for (const std::string& change : changes) {
    // For "NAME" without an equals sign find gives npos, and the name is the whole text.
    const std::string name = change.substr(0, change.find('='));
    result.erase(std::remove_if(result.begin(), result.end(),
                                [&name](const std::string& entry) {
                                  // The equals sign is part of the comparison, so a change to
                                  // "PATH" leaves an entry such as "PATHS=x" alone.
                                  return entry.compare(0, name.size() + 1, name + "=") == 0;
                                }),
                 result.end());
    // "NAME=" is longer than its name and sets an empty value; a bare "NAME" is not, so the entry
    // stays removed.
    if (change.size() > name.size()) result.push_back(change);
  }
  return result;
}

// Builds the null-terminated array that execve expects. The pointers lead into `texts`, which must
// outlive the result and stay unchanged while it is in use.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// With `quiet` standard output goes to /dev/null, and standard input is the
// file `inputFile` when it is not empty.
Child Start(const std::string& path, const std::vector<std::string>& args, bool withInput,
            Placement placement, const std::vector<std::string>& environment = {},
            bool quiet = false, const std::string& inputFile = "") {
  std::vector<std::string> all = {path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(all);
  // Made before the fork: the child only calls what is safe there.
  std::vector<std::string> env = Environment(environment);
  std::vector<char*> envp = Pointers(env);
  std::vector<int> cpus;
  // For kHarness the list stays empty and the child simply inherits this process's own mask.
  if (placement == Placement::kPeer) cpus = g_peerCpus;
  if (placement == Placement::kOneProcessor) cpus = {g_oneCpu};

  int out[2];
  int in[2] = {-1, -1};
  // Close-on-exec keeps these pipe ends out of other children. A copy of the write end held by
  // another process would keep ReadAll from ever seeing the end of the output. The dup2 copies in
  // the child do not carry the flag, so they survive the exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || (withInput && ::pipe2(in, O_CLOEXEC) != 0))
    Fail("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    // Placed before exec, so that the program finds its processors from the start.
    if (!cpus.empty() && !RunOn(0, cpus)) _exit(126);
    ::dup2(quiet ? ::open("/dev/null", O_WRONLY) : out[1], STDOUT_FILENO);
    if (withInput) {
      ::dup2(in[0], STDIN_FILENO);
    } else {
      // Without a pipe the child still gets a source of its own, so it never reads from the
      // terminal or input of the harness.
      const int source = ::open(inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
      if (source < 0) _exit(126);
      ::dup2(source, STDIN_FILENO);
    }
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. _exit leaves the stdio buffers copied by the fork
    // unflushed, which would otherwise print the parent's pending text twice. Finish reports the
    // code as a raw wait status: 127 shows as 32512, and 126 from the steps above as 32256.
    _exit(127);
  }
  ::close(out[1]);
  if (quiet) ::close(out[0]);
  if (withInput) ::close(in[0]);
  g_children.push_back(pid);
  Child child;
  child.pid = pid;
  child.input = in[1];
  // A descriptor of -1, here and in `input`, tells Finish that there is nothing to read or close.
  child.output = quiet ? -1 : out[0];
  return child;
}

// Reads until the end of the stream. An error other than an interruption also ends it, with the
// text gathered so far.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

struct Stats {
  double median = 0, min = 0, max = 0;
};

// Takes a copy because Quantile sorts its argument; the minimum and maximum are then the first and
// last elements.
Stats Summarise(std::vector<double> values) {
  Stats stats;
  if (values.empty()) return stats;
  stats.median = Quantile(values, 0.5);
  // Quantile picks a single element, for {4, 1, 3, 2} the 3 at index 2 of the sorted values. An
  // even count needs the mean of the two middle ones instead, here (2 + 3) / 2 = 2.5.
  if (values.size() % 2 == 0) {
    const std::size_t half = values.size() / 2;
    stats.median = (values[half - 1] + values[half]) / 2;
  }
  stats.min = values.front();
  stats.max = values.back();
  return stats;
}

std::string Format(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string digits = text;
  // Thousands separators for large figures.
  const std::size_t point = digits.find('.');
  std::size_t integerEnd = point == std::string::npos ? digits.size() : point;
  const std::size_t integerBegin = digits[0] == '-' ? 1 : 0;
  // Four digits stay together: 1234 is unchanged, while 12345 becomes 12,345. Working from the
  // right keeps the earlier positions valid after each insertion: 1234567 turns into 1234,567 and
  // then 1,234,567. A minus sign is not counted as a digit.
  if (integerEnd - integerBegin > 4) {
    for (std::size_t at = integerEnd; at > integerBegin + 3; at -= 3) digits.insert(at - 3, ",");
  }
  return digits;
}

}  // namespace

void Fail(const std::string& message) {
  throw std::runtime_error(message);
}

//===-- Processes ----------------------------------------------------------===//

void SetPeerPath(const std::string& path) {
  g_peerPath = path;
}

const std::string& PeerPath() {
  return g_peerPath;
}

void SetToolPaths(const std::string& host, const std::string& client) {
  g_hostPath = host;
  g_clientPath = client;
}

const std::string& HostPath() {
  return g_hostPath;
}

const std::string& ClientPath() {
  return g_clientPath;
}

// strtol stops at the first character that is not a digit, so text after the port does no harm. A
// line with another beginning, or without digits there, gives 0.
long AnnouncedPort(const std::string& line) {
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.compare(0, prefix.size(), prefix) != 0) return 0;
  return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
}

void NoteRunProcessors() {
  const std::vector<int> cpus = AllowedProcessors();
  // The run's first processor but one: processor 0 takes more of the
  // machine's interrupts.
  if (!cpus.empty()) g_oneCpu = cpus[cpus.size() >= 2 ? 1 : 0];
}

int OneProcessor() {
  return g_oneCpu;
}

std::string PinProcessors() {
  const std::vector<int> cpus = AllowedProcessors();
  if (cpus.size() < 2) return std::string();
  // Processor 0 takes more of the machine's interrupts: leave it out if possible.
  const std::size_t first = cpus.size() >= 3 ? 1 : 0;
  const std::size_t each = cpus.size() >= 5 ? 2 : 1;
  const std::vector<int> own(cpus.begin() + first, cpus.begin() + first + each);
  // When this fails g_peerCpus stays empty, so peers run wherever the harness does.
  if (!RunOn(0, own)) return std::string();
  g_peerCpus.assign(cpus.begin() + first + each, cpus.begin() + first + 2 * each);
  return "the servers of the harness on processors " + Names(own) + ", their clients on " +
         Names(g_peerCpus);
}

std::string LimitProcessors(int count) {
  const std::vector<int> cpus = AllowedProcessors();
  // The mask is only ever narrowed to processors already allowed; asking for more than there are
  // changes nothing. With 8 allowed and a count of 4 the run gets 1,2,3,4, with a count of 8 all
  // of them.
  if (count < 1 || cpus.size() < static_cast<std::size_t>(count)) return std::string();
  // Processor 0 takes more of the machine's interrupts: leave it out if possible.
  const std::size_t first = cpus.size() > static_cast<std::size_t>(count) ? 1 : 0;
  const std::vector<int> limited(cpus.begin() + first, cpus.begin() + first + count);
  if (!RunOn(0, limited)) return std::string();
  return Names(limited);
}

// All are killed before the first wait, so that no peer keeps running or waiting on another while
// one is reaped.
void KillChildren() {
  for (pid_t pid : g_children) ::kill(pid, SIGKILL);
  for (pid_t pid : g_children) ::waitpid(pid, nullptr, 0);
  g_children.clear();
}

// Must run before the first Watchdog: the default action of SIGALRM ends this process without
// ending its peers.
void InstallWatchdogHandler() {
  struct sigaction alarmAction {};
  alarmAction.sa_handler = OnAlarm;
  sigaction(SIGALRM, &alarmAction, nullptr);
}

// A process has a single alarm, so a second Watchdog inside the life of a first replaces its time
// limit, and the end of either cancels it.
Watchdog::Watchdog(unsigned seconds) {
  ::alarm(seconds);
}

Watchdog::~Watchdog() {
  ::alarm(0);
}

Child Spawn(const std::vector<std::string>& args, bool withInput) {
  return Start(g_peerPath, args, withInput, Placement::kPeer);
}

Child SpawnPeer(const std::vector<std::string>& args, Placement placement,
                const std::vector<std::string>& environment) {
  return Start(g_peerPath, args, false, placement, environment);
}

Child SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                   Placement placement) {
  return Start(path, args, false, placement);
}

Child SpawnQuiet(const std::string& path, const std::vector<std::string>& args, Placement placement,
                 const std::string& inputFile) {
  return Start(path, args, false, placement, {}, true, inputFile);
}

// Reads one byte at a time so that nothing after the newline is taken from the pipe; the rest is
// left for Finish. An empty result can be a blank line or the end of the stream.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string Finish(Child& child, const char* what) {
  // The output is drained before the wait: a child blocked on a full pipe would never exit. The
  // input pipe stays open meanwhile, so for a child that waits for the end of its input the caller
  // must close it first and set `input` to -1.
  const std::string output = child.output >= 0 ? ReadAll(child.output) : std::string();
  if (child.input >= 0) ::close(child.input);
  if (child.output >= 0) ::close(child.output);
  int status = 0;
  rusage usage{};
  while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  child.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Taken out before the failure below is thrown, because the pid is reaped and the system may
  // give it to another process, which KillChildren would then hit.
  g_children.erase(std::remove(g_children.begin(), g_children.end(), child.pid), g_children.end());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail(std::string(what) + ": the peer failed (status " + std::to_string(status) + ")");
  return output;
}

std::vector<double> Parse(const std::string& output, std::size_t count, const char* what) {
  std::vector<double> values;
  if (output.compare(0, 3, "ok ") == 0) {
    char* at = const_cast<char*>(output.c_str()) + 3;
    // strtod skips the blanks between numbers and leaves `next` at its start when no number
    // follows. "ok 1.5 2" gives two values, and the count check then decides whether that is the
    // result expected.
    for (;;) {
      char* next = nullptr;
      const double value = std::strtod(at, &next);
      if (next == at) break;
      values.push_back(value);
      at = next;
    }
  }
  if (values.size() != count) Fail(std::string(what) + ": unexpected result '" + output + "'");
  return values;
}

TempDir::TempDir() {
  // mkdtemp writes the final name into this array, so it cannot be a string constant.
  char pattern[] = "/tmp/qalnet-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) Fail("mkdtemp failed");
  _path = pattern;
}

TempDir::~TempDir() {
  // The error_code form does not throw on a file system error, which would end the program if it
  // left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(_path, ignored);
}

//===-- Servers run by the harness -----------------------------------------===//

ModuleServer::ModuleServer() {
  ZURQALNETConnectionFactory* factory = ZURQALNETConnectionFactory::GetConnectionFactory();
  if (factory == nullptr || FAILED(factory->CreateConnectionObject("SOCKET", _connection)))
    Fail("the factory made no socket connection");
  _connection->Initialize(0, 0);  // a system-assigned port
}

ModuleServer::~ModuleServer() {
  _connection->Close();
  _connection->Release();
}

void ModuleServer::Connect(const TempDir& folder) {
  if (FAILED(_connection->Connect(kPortName, folder.Path().c_str()))) Fail("Connect failed");
}

long ModuleServer::Serve(const OZMUnicodeString& reply) {
  const long served = AnswerModule(_connection, reply);
  if (served < 0) Fail("a wrong request, or Write failed");
  return served;
}

// The accepted socket is closed before a failure is thrown; the listener stays with the caller.
long ServePlain(int listener, const std::string& reply, std::int64_t spinNs) {
  const int fd = PlainAccept(listener);
  if (fd < 0) Fail("accept failed");
  const long served = AnswerPlain(fd, reply, spinNs);
  ::close(fd);
  if (served < 0) Fail("a wrong request, or send failed");
  return served;
}

std::string SizeName(std::size_t size) {
  // Division drops the remainder, so a size of 1.5 MiB would read "1 MiB".
  return size >= MiB ? std::to_string(size / MiB) + " MiB" : std::to_string(size / KiB) + " KiB";
}

//===-- Figures and the table ----------------------------------------------===//

void Record(const std::string& key, double value) {
  g_results[key].push_back(value);
}

const std::vector<double>& Values(const std::string& key) {
  // Gives the reference something lasting to refer to for an unknown key, without adding that key
  // to the map.
  static const std::vector<double> none;
  auto found = g_results.find(key);
  return found == g_results.end() ? none : found->second;
}

// Values are matched by position, so both figures must be recorded once in every repetition; one
// skipped would pair later values with the wrong partner. The longer list's surplus is ignored.
std::vector<double> Paired(const std::string& a, const std::string& b,
                           const std::function<double(double, double)>& combine) {
  const std::vector<double>& x = Values(a);
  const std::vector<double>& y = Values(b);
  std::vector<double> result;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) result.push_back(combine(x[i], y[i]));
  return result;
}

// Gives one ratio per repetition, so the table shows the median of the ratios and not the ratio of
// the medians.
std::vector<double> Ratio(const std::string& a, const std::string& b) {
  return Paired(a, b, [](double x, double y) { return x / y; });
}

void Table::Section(const std::string& title) {
  // The part before the first full stop becomes the CSV's section: "1. Small round trips" gives
  // "1". A title without one is used whole.
  _section = title.substr(0, title.find('.'));
  _lines.push_back("\n" + title);
}

void Table::Row(const std::string& label, const std::string& unit,
                const std::vector<double>& values, int decimals, const std::string& target) {
  Add("", label, unit, values, decimals, target);
}

void Table::Figure(const std::string& key, const std::string& label, const std::string& unit,
                   int decimals, const std::string& target) {
  Add(key, label, unit, Values(key), decimals, target);
}

void Table::Add(const std::string& key, const std::string& label, const std::string& unit,
                const std::vector<double>& values, int decimals, const std::string& givenTarget) {
  // A figure that was not measured leaves no row and no verdict.
  if (values.empty()) return;
  const std::string target = _withTargets ? givenTarget : std::string();
  const Stats stats = Summarise(values);
  std::string verdict;
  if (!target.empty()) {
    // The bound starts after a two-character operator and a blank, as in ">= 0.90". The unrounded
    // median is compared, so 0.896 misses that target although it prints as 0.90 with two
    // decimals.
    const double bound = std::strtod(target.c_str() + 3, nullptr);
    const bool met = target[0] == '>' ? stats.median >= bound : stats.median <= bound;
    verdict = met ? "met" : "MISSED";
    (met ? _met : _missed).push_back(label);
  }
  char line[512];
  std::snprintf(line, sizeof line, "  %-48s %-8s %12s %12s %12s  %-8s %s", label.c_str(),
                unit.c_str(), Format(stats.median, decimals).c_str(),
                Format(stats.min, decimals).c_str(), Format(stats.max, decimals).c_str(),
                target.c_str(), verdict.c_str());
  _lines.push_back(line);
  // The row keeps the plain numbers; the separators and decimals of the printed line do not reach
  // the CSV.
  _rows.push_back(
      {_section, key, label, unit, stats.median, stats.min, stats.max, target, verdict});
}

void Table::Print() const {
  // The widths are those of the rows in Add and must change together with them.
  std::printf("  %-48s %-8s %12s %12s %12s  %-8s %s\n", "", "unit", "median", "min", "max",
              _withTargets ? "target" : "", "");
  for (const std::string& line : _lines) std::printf("%s\n", line.c_str());
  if (_withTargets) {
    std::printf("\ntargets met: %zu, missed: %zu", _met.size(), _missed.size());
    for (const std::string& label : _missed) std::printf("\n  missed: %s", label.c_str());
    std::printf("\n");
  }
}

bool Table::WriteCsv(const std::string& path, const std::string& heading) const {
  std::ofstream file(path, std::ios::trunc);
  // A label holds no double quote; quoting keeps its commas.
  auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  file << "# " << heading << "\n";
  file << "section,key,label,unit,median,min,max,target,verdict\n";
  for (const CsvRow& row : _rows) {
    // Labels may be indented for the printed table; the CSV drops the leading blanks. Only the
    // label is quoted, so the other texts must hold no comma.
    const std::size_t indent = row.label.find_first_not_of(' ');
    file << row.section << ',' << row.key << ','
         << quoted(row.label.substr(indent == std::string::npos ? 0 : indent)) << ',' << row.unit
         << ',' << row.median << ',' << row.min << ',' << row.max << ',' << row.target << ','
         << row.verdict << '\n';
  }
  // Flushed first, so that a write error shows in the stream's state. A file that did not open is
  // already in the failed state and gives false here too.
  file.flush();
  return static_cast<bool>(file);
}

std::string MachineLine() {
  std::string cpu;
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.compare(0, 10, "model name") == 0) {
      // Skips the colon and the blank after it. Only the first processor's entry is used; without
      // one the parentheses stay empty.
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname name{};
  ::uname(&name);
  return std::to_string(std::thread::hardware_concurrency()) + " cores (" + cpu + "), Linux " +
         name.release;
}

}  // namespace qalnet_bench
