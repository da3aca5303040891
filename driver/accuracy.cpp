// --verify and --accuracy: the extra runs, the estimates and their reports (see <driver/accuracy.h>).
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <driver/accuracy.h>
#include <driver/exit_codes.h>
#include <driver/grid.h>
#include <driver/input.h>
#include <driver/node_major.h>
#include <driver/run_case.h>
#include <driver/toml_case.h>
#include <integrator/radau.h>
#include <integrator/radau_options.h>
#include <integrator/radau_slots.h>
#include <model/model.h>
#include <model/output.h>

namespace taviro::driver {

bool gridScales(const model::ModelParameters& p, int exponent) {
  if (exponent > 20 || exponent < -20)
    return false;
  const std::int64_t factor = std::int64_t{1} << std::abs(exponent);
  std::int64_t N = p.nCells;
  std::int64_t a = p.nUniform;
  if (exponent >= 0) {
    N *= factor;
    a *= factor;
  } else {
    if (N % factor != 0 || a % factor != 0)
      return false;
    N /= factor;
    a /= factor;
  }
  if (N > INT_MAX / 2 || N < 2 || N % 2 != 0)
    return false;
  if (model::refinesCentre(p.gridMode))
    return N % 4 == 0 && N / 4 - a >= 2;
  return N / 2 - a >= 2;
}

void scaleGrid(model::ModelParameters& p, int exponent) {
  const double factor = std::ldexp(1.0, exponent);
  p.nCells = static_cast<int>(std::lround(p.nCells * factor));
  p.nUniform = static_cast<int>(std::lround(p.nUniform * factor));
  p.hFine /= factor;
  p.neq = (p.nSpecies + 1) * (p.nCells + 2);
  const std::size_t N = static_cast<std::size_t>(p.nCells);
  p.xFace = model::allocateArray(p, N + 1);
  p.xNode = model::allocateArray(p, N + 2);
  p.cellWidth = model::allocateArray(p, N);
}

namespace {

// What the observer of a sampled run needs behind RADAU's realParams: the edge of the mode (whose
// right-hand side and Jacobian it forwards to) and the times still to sample.
struct Sampler {
  IntegratorEdge* edge = nullptr;
  model::Simulation* run = nullptr;
  std::vector<double> times;  // scaled
  std::size_t next = 0;
  std::vector<double> V;
  std::vector<double> integratorY;  // one interpolated state, the integrator's order
  std::vector<double> modelY;       // the same in the model's layout
  int steps = 0;

  double potentialOf(const double* y) const {
    const model::ModelParameters& p = run->model;
    return membranePotential(p, y);
  }

  static Sampler& of(double* realParams) { return *reinterpret_cast<Sampler*>(realParams); }

