// The settling times of a run's membrane potential (computed by <driver/steady_state.h>).
#pragma once

#include <optional>

namespace taviro::driver {

// The first times after which the membrane potential stays within 1 % and within 0.1 % of its final
// value; empty when they are not known (no time series, a final potential below a picovolt).
struct SettlingTimes {
  std::optional<double> withinOnePercent;    // s
  std::optional<double> withinTenthPercent;  // s
};

}  // namespace taviro::driver
