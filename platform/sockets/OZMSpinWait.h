//===-- OZMSpinWait.h - A short spin before a blocking receive -*- C++ -*-===//
///
/// \file
/// On a machine whose peer answers within microseconds, waking a thread
/// that blocked in a receive costs more than the answer itself. So before
/// it blocks, a receive that finds no byte ready polls the socket without
/// blocking for a short budget. The budget follows the socket's recent
/// waits: as long as recent answers took to arrive, up to a ceiling, and
/// none while they keep taking longer than the ceiling, so an idle socket
/// spins once at most and a busy machine keeps its CPUs for answers.
///
/// The ceiling is QALNET_SPIN_US microseconds (default 50; 0: never spin),
/// read once; there is no spin at all where the process can run on one CPU
/// only, since the spinner would only take the peer's time. Private to the
/// platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SPIN_WAIT_H
#define OZM_SPIN_WAIT_H

#include <cstdint>

namespace ozm_net {

/// A socket's record of its recent receive waits.
struct SpinRecord {
  std::int64_t recentNs = -1;     ///< the recent wait in ns; -1: no wait yet
  std::uint32_t withoutSpin = 0;  ///< waits since the last spin
};

/// The default ceiling, in microseconds.
constexpr std::int64_t kDefaultSpinMicroseconds = 50;

/// Reads QALNET_SPIN_US's value: a whole number of microseconds from 0 to
/// 1,000,000, nothing else. False for anything else (the default applies).
bool ParseSpinMicroseconds(const char* text, std::int64_t* microseconds);

/// The ceiling in nanoseconds: from QALNET_SPIN_US and the CPUs, found on
/// first use; 0 means never spin.
std::int64_t SpinCeilingNs();
/// Replaces the ceiling (in nanoseconds, 0: never spin) for the process.
void SetSpinCeilingNs(std::int64_t ceiling);

/// How long the next wait of a socket with `spin` may spin, under
/// `ceiling`: twice its recent wait (at least 5 µs), up to the ceiling, and
/// none while its waits are longer than the ceiling, except that every
/// kProbeEvery-th such wait spins to the ceiling, to learn whether the peer
/// has become quick again (a blocking wait's own wake-up can take longer
/// than the ceiling, so it cannot tell).
constexpr std::uint32_t kProbeEvery = 16;
inline std::int64_t NextSpinBudgetNs(SpinRecord* spin, std::int64_t ceiling) {
  if (ceiling <= 0) return 0;
  if (spin->recentNs < 0) return ceiling;
  if (spin->recentNs > ceiling) {
    if (++spin->withoutSpin < kProbeEvery) return 0;
    spin->withoutSpin = 0;
    return ceiling;
  }
  constexpr std::int64_t kShortest = 5000;
  const std::int64_t budget = spin->recentNs * 2 > kShortest ? spin->recentNs * 2 : kShortest;
  return budget < ceiling ? budget : ceiling;
}

/// Records a wait of `waited` nanoseconds: a long one counts at once (the
/// spin stops), short ones are smoothed.
inline void RecordWait(SpinRecord* spin, std::int64_t waited, std::int64_t ceiling) {
  if (spin->recentNs < 0 || waited > ceiling || spin->recentNs > ceiling) {
    spin->recentNs = waited;
  } else {
    spin->recentNs = (spin->recentNs * 3 + waited) / 4;
  }
}

}  // namespace ozm_net

#endif  // OZM_SPIN_WAIT_H
