/*
 * Runs a python3 child that starts as root, gives up its rights to become user 65534 and then
 * takes locks in a folder until it is killed. The script and the test talk in one direction only,
 * by lines on the script's standard output. The constructor reads them up to "ready", and
 * WaitUntilHolding reads on from there, both adding to the same set of names. Destroying the
 * object destroys its Process, which kills him, and his locks go with him.
 */
#include "Stranger.h"

#if !defined(_WIN32)

#include <unistd.h>

#include <chrono>

namespace qalnet_test {
namespace {

// Passed to the script as argv[1] and used there as both group and user ID.
const int kNobody = 65534;

// argv: user, folder, then "-f PATH" for a file to squat and "-l LINK
// TARGET" for a link. Says "held NAME" once per name it holds a lock on,
// "ready" once the folder's lock and the squats are his.
const char kScript[] = R"(
import fcntl, os, stat, struct, sys, time
user, folder, rest = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
os.setgroups([]); os.setgid(user); os.setuid(user)
held, said = {}, set()
def hold(path, name):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return
    info = os.fstat(fd)
    key = (info.st_dev, info.st_ino)
    if key in held:
        # A file held under another name (a temporary file renamed into
        # place) is held under this one too.
        os.close(fd)
        if held[key][1] and name not in said:
            said.add(name)
            print('held', name, flush=True)
        return
    took = False
    for kind in (fcntl.LOCK_EX, fcntl.LOCK_SH):
        try:
            fcntl.flock(fd, kind | fcntl.LOCK_NB)
            took = True
            break
        except OSError:
            pass
    try:
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack('@hhqqi4x', fcntl.F_RDLCK, 0, 0, 0, 0))
        took = True
    except OSError:
        pass
    held[key] = (fd, took)  # the descriptor stays open: it keeps the locks
    if took and name not in said:
        said.add(name)
        print('held', name, flush=True)
while rest:
    if rest[0] == '-f':
        os.close(os.open(rest[1], os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o644))
        hold(rest[1], os.path.basename(rest[1]))
        rest = rest[2:]
    else:
        os.symlink(rest[2], rest[1])
        rest = rest[3:]
hold(folder, '.')
print('ready', flush=True)
while True:
    for entry in os.scandir(folder):
        hold(entry.path, entry.name)
    time.sleep(0.001)
)";

}  // namespace

// The probe only looks up the constant: a python3 without it raises an error and exits nonzero,
// and a missing python3 gives 127 from the failed exec.
std::string Stranger::WhyNot() {
  if (geteuid() != 0) return "needs root to run the stranger as user nobody (65534)";
  Process probe({"python3", "-c", "import fcntl; fcntl.F_OFD_SETLK"});
  if (probe.Wait() != 0) return "no python3 with open-file-description locks for the stranger";
  return "";
}

Stranger::Stranger(const std::string& folder, const Squats& squats) {
  std::vector<std::string> command{"python3", "-c", kScript, std::to_string(kNobody), folder};
  for (const std::string& file : squats.files) command.insert(command.end(), {"-f", file});
  // Three arguments for each link, two for each file: the script steps through them by those
  // widths.
  for (const auto& link : squats.links)
    command.insert(command.end(), {"-l", link.first, link.second});
  _process = std::make_unique<Process>(command);
  // An empty line means the end of his output or ten seconds of silence; _ready then stays false.
  for (std::string line = _process->ReadLine(); !line.empty(); line = _process->ReadLine()) {
    if (line == "ready") {
      _ready = true;
      return;
    }
    // "held a.lock" gives "a.lock", the text after the five characters of the prefix.
    if (line.rfind("held ", 0) == 0) _holding.insert(line.substr(5));
  }
}

bool Stranger::WaitUntilHolding(const std::string& name, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Names read while waiting for another one were kept, so the set is asked before any reading.
  while (_holding.count(name) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const std::string line = _process->ReadLine(static_cast<int>(left.count()));
    if (line.rfind("held ", 0) == 0) _holding.insert(line.substr(5));
  }
  return true;
}

}  // namespace qalnet_test

#endif  // !_WIN32
