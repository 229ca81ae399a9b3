//===-- OZMSpinWait.cpp - The spin ceiling of the process -----------------===//
#include "OZMSpinWait.h"

#include <atomic>
#include <cstdlib>

#include "OZMSocketSystem.h"

namespace ozm_net {
namespace {

// Means "not worked out yet"; it cannot clash with a real ceiling, which is 0 or more.
constexpr std::int64_t kUnset = -1;
std::atomic<std::int64_t> g_ceiling{kUnset};

std::int64_t CeilingFromEnvironment() {
  std::int64_t microseconds = kDefaultSpinMicroseconds;
  if (!ParseSpinMicroseconds(std::getenv("QALNET_SPIN_US"), &microseconds)) {
    microseconds = kDefaultSpinMicroseconds;
  }
  if (Calls().cpuCount() <= 1) return 0;
  return microseconds * 1000;
}

}  // namespace

bool ParseSpinMicroseconds(const char* text, std::int64_t* microseconds) {
  if (text == nullptr || *text == '\0') return false;
  std::int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so `value` never passes 10,000,009 and a long run of digits cannot
    // overflow it.
    if (value > 1000000) return false;
  }
  *microseconds = value;
  return true;
}

std::int64_t SpinCeilingNs() {
  std::int64_t ceiling = g_ceiling.load(std::memory_order_relaxed);
  if (ceiling == kUnset) {
    std::int64_t expected = kUnset;
    // Threads may race to this first use: one store wins, and a ceiling that SetSpinCeilingNs put
    // in meanwhile stays. The reload below gives every caller the winning value.
    g_ceiling.compare_exchange_strong(expected, CeilingFromEnvironment());
    ceiling = g_ceiling.load(std::memory_order_relaxed);
  }
  return ceiling;
}

void SetSpinCeilingNs(std::int64_t ceiling) {
  // A negative ceiling becomes 0, since a stored -1 would read as kUnset and bring the
  // environment's value back.
  g_ceiling.store(ceiling < 0 ? 0 : ceiling, std::memory_order_relaxed);
}

}  // namespace ozm_net