  static void rhs(int* n, double* x, double* y, double* f, double* realParams, int* intParams) {
    IntegratorEdge::rhs(n, x, y, f, of(realParams).edge->realParams(), intParams);
  }
  static void jacobian(int* n, double* x, double* y, double* out, int* ld, double* realParams,
                       int* intParams) {
    IntegratorEdge::jacobian(n, x, y, out, ld, of(realParams).edge->realParams(), intParams);
  }
  // V at every time asked within the step just accepted, from the collocation polynomial of every
  // component (the potential is linear in the field, so interpolating it would do the same, but the
  // field is spread over N + 1 components of the state).
  static void observer(int* callNumber, double*, double* x, double* y, double* cont, int* contLength, int* n,
                       double* realParams, int*, int* stopRequest) {
    Sampler& s = of(realParams);
    const double end = *x + 1e-12 * std::fabs(*x);
    if (*callNumber > 1)
      ++s.steps;
    while (s.next < s.times.size() && s.times[s.next] <= end) {
      double t = s.times[s.next];
      if (*callNumber == 1 || t >= *x) {
        s.edge->toModelOrder(y, s.modelY.data());
      } else {
        for (int i = 1; i <= *n; ++i)
          s.integratorY[static_cast<std::size_t>(i - 1)] = interpolateDense(&i, &t, cont, contLength);
        s.edge->toModelOrder(s.integratorY.data(), s.modelY.data());
      }
      s.V[s.next] = s.potentialOf(s.modelY.data());
      ++s.next;
    }
    // A stop signal ends the extra runs too (their estimate is then incomplete).
    if (*stopSignalFlag() != 0)
      *stopRequest = -1;
  }
};

}  // namespace

SampledRun sampleRun(const std::string& casePath, const std::string& text, JacobianMode mode,
                     int gridExponent, double rtol, double atol, const std::vector<double>& times) {
  const auto start = std::chrono::steady_clock::now();
  model::Simulation run;
  run.showsStepLines = false;
  InputEcho echo;
  std::string inputText;
  parseCase(run.model, casePath, text, mode != JacobianMode::full, echo, inputText);
  if (gridExponent != 0)
    scaleGrid(run.model, gridExponent);
  allocateRunWorkspace(run, mode, casePath);
  model::ModelParameters& p = run.model;
  setInitialState(p, run.workspace.y);
  buildGrid(p);
  model::Workspace& w = run.workspace;
  for (int slot = 0; slot < taviro::radau::slots::lastStatisticSlot; ++slot)
    w.IWORK[slot] = 0;
  for (int slot = 0; slot < taviro::radau::slots::lastStatisticSlot; ++slot)
    w.WORK[slot] = 0.0;

  IntegratorEdge edge(run, mode, nullptr);
  Sampler sampler;
  sampler.edge = &edge;
  sampler.run = &run;
  for (double t : times)
    sampler.times.push_back(std::min(t / p.ts, p.tEnd));
  sampler.V.assign(times.size(), std::nan(""));
  sampler.integratorY.resize(static_cast<std::size_t>(p.neq));
  sampler.modelY.resize(static_cast<std::size_t>(p.neq));

  IntegratorCall call;
  call.RTOL = rtol;
  call.ATOL = atol;
  call.jacIsAnalytic = edge.jacIsAnalytic();
  call.jacLowerBandwidth = edge.lowerBandwidth();
  call.jacUpperBandwidth = edge.upperBandwidth();
  RADAU(&p.neq, Sampler::rhs, &call.X, edge.state(), &p.tEnd, &call.H, &call.RTOL, &call.ATOL,
        &call.tolIsVector, Sampler::jacobian, &call.jacIsAnalytic, &call.jacLowerBandwidth,
        &call.jacUpperBandwidth, model::massStub, &call.hasMassMatrix, &call.massLowerBandwidth,
        &call.massUpperBandwidth, Sampler::observer, &call.callObserver, w.WORK, &w.LWORK, w.IWORK, &w.LIWORK,
        reinterpret_cast<double*>(&sampler), &call.intParams, &call.returnCode);
  edge.copyStateBack();

  SampledRun result;
  result.nCells = p.nCells;
  result.rtol = rtol;
  result.atol = atol;
  result.V = std::move(sampler.V);
  result.finalV = sampler.potentialOf(run.workspace.y);
  result.returnCode = call.returnCode;
  result.steps = sampler.steps;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

namespace {

constexpr double kTimeErrorFactor = 10.0 / 9.0;  // (Q_tol - Q_tol/10) -> the error of Q_tol
constexpr double kSchemeOrder = 2.0;             // of the finite volumes on a smooth grid
constexpr double kLowestOrder = 0.5;
constexpr double kHighestOrder = 4.0;
constexpr double kNoiseMargin = 3.0;     // grid differences below this many time errors are noise
constexpr double kSmallShare = 0.01;     // of the largest |V|: the floor of the relative error
constexpr double kTightestRtol = 1e-13;  // --accuracy stops before a relative tolerance below this
// The largest system --accuracy runs with the full Jacobian (dense decompositions, a cost ∝ neq³).
constexpr std::int64_t kFullModeSearchEquations = 2048;

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// What a relative error of V at each point is relative to: |V|, at least 1 % of the largest |V|.
std::vector<double> relativeScales(const std::vector<double>& V) {
  double largest = 0.0;
  for (double v : V)
    largest = std::max(largest, std::fabs(v));
  std::vector<double> scales;
  for (double v : V)
    scales.push_back(std::max({std::fabs(v), kSmallShare * largest, 1e-300}));
  return scales;
}

struct Order {
  double p = kSchemeOrder;
  bool observed = false;
  bool noise = false;  // the finer difference is within the time-integration error: grid converged
};

// The order from the differences coarse-minus-middle and middle-minus-fine at the points judged (each
// relative to its scale) and the time-integration error there: the ratio of the largest differences.
Order observedOrder(const std::vector<double>& coarseDiff, const std::vector<double>& fineDiff,
                    const std::vector<double>& timeError, const std::vector<double>& scales) {
  double coarse = 0.0, fine = 0.0, time = 0.0, agreement = 0.0;
  for (std::size_t i = 0; i < fineDiff.size(); ++i) {
    coarse = std::max(coarse, std::fabs(coarseDiff[i]) / scales[i]);
    fine = std::max(fine, std::fabs(fineDiff[i]) / scales[i]);
    time = std::max(time, std::fabs(timeError[i]) / scales[i]);
    agreement += coarseDiff[i] * fineDiff[i] / (scales[i] * scales[i]);
  }
  Order order;
  order.noise = !(fine > kNoiseMargin * time);
  if (!(agreement > 0.0) || order.noise || !(fine > 0.0))
    return order;
  const double p = std::log2(coarse / fine);
  if (p >= kLowestOrder && p <= kHighestOrder) {
    order.p = p;
    order.observed = true;
  }
  return order;
}

nlohmann::ordered_json runsJson(const std::vector<const SampledRun*>& runs) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SampledRun* run : runs) {
    nlohmann::ordered_json one;
    one["nCells"] = run->nCells;
    one["rtol"] = run->rtol;
    one["atol"] = run->atol;
    one["steps"] = run->steps;
    one["seconds"] = run->seconds;
    list.push_back(one);
  }
  return list;
}

// The largest relative error of the points judged and where it is; -1 for none.
struct Largest {
  double relative = 0.0;
  double time = std::nan("");
};

// ---- --verify --------------------------------------------------------------------------------

// The estimates of one quantity.
struct Estimate {
  double value = 0.0;
  double grid = 0.0;  // signed: value minus the grid-converged value
  double time = 0.0;  // signed: value minus the exactly integrated value
  double extrapolated() const { return value - grid - time; }
};

std::vector<Estimate> estimates(const std::vector<double>& base, const std::vector<double>& fine,
                                const std::vector<double>& tight, double order) {
  const double factor = std::pow(2.0, order) / (std::pow(2.0, order) - 1.0);
  std::vector<Estimate> all;
  for (std::size_t i = 0; i < base.size(); ++i)
    all.push_back({base[i], (base[i] - fine[i]) * factor, (base[i] - tight[i]) * kTimeErrorFactor});
  return all;
}

nlohmann::ordered_json estimateJson(const Estimate& e, const Order& order) {
  nlohmann::ordered_json json;
  json["value"] = e.value;
  json["gridError"] = e.grid;
  json["timeError"] = e.time;
  json["extrapolated"] = e.extrapolated();
  json["estimatedError"] = std::fabs(e.grid) + std::fabs(e.time);
  json["relativeError"] = (std::fabs(e.grid) + std::fabs(e.time)) / std::max(std::fabs(e.value), 1e-300);
  json["gridOrder"] = order.p;
  json["gridOrderObserved"] = order.observed;
  return json;
}

struct VerifyResult {
  std::vector<Estimate> series;  // at every row of the run's time series
  std::string json;
  std::string line;
};

VerifyResult verifyRun(const model::Simulation& run, const CommandLine& line, const std::string& text,
                       const std::vector<TimeSeriesRow>& rows, double finalV) {
  const model::ModelParameters& p = run.model;
  std::vector<double> times, base;
  for (const TimeSeriesRow& row : rows) {
    times.push_back(row.t);
    base.push_back(row.memPot);
  }
  const SampledRun fine = sampleRun(line.casePath, text, line.jacobian, 1, line.rtol, line.atol, times);
  const SampledRun tight =
      sampleRun(line.casePath, text, line.jacobian, 0, line.rtol / 10, line.atol / 10, times);
  std::vector<const SampledRun*> extra = {&fine, &tight};
  SampledRun coarse;
  const bool hasCoarse = gridScales(p, -1);
  if (hasCoarse) {
    coarse = sampleRun(line.casePath, text, line.jacobian, -1, line.rtol, line.atol, times);
    extra.push_back(&coarse);
  }
  const bool complete = fine.returnCode == taviro::radau::codes::endReached &&
                        tight.returnCode == taviro::radau::codes::endReached &&
                        (!hasCoarse || coarse.returnCode == taviro::radau::codes::endReached);

  // The points judged: from the first time on.
  std::vector<std::size_t> judged;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i] >= line.accuracyFrom)
      judged.push_back(i);
  }
  const auto pick = [&](const std::vector<double>& all) {
    std::vector<double> some;
    for (std::size_t i : judged)
      some.push_back(all[i]);
    return some;
  };
  const auto differences = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d;
    for (std::size_t i = 0; i < a.size(); ++i)
      d.push_back(a[i] - b[i]);
    return d;
  };
  const auto scaled = [](std::vector<double> v, double factor) {
    for (double& x : v)
      x *= factor;
    return v;
  };

  // The final potential.
  Order finalOrder;
  if (hasCoarse)
    finalOrder = observedOrder({coarse.finalV - finalV}, {finalV - fine.finalV},
                               {(finalV - tight.finalV) * kTimeErrorFactor}, {std::fabs(finalV) + 1e-300});
  const Estimate final = estimates({finalV}, {fine.finalV}, {tight.finalV}, finalOrder.p)[0];

  // V(t): one order for the points judged.
  const std::vector<double> baseJudged = pick(base);
  const std::vector<double> scales = relativeScales(baseJudged);
  Order seriesOrder;
  if (hasCoarse && !judged.empty())
    seriesOrder =
        observedOrder(differences(pick(coarse.V), baseJudged), differences(baseJudged, pick(fine.V)),
                      scaled(differences(baseJudged, pick(tight.V)), kTimeErrorFactor), scales);
  VerifyResult result;
  result.series = estimates(base, fine.V, tight.V, seriesOrder.p);
  Largest largest;
  for (std::size_t k = 0; k < judged.size(); ++k) {
    const Estimate& e = result.series[judged[k]];
    const double relative = (std::fabs(e.grid) + std::fabs(e.time)) / scales[k];
    if (relative >= largest.relative) {
      largest.relative = relative;
      largest.time = times[judged[k]];
    }
  }

  nlohmann::ordered_json json;
  json["method"] = "verify";
  json["complete"] = complete;
  json["from"] = line.accuracyFrom;
  json["membranePotential"] = estimateJson(final, finalOrder);
  nlohmann::ordered_json series;
  series["points"] = judged.size();
  series["largestRelativeError"] =
      judged.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(largest.relative);
  series["at"] = judged.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(largest.time);
  series["gridOrder"] = seriesOrder.p;
  series["gridOrderObserved"] = seriesOrder.observed;
  json["timeSeries"] = series;
  json["runs"] = runsJson(extra);
  result.json = json.dump();

  const double estimated = std::fabs(final.grid) + std::fabs(final.time);
  result.line = "accuracy (--verify): membrane potential " + format("%.6g", final.value) +
                " V, estimated error " + format("%.2g", estimated) + " V (grid " +
                format("%.2g", final.grid) + ", time " + format("%.2g", final.time) + "), extrapolated " +
                format("%.6g", final.extrapolated()) + " V";
  if (!judged.empty())
    result.line += "; V(t) from " + format("%g", line.accuracyFrom) + " s on within " +
                   format("%.2g", largest.relative) +
                   " relative (largest at t = " + format("%.3g", largest.time) + " s)";
  result.line +=
      format("; grid order %.2g", seriesOrder.p) + (seriesOrder.observed ? " observed" : " assumed");
  if (!complete)
    result.line += "; an extra run ended early: the estimate is incomplete";
  return result;
}

