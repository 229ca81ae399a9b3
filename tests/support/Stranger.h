// A user other than the tester, nobody (65534), who takes every lock that a
// reader of a folder can take, for tests of what another user can do to the
// hosts of a folder: an flock on the folder, and on every file in it that he
// can open (looked for every millisecond, so files made later too) an flock
// and an open-file-description read lock; and he makes names first where he
// may write (squats them). POSIX systems only; he needs root and python3.
#ifndef QALNET_TEST_STRANGER_H
#define QALNET_TEST_STRANGER_H

#if !defined(_WIN32)

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestSystem.h"

namespace qalnet_test {

class Stranger {
 public:
  // The names he makes before anything else, as paths.
  struct Squats {
    std::vector<std::string> files;                          // his files, locked too
    std::vector<std::pair<std::string, std::string>> links;  // symbolic link, its target
  };

  // Why a test cannot have him ("" when it can): to skip with.
  static std::string WhyNot();

  // Starts him on `folder` and waits until he holds its lock and has made
  // `squats`.
  explicit Stranger(const std::string& folder, const Squats& squats = Squats());
  // Whether he got that far; what he said otherwise.
  bool Ready() const { return _ready; }
  std::string Err() const { return _process->Err(); }

  // Waits until he holds a lock on the file `name` of the folder.
  bool WaitUntilHolding(const std::string& name, int timeoutMs = 10000);

 private:
  std::unique_ptr<Process> _process;
  bool _ready = false;
  std::set<std::string> _holding;
};

}  // namespace qalnet_test

#endif  // !_WIN32
#endif  // QALNET_TEST_STRANGER_H
