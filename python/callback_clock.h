// Benchmark-only: the clock of the Python module's timed build (taviro._core_timed, built beside the
// shipped taviro._core when the benchmarks are built). It measures the seconds spent inside the user's
// callables, so that bench/python/bench_overhead.py can split the module's own cost from the user's.
// One window per call: it opens before the release of what the callable returned last time (its own
// object, which any caller frees; it is kept until the next call, after the module has read it in
// place) and closes when the vector call returns, so the module's setting of the arguments and its
// check and copy of the result fall outside. The readings are the processor's time-stamp counter
// where there is one (about 10 ns back to back, steady_clock three times that; among the
// integration's work they overlap with it and cost next to nothing), converted with the steady
// clock's readings at the start and the end of the solve. Part of each reading's cost falls inside
// its window: clockReadings() times as many empty windows, back to back, apart from any solve, so the
// benchmark can take that part off the callables' time.
#pragma once

#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace taviro::bench {

#if defined(__x86_64__) || defined(__i386__)
inline std::uint64_t readTicks() {
  return __rdtsc();
}
#else
inline std::uint64_t readTicks() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}
#endif

struct CallbackClock {
  bool enabled = false;
  std::uint64_t insideTicks = 0;
  long windows = 0;
  long rhsCalls = 0;
  std::uint64_t startTicks = 0;
  std::chrono::steady_clock::time_point startTime{};

  void start() {
    startTime = std::chrono::steady_clock::now();
    startTicks = readTicks();
  }

  // The length of a tick, from the steady clock's time since start().
  double secondsPerTick() const {
    const std::uint64_t ticks = readTicks() - startTicks;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return ticks > 0 ? elapsed / static_cast<double>(ticks) : 0.0;
  }

  double insideSeconds() const { return static_cast<double>(insideTicks) * secondsPerTick(); }
};

class ClockWindow {
 public:
  explicit ClockWindow(CallbackClock& clock) : clock_(clock) {
    if (clock_.enabled)
      start_ = readTicks();
  }
  ~ClockWindow() {
    if (clock_.enabled) {
      clock_.insideTicks += readTicks() - start_;
      ++clock_.windows;
    }
  }
  ClockWindow(const ClockWindow&) = delete;
  ClockWindow& operator=(const ClockWindow&) = delete;

 private:
  CallbackClock& clock_;
  std::uint64_t start_ = 0;
};

// The readings' cost over as many empty windows as a solve had: the part inside the windows and the
// whole, in seconds.
struct ClockReadings {
  double insideSeconds = 0.0;
  double wholeSeconds = 0.0;
};
inline ClockReadings clockReadings(long windows) {
  CallbackClock empty;
  empty.enabled = true;
  empty.start();
  const std::uint64_t outerStart = readTicks();
  for (long k = 0; k < windows; ++k) {
    const ClockWindow window(empty);
  }
  const std::uint64_t outerTicks = readTicks() - outerStart;
  const double secondsPerTick = empty.secondsPerTick();
  return {static_cast<double>(empty.insideTicks) * secondsPerTick,
          static_cast<double>(outerTicks) * secondsPerTick};
}

}  // namespace taviro::bench
