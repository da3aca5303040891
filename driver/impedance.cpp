// The impedance spectrum of the membrane by complex solves of the bordered band.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <driver/exit_codes.h>
#include <driver/impedance.h>
#include <driver/node_major.h>
#include <model/clamp.h>
#include <model/jacobian_layout.h>
#include <model/model.h>
#include <model/output.h>
#include <stage/stage.h>

namespace taviro::driver {

namespace {

[[noreturn]] void refuseRange(const std::string& text, const char* why) {
  throw DriverError(ExitCode::unusable, "--impedance " + text + ": " + why);
}

// A whole field read as a finite double, or false.
bool readNumber(const std::string& field, double& value) {
  // strtod stops at once on an empty field, and its end would then equal the end of the string, so
  // without this test "1::5" would read FMAX as 0.
  if (field.empty())
    return false;
  char* end = nullptr;
  // strtod sets errno only on a range error and never clears it, so a leftover ERANGE would refuse
  // a good number.
  errno = 0;
  value = std::strtod(field.c_str(), &end);
  // Stopping short of the field's end refuses "10Hz"; isfinite refuses the "inf" and "nan" that
  // strtod accepts.
  return end == field.c_str() + field.size() && errno != ERANGE && std::isfinite(value);
}

}  // namespace

ImpedanceRange parseImpedanceRange(const std::string& text) {
  const std::size_t first = text.find(':');
  // With no first colon the search is skipped, since npos + 1 wraps to 0 and would scan from the
  // start again.
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
    refuseRange(text, "not FMIN:FMAX:COUNT");
  ImpedanceRange range;
  double count = 0.0;
  if (!readNumber(text.substr(0, first), range.fMin) ||
      !readNumber(text.substr(first + 1, second - first - 1), range.fMax))
    refuseRange(text, "FMIN and FMAX must be numbers");
  // The count is read as a double, so "1e3" gives 1000 while "2.5" fails the floor test. The upper
  // bound also keeps the cast to int in range.
  if (!readNumber(text.substr(second + 1), count) || count != std::floor(count) || count < 1.0 || count > 1e6)
    refuseRange(text, "COUNT must be a whole number from 1 to 1000000");
  range.count = static_cast<int>(count);
  if (!(range.fMin > 0.0) || range.fMax < range.fMin)
    refuseRange(text, "the frequencies must satisfy 0 < FMIN <= FMAX");
  if (range.count == 1 && range.fMax != range.fMin)
    refuseRange(text, "one frequency needs FMIN = FMAX");
  return range;
}

std::vector<double> impedanceFrequencies(const ImpedanceRange& range) {
  std::vector<double> f(static_cast<std::size_t>(range.count));
  const double logMin = std::log10(range.fMin);
  const double logMax = std::log10(range.fMax);
  for (int i = 0; i < range.count; ++i) {
    // The weight w runs from 0 to 1 over the logarithms: 1:100:3 has logs 0 and 2, w = 0, 0.5, 1,
    // and gives 1, 10 and 100 Hz. A single frequency would divide 0 by 0.
    const double w = range.count == 1 ? 0.0 : static_cast<double>(i) / (range.count - 1);
    f[static_cast<std::size_t>(i)] = std::pow(10.0, logMin + w * (logMax - logMin));
  }
  // Going through log10 and pow can round the ends, so they are set to the exact bounds. With one
  // frequency both writes hit the same element, which needs FMIN = FMAX.
  f.front() = range.fMin;
  f.back() = range.fMax;
  return f;
}

// The Jacobian does not depend on the frequency, so it is assembled once; each frequency repeats
// only the factorisation and the solve.
std::vector<ImpedancePoint> membraneImpedance(const model::ModelParameters& p, const double* y,
                                              const std::vector<double>& frequencies) {
  const NodeMajorOrder order(p);
  const int neq = p.neq;
  const int n = neq + 1;  // the current behind the state
  const int ml = order.lowerBandwidth();
  const int mu = order.upperBandwidth();
  const std::size_t size = static_cast<std::size_t>(n);
  const std::size_t ldJac = static_cast<std::size_t>(ml + mu + 1);
  // The factors need ml more rows than the Jacobian for the fill-in of row exchanges: ml = 2 and
  // mu = 3 give 6 rows for the Jacobian and 8 here.
  const std::size_t ldE = static_cast<std::size_t>(2 * ml + mu + 1);

  std::vector<double> bath(static_cast<std::size_t>(p.nSpecies) + 1, 0.0);
  for (int k = 1; k <= p.nSpecies; ++k)
    bath[static_cast<std::size_t>(k)] = y[stateIndex(p, k, 0)];
  const NodeMajorLayout layout(p.nCells, p.nSpecies, bath.data());
  std::vector<double> state(size, 0.0);
  order.toIntegrator(y, state.data());

  // The Jacobian: the band, then the current's column and the constraint's row.
  std::vector<double> FJAC(ldJac * size + 2 * size, 0.0);
  NodeMajorBandSink sink(order, p.convectionFlag != 0, p.nSpecies, FJAC.data(), static_cast<int>(ldJac));
  analyticJacobianIn(p, state.data(), layout, sink);
  // FJAC holds ldJac * n band entries, then n for the border column, then n for the border row.
  double* const column = FJAC.data() + ldJac * size;
  model::voltageClampBorder(p, layout, static_cast<std::size_t>(neq), column, column + size);
  std::vector<double> FMAS(size, 1.0);
  // The constraint has no time derivative, so its mass is zero and the frequency does not enter
  // its row.
  FMAS.back() = 0.0;

  stage::StageStructure structure;
  structure.n = n;
  structure.FJAC = FJAC.data();
  structure.ldJac = static_cast<int>(ldJac);
  structure.jacLowerBandwidth = ml;
  structure.jacUpperBandwidth = mu;
  structure.FMAS = FMAS.data();
  structure.ldMas = 1;
  structure.reducedSize = n;
  structure.stageKind = stage::StageSystemKind::bandJacobianBandMass;
  structure.band = stage::makeBandLayout(ml, mu, 0, 0);
  structure.borderCount = 1;

  const std::size_t matrixSize = ldE * size + static_cast<std::size_t>(stage::borderedExtent(n, 1));
  std::vector<double> ER(matrixSize);
  std::vector<double> EI(matrixSize);
  std::vector<int> pivots(size);
  std::vector<double> zr(size);
  std::vector<double> zi(size);
  const std::vector<double> none(size, 0.0);
  // dV of one scaled unit: df/dV = -1 in the constraint's row. Z = dV/dI in physical units.
  const double potentialUnit = p.es * p.ls;
  const double currentUnit = model::physicalCurrent(p, 1.0);
  std::vector<ImpedancePoint> points;
  points.reserve(frequencies.size());
  for (const double f : frequencies) {
    // Time is scaled by ts, so the angular frequency is too: 10 Hz with ts = 1e-3 s gives about
    // 0.0628.
    const double omega = 2.0 * M_PI * f * p.ts;
    int IER = 0;
    stage::decomposeComplexStage(structure, 0.0, omega, ER.data(), EI.data(), static_cast<int>(ldE),
                                 pivots.data(), IER);
    if (IER != 0) {
      // The failed frequency keeps its place as a NaN point, so points still match frequencies one
      // to one, and the remaining ones are solved.
      const double nan = std::numeric_limits<double>::quiet_NaN();
      points.push_back({f, nan, nan});
      continue;
    }
    // The solve overwrites the right-hand side with the solution, so it is rebuilt for each
    // frequency.
    std::fill(zr.begin(), zr.end(), 0.0);
    std::fill(zi.begin(), zi.end(), 0.0);
    zr.back() = -1.0;
    stage::solveComplexStage(structure, 0.0, omega, ER.data(), EI.data(), static_cast<int>(ldE), zr.data(),
                             zi.data(), none.data(), none.data(), pivots.data());
    // Z = potentialUnit / (currentUnit (dI_re + i dI_im))
    const double a = zr.back() * currentUnit;
    const double b = zi.back() * currentUnit;
    // Dividing by a + ib multiplies by (a - ib)/(a² + b²): with a potential unit of 1, a = 3 and b
    // = 4 give Z = 0.12 - 0.16i.
    const double d = a * a + b * b;
    points.push_back({f, potentialUnit * a / d, -potentialUnit * b / d});
  }
  return points;
}

void writeImpedanceFile(model::Simulation& run, const std::vector<ImpedancePoint>& points) {
  std::FILE* file = openResultFile(run, "impedance.csv", "impedance.csv");
  if (file == nullptr)
    return;
  std::fputs("f [Hz],ReZ [Ohm m2],ImZ [Ohm m2],absZ [Ohm m2],phase [rad]\n", file);
  for (const ImpedancePoint& point : points) {
    // 17 significant digits let a double be read back exactly. For Z = 0.12 - 0.16i the last two
    // columns are 0.2 and about -0.927.
    std::fprintf(file, "%.17g,%.17g,%.17g,%.17g,%.17g\n", point.f, point.re, point.im,
                 std::hypot(point.re, point.im), std::atan2(point.im, point.re));
  }
  closeResultFile(run, file, "impedance.csv");
}

}  // namespace taviro::driver