// timeseries.csv again, with the estimates of every row as three more columns.
void writeVerifiedTimeSeries(model::Simulation& run, const std::vector<TimeSeriesRow>& rows,
                             const std::vector<Estimate>& series) {
  std::FILE* file = model::openResultFile(run, "timeseries.csv", "timeseries.csv");
  if (file == nullptr)
    return;
  std::fprintf(file, "t [s],mempot [V],tcalc [s],E(0) [V/m],gridError [V],timeError [V],extrapolated [V]\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TimeSeriesRow& row = rows[i];
    const Estimate& e = series[i];
    std::fprintf(file, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", row.t, row.memPot, row.tcalc, row.E0,
                 e.grid, e.time, e.extrapolated());
  }
  model::closeResultFile(run, file, "timeseries.csv");
}

// ---- --accuracy ------------------------------------------------------------------------------

// The times at which --accuracy judges V: ten a decade from the first time on, and the end time.
std::vector<double> judgingTimes(double from, double tEnd) {
  std::vector<double> times;
  double t = from > 0.0 ? from : tEnd * 1e-9;
  const double factor = std::pow(10.0, 0.1);
  while (t < tEnd * (1.0 - 1e-9)) {
    times.push_back(t);
    t *= factor;
  }
  times.push_back(tEnd);
  return times;
}

