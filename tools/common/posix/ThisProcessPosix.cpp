// ThisProcess.h on POSIX systems: getpid, and RLIMIT_NOFILE.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ThisProcess.h"

namespace qalnet_tool {

long ProcessId() {
  return static_cast<long>(getpid());
}

bool IsOutOfDescriptors(int error) {
  // EMFILE is this process's own limit, ENFILE the whole system's; both count.
  return error == EMFILE || error == ENFILE;
}

long DescriptorLimit() {
  rlimit limit{};
  // An unlimited setting also gives -1, so callers print no number.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

void RaiseDescriptorLimit(long wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const rlim_t target = static_cast<rlim_t>(wanted);
  if (limit.rlim_cur >= target) return;
  // Only the soft limit moves, and not past the hard one, which setrlimit would refuse: wanted
  // 4096 with soft 1024 and hard 2048 gives 2048.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? target : std::min(target, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);  // a refusal keeps the limit there was
}

}  // namespace qalnet_tool
