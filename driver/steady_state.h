// How a run approaches its steady state: the settling times of the membrane potential read from the
// time series, and the watch that ends a run once the state has stopped changing (--until-steady).
#pragma once

#include <optional>
#include <vector>

#include <driver/batch_files.h>
#include <driver/settling_times.h>
#include <model/model_parameters.h>

namespace taviro::driver {

// The settling times of the series, read against its last row. The crossing of a band's edge is placed
// by linear interpolation between the last row outside the band and the first row inside it (the rows
// are the integrator's steps, far apart in time near the end); the time of the first row when every
// row is inside; none when the final potential is below a picovolt (rounding: equal baths).
SettlingTimes settlingTimes(const std::vector<TimeSeriesRow>& series);

// The settling time of one band (a relative width such as 0.01).
std::optional<double> settlingTime(const std::vector<TimeSeriesRow>& series, double relativeBand);

// Watches the accepted steps of a run for a steady state: the run is steady once, for
// kSteadySteps steps in a row, neither the membrane potential nor the state has changed over the step
// by more than `tolerance` relative. The state is compared kind by kind (each species, the field), a
// change measured against the largest magnitude of that kind, so that a field near zero in one cell
// does not hold the run back. A change of the state below the integrator's absolute tolerance (on the
// scaled unknowns) is the integrator's noise, not a change: a steady state tighter than that needs a
// smaller --atol. No run is steady before the diffusion time d²/D of its slowest mobile species.
class SteadyWatch {
 public:
  // Consecutive quiet steps that make a steady state: one quiet step can be a plateau that the next
  // step leaves; two in a row, the second at least as long as the first as steps are near the end,
  // have seen the state stand still over a time longer than it took to get there.
  static constexpr int kSteadySteps = 2;

  SteadyWatch(const model::ModelParameters& p, double tolerance, double absoluteTolerance);

  // The step that ended at time t (s) with the potential memPot (V) and the state y in the model's
  // layout. True once the run is steady.
  bool observe(double t, double memPot, const double* y);

  double tolerance() const { return tolerance_; }
  // The time of the step that made the run steady (negative while it is not).
  double steadyAt() const { return steadyAt_; }

 private:
  bool stateIsQuiet(const double* y) const;

  const model::ModelParameters& p_;
  double tolerance_;
  double absoluteTolerance_;
  double earliest_;               // s: no steady state before the slowest diffusion across the membrane
  std::vector<double> previous_;  // the state after the last step
  double previousPotential_ = 0.0;
  bool hasPrevious_ = false;
  int quietSteps_ = 0;
  double steadyAt_ = -1.0;
};

}  // namespace taviro::driver