// Bytes of the work arrays of a run on N cells in the mode: what the machine must have.
double bytesOfRun(const model::ModelParameters& p, std::int64_t N, JacobianMode mode, bool& fitsInt) {
  const std::int64_t neq = (static_cast<std::int64_t>(p.nSpecies) + 1) * (N + 2);
  fitsInt = neq <= INT_MAX;
  if (!fitsInt)
    return 0.0;
  model::WorkspaceSizes sizes;
  if (mode == JacobianMode::full) {
    sizes = model::fullWorkspaceSizes(static_cast<int>(neq));
  } else {
    const BandWidths widths = nodeMajorBandWidths(static_cast<int>(N), p.nSpecies, p.convectionFlag != 0);
    sizes = model::bandWorkspaceSizes(static_cast<int>(neq), widths.lower, widths.upper);
  }
  fitsInt = sizes.LWORK <= INT_MAX && sizes.LIWORK <= INT_MAX;
  return 8.0 * static_cast<double>(sizes.LWORK) + 4.0 * static_cast<double>(sizes.LIWORK) +
         8.0 * 8.0 * static_cast<double>(neq);
}

double machineMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0.0;
}

// The search: candidates (N 2^e, tolerances / 10^L), each judged against the grid of half its cells
// (same tolerances; the grid error of the candidate is their difference / (2^p - 1)) and that coarser
// grid at a tenth of the tolerances (the time-integration error, measured once the grid error alone
// is within the target or stops halving). Each round refines what the estimate asks for: N when the
// grid error is above half the target, the tolerances when the time error is or when the grid error
// is within three time errors (noise of the integration); both when both are. The first
// candidate is the grid of the case itself (its double when half its cells make no grid of the shape).
class AccuracySearch {
 public:
  AccuracySearch(const CommandLine& line, const std::string& text, const model::ModelParameters& p)
      : line_(line), text_(text), p_(p), times_(judgingTimes(line.accuracyFrom, p.tEnd * p.ts)) {}

