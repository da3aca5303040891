// The pool's measured hand-over (internal/pool_cost.h).
#include <stage/internal/pool_cost.h>
#include <stage/internal/task_set.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace taviro::stage::internal {

namespace {

// Work worth a set: this many hand-overs (two halves then save at least twice the hand-over).
constexpr double kHandOversPerSet = 4.0;

void emptyTask(void*, int) {}

double measureHandOver() {
  if (taskSetWidth() < 2)
    return 0.0;
  std::array<double, 9> times{};
  for (double& t : times) {
    const auto start = std::chrono::steady_clock::now();
    runTaskSet(2, emptyTask, nullptr);
    t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

double poolHandOverSeconds() {
  static const double seconds = measureHandOver();
  return seconds;
}

bool poolPays(double sequentialSeconds) {
  return taskSetWidth() >= 2 && sequentialSeconds > kHandOversPerSet * poolHandOverSeconds();
}

}  // namespace taviro::stage::internal
