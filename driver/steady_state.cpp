// Settling times and the steady-state watch.
#include <algorithm>
#include <cmath>

#include <driver/steady_state.h>
#include <model/model.h>

namespace taviro::driver {

std::optional<double> settlingTime(const std::vector<TimeSeriesRow>& series, double relativeBand) {
  if (series.empty())
    return std::nullopt;
  const double final = series.back().memPot;
  // Below a picovolt a final potential is rounding (equal baths give some 1e-17 V): no band is drawn
  // around it.
  constexpr double kRoundingPotential = 1e-12;  // V
  if (!(std::abs(final) >= kRoundingPotential))
    return std::nullopt;
  const double band = relativeBand * std::abs(final);
  // The last row outside the band, from the end: every row after it is inside.
  std::size_t inside = series.size() - 1;
  while (inside > 0 && std::abs(series[inside - 1].memPot - final) <= band)
    --inside;
  if (inside == 0)
    return series.front().t;
  const TimeSeriesRow& out = series[inside - 1];
  const TimeSeriesRow& in = series[inside];
  const double outside = std::abs(out.memPot - final);
  const double within = std::abs(in.memPot - final);
  // The distance from the final value falls from `outside` to `within` over the step; the band's edge
  // is crossed where the straight line between them reaches it.
  const double fraction = (outside - band) / (outside - within);
  return out.t + fraction * (in.t - out.t);
}

SettlingTimes settlingTimes(const std::vector<TimeSeriesRow>& series) {
  return {settlingTime(series, 1e-2), settlingTime(series, 1e-3)};
}

namespace {

// The time the slowest mobile species takes to diffuse across the membrane, d²/D (s): the profiles
// relax as exp(−π² D t / d²), so before it they are still moving, however little they change over a
// step. (Steps are short early on, and a grid plateau can hold the potential and the state nearly
// still for many of them.)
double diffusionTime(const model::ModelParameters& p) {
  double slowest = 0.0;
  for (int k = 1; k <= p.nSpecies; ++k) {
    const double D = p.diffusivity[k];
    if (D > 0.0 && (slowest == 0.0 || D < slowest))
      slowest = D;
  }
  return slowest > 0.0 ? p.d * p.d / slowest : 0.0;
}

}  // namespace

SteadyWatch::SteadyWatch(const model::ModelParameters& p, double tolerance, double absoluteTolerance)
    : p_(p),
      tolerance_(tolerance),
      absoluteTolerance_(absoluteTolerance),
      earliest_(diffusionTime(p)),
      previous_(static_cast<std::size_t>(p.neq)) {}

bool SteadyWatch::stateIsQuiet(const double* y) const {
  const int N = p_.nCells;
  const int kinds = p_.nSpecies + 1;  // the species, then the field
  for (int kind = 1; kind <= kinds; ++kind) {
    // Nodes 0 … N + 1 of a species (the bath values do not move), faces 0 … N of the field.
    const int last = kind <= p_.nSpecies ? N + 1 : N;
    double largest = 0.0;
    double change = 0.0;
    for (int r = 0; r <= last; ++r) {
      const std::size_t at = static_cast<std::size_t>(model::stateIndex(p_, kind, r));
      largest = std::max(largest, std::abs(y[at]));
      change = std::max(change, std::abs(y[at] - previous_[at]));
    }
    if (change > tolerance_ * largest + absoluteTolerance_)
      return false;
  }
  return true;
}

bool SteadyWatch::observe(double t, double memPot, const double* y) {
  if (steadyAt_ >= 0.0)
    return true;
  if (hasPrevious_) {
    const bool potentialQuiet = std::abs(memPot - previousPotential_) <= tolerance_ * std::abs(memPot);
    quietSteps_ = potentialQuiet && stateIsQuiet(y) ? quietSteps_ + 1 : 0;
  }
  std::copy(y, y + p_.neq, previous_.begin());
  previousPotential_ = memPot;
  hasPrevious_ = true;
  if (quietSteps_ >= kSteadySteps && t >= earliest_)
    steadyAt_ = t;
  return steadyAt_ >= 0.0;
}

}  // namespace taviro::driver