  void run(AccuracyPlan& plan, RunOptions& options) {
    const int firstExponent = gridScales(p_, -1) ? 0 : 1;
    int e = firstExponent;
    int L = 0;
    bool found = false;
    Candidate best;
    Candidate previous;
    previous.e = INT_MIN;
    std::string stop;
    for (;;) {
      // The grid before the coarse one too, where it exists: the order it lets observe is what makes
      // an estimate from two grids trustworthy (two grids before the asymptotic range can agree by
      // chance).
      const bool hasCoarser = gridScales(p_, e - 2);
      if (hasCoarser && get(e - 2, L, stop) == nullptr)
        break;
      const SampledRun* coarse = get(e - 1, L, stop);
      const SampledRun* middle = coarse != nullptr ? get(e, L, stop) : nullptr;
      if (middle == nullptr)
        break;
      // A grid error above the target alone asks for the next grid whatever the time error is: that
      // is measured only for a candidate the grid could let through.
      // So is a grid error that did not halve since the grid before: differences of grids that the
      // integration's own error dominates do not shrink, and more cells would not help.
      Candidate c = judge(e, L, *coarse, *middle, nullptr);
      const SampledRun* tight = nullptr;
      const bool stalled = previous.e == e - 1 && previous.L == L && c.grid > 0.5 * previous.grid;
      if (c.grid <= line_.accuracy || stalled) {
        tight = get(e - 1, L + 1, stop);
        if (tight == nullptr)
          break;
        c = judge(e, L, *coarse, *middle, tight);
      }
      std::printf(
          "accuracy: N = %d, rtol = %.1e, atol = %.1e: V(t) from %g s on within %.2g relative (grid %.2g, ",
          middle->nCells, middle->rtol, middle->atol, line_.accuracyFrom, c.relative, c.grid);
      if (tight != nullptr)
        std::printf("time %.2g)\n", c.time);
      else
        std::printf("time not measured)\n");
      std::fflush(stdout);
      if (!found || (c.timeMeasured && !best.timeMeasured) ||
          (c.timeMeasured == best.timeMeasured && c.relative < best.relative))
        best = c;
      found = true;
      // Accepted when the estimate is within the target and can be trusted: the order observed, the
      // grids converged to the integration's noise, or (no coarser grid to tell) a tenth of the target.
      const bool trusted =
          c.order.observed || c.order.noise || (!hasCoarser && c.relative <= 0.1 * line_.accuracy);
      if (c.timeMeasured && c.relative <= line_.accuracy && trusted) {
        best = c;
        plan.met = true;
        break;
      }
      if (c.timeMeasured && c.relative <= line_.accuracy) {
        // Within the target by an estimate that cannot be trusted yet: the next grid tells.
        ++e;
        previous = c;
        continue;
      }
      // A grid error within a few time errors is noise of the integration: the tolerances first.
      const bool noise = c.timeMeasured && kNoiseMargin * c.time > c.grid;
      const bool refineTime = c.timeMeasured && (c.time > 0.5 * line_.accuracy || noise);
      const bool refineGrid = c.grid > 0.5 * line_.accuracy && !noise;
      e += refineGrid || !refineTime ? 1 : 0;
      L += refineTime ? 1 : 0;
      previous = c;
    }
    if (!found) {
      plan.refusal = "--accuracy " + format("%g", line_.accuracy) + ": no estimate: " + stop;
      best.e = 0;
      best.L = 0;
    } else if (!plan.met) {
      char text[320];
      std::snprintf(text, sizeof text,
                    "--accuracy %g: not met: %s; best estimate so far %.2g relative at N = %d, rtol = %.1e "
                    "(the run in the result folder)",
                    line_.accuracy, stop.c_str(), best.relative, cells(best.e), rtolAt(best.L));
      plan.refusal = text;
    }
    options.gridExponent = best.e;
    options.rtol = rtolAt(best.L);
    options.atol = atolAt(best.L);

    nlohmann::ordered_json json;
    json["method"] = "accuracy";
    json["target"] = line_.accuracy;
    json["from"] = line_.accuracyFrom;
    json["met"] = plan.met;
    json["nCells"] = cells(best.e);
    json["rtol"] = options.rtol;
    json["atol"] = options.atol;
    if (found) {
      json["estimatedRelativeError"] = best.relative;
      json["gridError"] = best.grid;
      if (best.timeMeasured)
        json["timeError"] = best.time;
      json["gridOrder"] = best.order.p;
      json["gridOrderObserved"] = best.order.observed;
    }
    if (!plan.refusal.empty())
      json["message"] = plan.refusal;
    std::vector<const SampledRun*> all;
    double seconds = 0.0;
    for (const auto& [key, run] : runs_) {
      all.push_back(&run);
      seconds += run.seconds;
    }
    json["searchSeconds"] = seconds;
    json["runs"] = runsJson(all);
    plan.json = json.dump();
    char text[320];
    std::snprintf(text, sizeof text,
                  "accuracy (--accuracy %g): N = %d, rtol = %.1e, atol = %.1e: V(t) from %g s on estimated "
                  "within %.2g relative%s",
                  line_.accuracy, cells(best.e), options.rtol, options.atol, line_.accuracyFrom,
                  found ? best.relative : std::nan(""), plan.met ? "" : " (target not met)");
    plan.line = text;
  }

