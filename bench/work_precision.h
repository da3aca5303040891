// Work–precision fronts of two solvers and the time one needs at the other's accuracy: the reading
// shared by the peer benchmarks (bench_cvode_band, bench_cvode_stiff).
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace bench {

// One point of a work–precision ladder.
struct Point {
  double rtol;
  double error;
  double seconds;  // median over the repetitions
  long steps;
};

// The points of a ladder that no other point beats in both time and error, by growing error.
inline std::vector<Point> front(std::vector<Point> points) {
  std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.error < b.error; });
  std::vector<Point> kept;
  for (const Point& point : points) {
    if (!std::isfinite(point.error))
      continue;
    if (kept.empty() || point.seconds < kept.back().seconds)
      kept.push_back(point);
  }
  return kept;
}

// The time a front needs for `error`, log time interpolated in log error; empty outside its range.
inline std::optional<double> timeAt(const std::vector<Point>& f, double error) {
  if (f.empty() || error < f.front().error || error > f.back().error)
    return std::nullopt;
  for (std::size_t i = 1; i < f.size(); ++i) {
    if (error <= f[i].error) {
      const double u =
          (std::log(error) - std::log(f[i - 1].error)) / (std::log(f[i].error) - std::log(f[i - 1].error));
      return std::exp(std::log(f[i - 1].seconds) + u * (std::log(f[i].seconds) - std::log(f[i - 1].seconds)));
    }
  }
  return f.back().seconds;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench
