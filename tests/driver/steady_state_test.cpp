// The settling times of a membrane potential read from its time series.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <driver/steady_state.h>

using taviro::driver::settlingTime;
using taviro::driver::TimeSeriesRow;

namespace {

// V(t) on a geometric time grid from t0 to t1, rows as the observer keeps them.
template <typename F>
std::vector<TimeSeriesRow> series(F potential, double t0, double t1, int rows) {
  std::vector<TimeSeriesRow> out;
  for (int i = 0; i < rows; ++i) {
    const double t = t0 * std::pow(t1 / t0, static_cast<double>(i) / (rows - 1));
    out.push_back({t, potential(t), 0.0, 0.0});
  }
  return out;
}

// A relaxation V∞ (1 − e^{−t/τ}) settles within a band b at τ ln(1/b); the crossing is interpolated
// between the rows, so a coarse series still places it closely.
TEST(SettlingTime, ExponentialRelaxationSettlesAtTauLogOneOverBand) {
  const double tau = 2e-3;
  const double vInf = -0.0123;
  const auto relax = [&](double t) { return vInf * (1.0 - std::exp(-t / tau)); };
  for (const int rows : {60, 2000}) {
    const std::vector<TimeSeriesRow> rowsOf = series(relax, 1e-9, 200 * tau, rows);
    for (const double band : {1e-2, 1e-3}) {
      SCOPED_TRACE(testing::Message() << rows << " rows, band " << band);
      // The final row itself is e^{−200} away from V∞: the band is read against it.
      const double expected = tau * std::log(1.0 / band);
      const auto settled = settlingTime(rowsOf, band);
      ASSERT_TRUE(settled.has_value());
      EXPECT_NEAR(*settled, expected, (rows == 60 ? 5e-2 : 1e-4) * expected);
    }
  }
}

// The odd series: an overshoot that leaves the band again counts from its last exit; a series that
// is inside from its first row settles then; no band around a final potential of rounding size; no rows, no
// time.
TEST(SettlingTime, OvershootFlatZeroAndEmptySeries) {
  std::vector<TimeSeriesRow> overshoot = {
      {1.0, 0.5, 0, 0}, {2.0, 1.005, 0, 0}, {3.0, 1.05, 0, 0}, {4.0, 1.0, 0, 0}, {5.0, 1.0, 0, 0}};
  const auto settled = settlingTime(overshoot, 1e-2);
  ASSERT_TRUE(settled.has_value());
  EXPECT_NEAR(*settled, 3.0 + (0.05 - 0.01) / 0.05, 1e-12);  // out at 3, in at 4

  const std::vector<TimeSeriesRow> flat = {{0.0, 2.0, 0, 0}, {1.0, 2.0, 0, 0}};
  EXPECT_EQ(settlingTime(flat, 1e-3), 0.0);
  const std::vector<TimeSeriesRow> zero = {{0.0, 1.0, 0, 0}, {1.0, 1e-17, 0, 0}};
  EXPECT_FALSE(settlingTime(zero, 1e-2).has_value());
  EXPECT_FALSE(settlingTime({}, 1e-2).has_value());
}

}  // namespace