 private:
  struct Candidate {
    int e = 0;
    int L = 0;
    double relative = 0.0;  // largest (grid + time) over the points judged
    double grid = 0.0;      // largest of each share alone
    double time = 0.0;
    bool timeMeasured = false;
    Order order;
  };

  int cells(int e) const { return static_cast<int>(std::lround(std::ldexp(p_.nCells, e))); }
  double rtolAt(int L) const { return line_.rtol * std::pow(10.0, -L); }
  double atolAt(int L) const { return line_.atol * std::pow(10.0, -L); }

  // The run (e, L), made when missing; nullptr with `stop` saying why when it cannot be had.
  const SampledRun* get(int e, int L, std::string& stop) {
    const auto key = std::make_pair(e, L);
    if (const auto found = runs_.find(key); found != runs_.end())
      return &found->second;
    char text[256];
    if (!gridScales(p_, e)) {
      std::snprintf(text, sizeof text, "the grid cannot be refined to N = %d", cells(e));
      stop = text;
      return nullptr;
    }
    if (rtolAt(L) < kTightestRtol) {
      std::snprintf(text, sizeof text,
                    "the next tolerance (rtol = %.1e) would be below the integrator's reach", rtolAt(L));
      stop = text;
      return nullptr;
    }
    // In full mode every step decomposes dense matrices, a cost ∝ neq³: past some two thousand
    // equations a run takes minutes, and doubling N multiplies it by eight.
    const std::int64_t equations = (static_cast<std::int64_t>(p_.nSpecies) + 1) * (cells(e) + 2);
    if (line_.jacobian == JacobianMode::full && equations > kFullModeSearchEquations) {
      std::snprintf(
          text, sizeof text,
          "the run on N = %d cells would take minutes with the full Jacobian (%lld equations, dense "
          "decompositions): --jacobian band takes the search further",
          cells(e), static_cast<long long>(equations));
      stop = text;
      return nullptr;
    }
    bool fitsInt = true;
    const double bytes = bytesOfRun(p_, cells(e), line_.jacobian, fitsInt);
    const double memory = machineMemory();
    if (!fitsInt || (memory > 0.0 && bytes > 0.5 * memory)) {
      std::snprintf(text, sizeof text,
                    "the run on N = %d cells would exceed the memory (%.3g GB of work arrays, %.3g GB in the "
                    "machine)",
                    cells(e), bytes * 1e-9, memory * 1e-9);
      stop = fitsInt ? text
                     : "the run on N = " + std::to_string(cells(e)) +
                           " cells would exceed the integrator's sizes";
      return nullptr;
    }
    // A run with half the cells or ten times the tolerance that took more than half the step limit: this
    // one would take more than all of it.
    const int limit = taviro::radau::defaults::NMAX;
    for (const auto& [other, done] : runs_) {
      if (other.first <= e && other.second <= L && other != key && done.steps > limit / 2) {
        std::snprintf(text, sizeof text,
                      "the run on N = %d, rtol = %.1e would exceed the integrator's step limit (%d steps; %d "
                      "at N = %d, rtol = %.1e)",
                      cells(e), rtolAt(L), limit, done.steps, done.nCells, done.rtol);
        stop = text;
        return nullptr;
      }
    }
    SampledRun made = sampleRun(line_.casePath, text_, line_.jacobian, e, rtolAt(L), atolAt(L), times_);
    if (made.returnCode != taviro::radau::codes::endReached) {
      std::snprintf(text, sizeof text,
                    "the run on N = %d, rtol = %.1e ended early (integrator's return code %d)", made.nCells,
                    made.rtol, made.returnCode);
      stop = text;
      return nullptr;
    }
    return &runs_.emplace(key, std::move(made)).first->second;
  }

  // The estimates of the candidate (e, L); without `tight` its time error is taken as 0.
  Candidate judge(int e, int L, const SampledRun& coarse, const SampledRun& middle, const SampledRun* tight) {
    Candidate c;
    c.e = e;
    c.L = L;
    c.timeMeasured = tight != nullptr;
    const std::vector<double>& V = middle.V;
    const std::vector<double> scales = relativeScales(V);
    std::vector<double> fineDiff, timeError;
    for (std::size_t i = 0; i < V.size(); ++i) {
      fineDiff.push_back(coarse.V[i] - V[i]);
      timeError.push_back(tight != nullptr ? (coarse.V[i] - tight->V[i]) * kTimeErrorFactor : 0.0);
    }
    // The order from the grid before the coarse one, when there is one at these tolerances.
    if (const auto coarser = runs_.find(std::make_pair(e - 2, L)); coarser != runs_.end()) {
      std::vector<double> coarseDiff;
      for (std::size_t i = 0; i < V.size(); ++i)
        coarseDiff.push_back(coarser->second.V[i] - coarse.V[i]);
      c.order = observedOrder(coarseDiff, fineDiff, timeError, scales);
    }
    const double divisor = std::pow(2.0, c.order.p) - 1.0;
    for (std::size_t i = 0; i < V.size(); ++i) {
      const double grid = std::fabs(fineDiff[i]) / divisor / scales[i];
      const double time = std::fabs(timeError[i]) / scales[i];
      c.grid = std::max(c.grid, grid);
      c.time = std::max(c.time, time);
      c.relative = std::max(c.relative, grid + time);
    }
    return c;
  }

  const CommandLine& line_;
  const std::string& text_;
  const model::ModelParameters& p_;
  std::vector<double> times_;
  std::map<std::pair<int, int>, SampledRun> runs_;
};

// A clamp or a protocol of the case file: the runs that estimate the errors integrate the case at
// open circuit between fixed baths (the command line's are refused with the options).
void refuseCaseExperiment(const CaseSettings& settings, const std::string& option) {
  const auto refuse = [&](int line, const char* key) {
    throw DriverError(ExitCode::unusable, settings.path + ":" + std::to_string(line) + ": " + key + ": " +
                                              option +
                                              " estimates the errors of runs at open circuit between "
                                              "fixed baths only");
  };
  if (settings.clamp.kind != model::ClampKind::openCircuit)
    refuse(settings.clamp.line,
           settings.clamp.kind == model::ClampKind::current ? "clamp.current" : "clamp.voltage");
  if (!settings.protocolFile.empty())
    refuse(settings.protocolLine, "protocol.file");
}

}  // namespace

AccuracyPlan planAccuracy(const CommandLine& line, const std::string& text, RunOptions& options) {
  AccuracyPlan plan;
  plan.verify = line.verify;
  plan.accuracy = line.accuracy > 0.0;
  options.keepsSeries = line.verify;
  if (!plan.verify && !plan.accuracy)
    return plan;
  model::ModelParameters p;
  CaseSettings settings;
  try {
    InputEcho echo;
    std::string inputText;
    settings = parseCase(p, line.casePath, text, line.jacobian != JacobianMode::full, echo, inputText);
  } catch (const DriverError&) {
    return plan;  // the run reports it
  }
  refuseCaseExperiment(settings, plan.verify ? "--verify" : "--accuracy");
  if (!plan.accuracy)
    return plan;
  // The search starts from the tolerances of the run it stands for: the command line's, else the case
  // file's.
  CommandLine base = line;
  if (settings.rtol && !line.rtolGiven)
    base.rtol = *settings.rtol;
  if (settings.atol && !line.atolGiven)
    base.atol = *settings.atol;
  AccuracySearch(base, text, p).run(plan, options);
  // The run is the one accepted: the case file's tolerances no longer apply.
  options.rtolGiven = true;
  options.atolGiven = true;
  return plan;
}

void reportAccuracy(model::Simulation& run, const CommandLine& line, const std::string& text,
                    AccuracyPlan& plan, const RunOutcome& outcome, RunSummary& summary) {
  if (!plan.verify && !plan.accuracy)
    return;
  if (plan.accuracy) {
    summary.rtol = outcome.call.RTOL;
    summary.atol = outcome.call.ATOL;
  }
  // A run ended steady before the end time (--until-steady) is complete.
  const bool complete =
      outcome.call.returnCode == taviro::radau::codes::endReached || outcome.steadyAt >= 0.0;
  if (outcome.stopSignal != 0 || !complete)
    return;
  if (plan.verify) {
    // The extra runs at the tolerances of the run (a case file may set them).
    CommandLine asRun = line;
    asRun.rtol = outcome.call.RTOL;
    asRun.atol = outcome.call.ATOL;
    const VerifyResult result = verifyRun(run, asRun, text, outcome.series, summary.membranePotential);
    plan.json = result.json;
    plan.line = result.line;
    if (line.csv)
      writeVerifiedTimeSeries(run, outcome.series, result.series);
  }
  summary.accuracyJson = plan.json;
  std::printf("\n%s\n", plan.line.c_str());
  std::fflush(stdout);
  if (!plan.refusal.empty()) {
    const std::string warning = "taviro: warning: " + plan.refusal;
    std::fprintf(stderr, "%s\n", warning.c_str());
    run.warnings.push_back(warning);
  }
}

}  // namespace taviro::driver
