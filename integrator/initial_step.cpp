// The first step from the problem's scales (taviro::Options::estimateInitialStep).
//
// The explicit bound is the estimate of Hairer, Norsett and Wanner (Solving ODEs I, II.4): in the
// weighted root-mean-square norm of the error test, a step h0 = 0.01 |y0|/|f0| that changes y by one
// percent; a difference quotient of f over it for the second derivative; and the step whose local
// error (order s + 1 for s stages) would be 0.01 of the tolerance at the larger of the two rates, at
// most 100 h0. Bounded by the interval, the largest step, and from below by the rounding level of t0
// (a first step below it ends the integration at once). A right-hand side that is not finite at the
// start leaves the integrator's own choice (0).
//
// For an implicit method the explicit bound is too tight on a stiff problem: the second derivative
// of a stiff component is the rate of a transient that the method damps, and its error estimate
// filters it through (I - h/u J)^-1 (u the real eigenvalue of the stage count's transformed system).
// With a full Jacobian of a small system (up to filteredOrderLimit equations, where the dense
// factorizations cost less than a step; analytic, or by differences at the start) the second
// derivative is filtered alike at the step it bounds, the step and the filter iterated from the
// explicit bound; the bound 100 h0 then widens to 10^4 h0, the filtered rate taking over its part.
// One Jacobian evaluation more, counted.
//
// Both are rates, not the error the integrator will see, and they miss it both ways: a stiff start
// off the slow manifold (a transient of small amplitude, as in VDPOL) has a first-step error estimate
// far above what the rates predict, and the first step is rejected two or three times; a smooth
// start is held to a step the controller then has to grow by its largest factor for several steps.
// So, in the same case, the filtered step is checked on the linear model of the start,
//     y' = f0 + J (y - y0) + (t - t0) g,    g = y''(t0) - J f0   (y'' the difference quotient),
// by what the integrator's first step computes on it: the stage system (linear, so one solve in
// the method's eigen-coordinates), the error estimate with its refinement, in the integrator's own
// weights. A step the model rejects is cut as the controller would cut it, towards an error of
// kModelTarget; a step the model accepts with room is widened to that error when the model still
// predicts f at the wider step's end (one evaluation of f, counted): the model misses at most
// kMissedChangeLimit of the change of f there. The check never widens a step past a nonlinearity
// the Jacobian at t0 does not see (ROBER: the reaction that the first product switches on).
#include <integrator/internal/initial_step.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <integrator/internal/coefficients.h>
#include <integrator/internal/error_estimate.h>
#include <integrator/radau.h>
#include <linalg/kernels.h>

namespace taviro::radau::internal {

namespace {

constexpr std::size_t filteredOrderLimit = 100;
constexpr int filterIterations = 3;
// The model step: the error a first step aims at (the controller then grows the next step by about
// 1.5), the cut's trials, its smallest factor and safety, the widening's largest factor, and the
// part of the change of f the model may miss at the wider step.
constexpr double kModelTarget = 0.1;
constexpr int kCutTrials = 6;
constexpr double kCutLimit = 1e-3;
constexpr double kModelSafety = 0.9;
constexpr double kWidenLimit = 100.0;
constexpr double kMissedChangeLimit = 0.25;

bool filtersInitialStep(const Problem& problem) {
  return !problem.jacobianBand && problem.secondOrderCount == 0 && problem.y0.size() <= filteredOrderLimit;
}

// J at (t0, y0): the analytic one, or forward differences with the integrator's increments
// sqrt(UROUND max(1e-5, |y|)) (n evaluations of f, counted as one Jacobian evaluation as the
// integrator counts its own).
void startJacobian(const Problem& problem, const std::vector<double>& f0, std::vector<double>& J) {
  const std::size_t n = problem.y0.size();
  const int order = static_cast<int>(n);
  if (problem.jacobian) {
    problem.jacobian(problem.t0, problem.y0, MatrixRef(J.data(), order, order, order, false, 0, 0, 0, 0));
    return;
  }
  std::vector<double> y = problem.y0, f(n);
  for (std::size_t col = 0; col < n; ++col) {
    const double saved = y[col];
    const double delta = std::sqrt(defaults::UROUND * std::max(1e-5, std::abs(saved)));
    y[col] = saved + delta;
    problem.rhs(problem.t0, y, f);
    y[col] = saved;
    for (std::size_t row = 0; row < n; ++row)
      J[row + col * n] = (f[row] - f0[row]) / delta;
  }
}

// The weighted norm of (I - h/u J)^-1 d, or a negative value when the matrix is singular.
double filteredRate(std::vector<double>& A, std::vector<int>& pivots, std::vector<double>& x,
                    const std::vector<double>& J, const std::vector<double>& d, double h, double u,
                    const std::vector<double>& scale) {
  const int n = static_cast<int>(d.size());
  for (std::size_t k = 0; k < A.size(); ++k)
    A[k] = -(h / u) * J[k];
  for (int i = 0; i < n; ++i)
    A[static_cast<std::size_t>(i) * (n + 1)] += 1.0;
  int ier = 0;
  linalg::luDecompose(n, n, A.data(), pivots.data(), ier);
  if (ier != 0)
    return -1.0;
  x = d;
  linalg::luSolve(n, n, A.data(), x.data(), pivots.data());
  double sum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = x[i] / scale[i];
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(n));
}

// shift*I - J into A (n by n, column by column).
void shiftedNegative(std::vector<double>& A, std::span<const double> J, double shift, int n) {
  for (std::size_t k = 0; k < A.size(); ++k)
    A[k] = -J[k];
  for (int i = 0; i < n; ++i)
    A[static_cast<std::size_t>(i) * (n + 1)] += shift;
}

// The largest first step: the interval, and the largest step when one is given.
double stepLimit(const Problem& problem, const Options& options) {
  const double span = std::abs(problem.tEnd - problem.t0);
  return options.maxStep > 0.0 ? std::min(span, options.maxStep) : span;
}

double weightedNorm(std::span<const double> e, std::span<const double> weights) {
  double sum = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double v = e[i] / weights[i];
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(e.size()));
}

}  // namespace

// The stage system of the model is linear, so one Newton step from Z = 0 with the exact Jacobian
// solves it: in the eigen-coordinates W = T^-1 Z of the integrator, (u/h - J) W_1 = (T^-1 F)_1 and
// ((alpha_p + i beta_p)/h - J)(W_2p + i W_2p+1) = (T^-1 F)_2p + i (T^-1 F)_2p+1, with F_k the model's
// f at t0 + C(k) h, y0. The error estimate is then the integrator's: e = (u/h - J)^-1 (f0 + sum_k
// DD(k) Z_k / h), and once more with f(t0, y0 + e) = f0 + J e in place of f0 when it is 1 or more.
double modelFirstStepError(const StartModel& model, int stages, double h, std::span<double> endIncrement) {
  const int n = static_cast<int>(model.y0.size());
  const std::size_t un = model.y0.size();
  const int s = stages;
  double C[8], DD[7], ALPH[3], BETA[3], u = 0.0;
  setStageCoefficients(s, C, DD, u, ALPH, BETA);
  if (s == 3) {
    DD[0] = ThreeStage::errCoeff1;
    DD[1] = ThreeStage::errCoeff2;
    DD[2] = ThreeStage::errCoeff3;
  }
  std::vector<double> E1(un * un), E2R(un * un), E2I(un * un);
  std::vector<int> realPivots(un), complexPivots(un);
  shiftedNegative(E1, model.J, u / h, n);
  int ier = 0;
  linalg::luDecompose(n, n, E1.data(), realPivots.data(), ier);
  if (ier != 0)
    return -1.0;

  // F_k, then G = T^-1 F, block by block (block k at offset k*n).
  std::vector<double> F(static_cast<std::size_t>(s) * un), W(static_cast<std::size_t>(s) * un, 0.0);
  for (int k = 0; k < s; ++k) {
    for (std::size_t i = 0; i < un; ++i)
      F[k * un + i] = model.f0[i] + C[k + 1] * h * model.g[i];
  }
  const TransformPair* T = s == 1 ? nullptr : &transformMatrices.forStages(s);
  if (T == nullptr) {
    W = F;
  } else {
    for (int j = 0; j < s; ++j) {
      for (int k = 0; k < s; ++k) {
        const double tjk = T->ti(j + 1, k + 1);
        for (std::size_t i = 0; i < un; ++i)
          W[j * un + i] += tjk * F[k * un + i];
      }
    }
  }
  linalg::luSolve(n, n, E1.data(), W.data(), realPivots.data());
  for (int pair = 1; pair <= (s - 1) / 2; ++pair) {
    std::fill(E2I.begin(), E2I.end(), 0.0);
    shiftedNegative(E2R, model.J, ALPH[pair - 1] / h, n);
    for (int i = 0; i < n; ++i)
      E2I[static_cast<std::size_t>(i) * (n + 1)] = BETA[pair - 1] / h;
    linalg::luDecomposeComplex(n, n, E2R.data(), E2I.data(), complexPivots.data(), ier);
    if (ier != 0)
      return -1.0;
    linalg::luSolveComplex(n, n, E2R.data(), E2I.data(), W.data() + (2 * pair - 1) * un,
                           W.data() + 2 * pair * un, complexPivots.data());
  }

  // Z = T W (the last row of T is (T(s,1), 1, 0, 1, 0, ...)); only sum_k DD(k) Z_k and Z_s are needed.
  std::vector<double> Z(un), combination(un, 0.0), end(un, 0.0);
  for (int j = 0; j < s; ++j) {
    for (std::size_t i = 0; i < un; ++i) {
      double z = 0.0;
      if (T == nullptr) {
        z = W[i];
      } else if (j < s - 1) {
        for (int k = 0; k < s; ++k)
          z += T->t(j + 1, k + 1) * W[k * un + i];
      } else {
        z = T->t(s, 1) * W[i];
        for (int k = 1; k < s - 1; k += 2)
          z += W[k * un + i];
      }
      combination[i] += DD[j] * z / h;
      if (j == s - 1)
        end[i] = z;
    }
  }
  if (!endIncrement.empty())
    std::copy(end.begin(), end.end(), endIncrement.begin());

  std::vector<double> e(un);
  for (std::size_t i = 0; i < un; ++i)
    e[i] = model.f0[i] + combination[i];
  linalg::luSolve(n, n, E1.data(), e.data(), realPivots.data());
  double norm = weightedNorm(e, model.weights);
  if (!(norm < 1.0) && std::isfinite(norm)) {
    std::vector<double> refined(un);
    for (std::size_t i = 0; i < un; ++i) {
      double je = 0.0;
      for (std::size_t k = 0; k < un; ++k)
        je += model.J[i + k * un] * e[k];
      refined[i] = model.f0[i] + je + combination[i];
    }
    linalg::luSolve(n, n, E1.data(), refined.data(), realPivots.data());
    norm = weightedNorm(refined, model.weights);
  }
  return norm;
}

namespace {

// The linear model's view of the first step h (see the comment at the top): the step is cut when the
// model's integrator would reject it, and widened to the step of error kModelTarget when it would
// accept one larger and the model still predicts f there (checked with one evaluation of f).
double modelCheckedStep(const Problem& problem, const Options& options, const std::vector<double>& J,
                        const std::vector<double>& f0, const std::vector<double>& d, double h, int stages,
                        int& rhsEvaluations) {
  const std::size_t n = problem.y0.size();
  const double direction = problem.tEnd > problem.t0 ? 1.0 : -1.0;
  // y'' = J f0 + g at t0: g = y'' - J f0, y'' = direction * d (d the difference quotient over +h0).
  // The weights as the integrator forms them from its working tolerance 0.1 rtol^((s+1)/(2s)).
  std::vector<double> g(n), weights(n), end(n), yEnd(n), fEnd(n);
  const double workRel = 0.1 * std::pow(options.rtol, (stages + 1.0) / (2.0 * stages));
  for (std::size_t i = 0; i < n; ++i) {
    double jf = 0.0;
    for (std::size_t k = 0; k < n; ++k)
      jf += J[i + k * n] * f0[k];
    g[i] = direction * d[i] - jf;
    const double atol = options.atolPerComponent.empty() ? options.atol : options.atolPerComponent[i];
    weights[i] = workRel * atol / options.rtol + workRel * std::abs(problem.y0[i]);
  }
  const StartModel model{problem.y0, f0, g, J, weights};
  const double limit = stepLimit(problem, options);
  const double exponent = 1.0 / (stages + 1);

  double err = modelFirstStepError(model, stages, direction * h, end);
  if (err > 1.0) {
    // Cut as the integrator's controller would, towards kModelTarget. Beyond the hump of a stiff
    // transient the error falls again with h (the method damps it), so the cut may take a few trials.
    for (int trial = 0; trial < kCutTrials && err > kModelTarget && std::isfinite(err); ++trial) {
      h *= std::max(kCutLimit, kModelSafety * std::pow(kModelTarget / err, exponent));
      err = modelFirstStepError(model, stages, direction * h, end);
    }
  }
  if (!(err >= 0.0 && err < kModelTarget))
    return h;
  const double wider = std::min(
      limit, h * std::min(kWidenLimit, std::pow(kModelTarget / std::max(err, kErrorNormFloor), exponent)));
  if (!(wider > h))
    return h;
  const double errWider = modelFirstStepError(model, stages, direction * wider, end);
  if (!(errWider >= 0.0 && errWider <= 2.0 * kModelTarget))
    return h;
  // Does the model still predict f at the end of the wider step? The part of the change of f it
  // misses, against the change it predicts (a nonlinearity the Jacobian at t0 does not see, such as
  // a reaction that a product switches on, shows here).
  for (std::size_t i = 0; i < n; ++i)
    yEnd[i] = problem.y0[i] + end[i];
  problem.rhs(problem.t0 + direction * wider, yEnd, fEnd);
  ++rhsEvaluations;
  double missed = 0.0, predicted = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double change = direction * wider * g[i];
    for (std::size_t k = 0; k < n; ++k)
      change += J[i + k * n] * end[k];
    const double m = (fEnd[i] - f0[i] - change) / weights[i];
    const double c = change / weights[i];
    missed += m * m;
    predicted += c * c;
  }
  if (!std::isfinite(missed) || missed > kMissedChangeLimit * kMissedChangeLimit * predicted)
    return h;
  return wider;
}

}  // namespace

double estimatedInitialStep(const Problem& problem, const Options& options, int& rhsEvaluations,
                            int& jacobianEvaluations) {
  const std::size_t n = problem.y0.size();
  const double direction = problem.tEnd > problem.t0 ? 1.0 : -1.0;
  const double span = std::abs(problem.tEnd - problem.t0);
  std::vector<double> scale(n), f0(n), y1(n), f1(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double atol = options.atolPerComponent.empty() ? options.atol : options.atolPerComponent[i];
    scale[i] = atol + options.rtol * std::abs(problem.y0[i]);
  }
  const auto norm = [&scale, n](const auto& component) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = component(i) / scale[i];
      sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(n));
  };
  rhsEvaluations = 1;
  jacobianEvaluations = 0;
  problem.rhs(problem.t0, problem.y0, f0);
  const double d0 = norm([&](std::size_t i) { return problem.y0[i]; });
  const double d1 = norm([&](std::size_t i) { return f0[i]; });
  if (!std::isfinite(d1))
    return 0.0;
  double h0 = d0 < 1e-5 || d1 < 1e-5 ? 1e-6 : 0.01 * d0 / d1;
  h0 = std::min(h0, span);
  for (std::size_t i = 0; i < n; ++i)
    y1[i] = problem.y0[i] + direction * h0 * f0[i];
  rhsEvaluations = 2;
  problem.rhs(problem.t0 + direction * h0, y1, f1);
  const double d2 = norm([&](std::size_t i) { return f1[i] - f0[i]; }) / h0;
  if (!std::isfinite(d2))
    return 0.0;
  const int stages = options.initialStages == 0 ? options.minStages : options.initialStages;
  const double rate = std::max(d1, d2);
  const double h1 = rate <= 1e-15 ? std::max(1e-6, 1e-3 * h0) : std::pow(0.01 / rate, 1.0 / (stages + 1));
  double h = std::min(100.0 * h0, h1);
  if (filtersInitialStep(problem) && rate > 1e-15) {
    double C[8], DD[7], ALPH[3], BETA[3], u = 0.0;
    setStageCoefficients(stages, C, DD, u, ALPH, BETA);
    std::vector<double> J(n * n, 0.0), A(n * n), d(n), x(n);
    std::vector<int> pivots(n);
    startJacobian(problem, f0, J);
    jacobianEvaluations = 1;
    for (std::size_t i = 0; i < n; ++i)
      d[i] = (f1[i] - f0[i]) / h0;
    double filtered = std::min(h1, span);
    for (int k = 0; k < filterIterations; ++k) {
      const double dFiltered = filteredRate(A, pivots, x, J, d, filtered, u, scale);
      if (!(dFiltered >= 0.0) || !std::isfinite(dFiltered))
        break;  // singular or not finite: the explicit bound stands
      const double r = std::max(d1, dFiltered);
      filtered = std::min(r <= 1e-15 ? span : std::pow(0.01 / r, 1.0 / (stages + 1)), span);
      h = std::min(1e4 * h0, filtered);
    }
    h = modelCheckedStep(problem, options, J, f0, d, std::min(h, stepLimit(problem, options)), stages,
                         rhsEvaluations);
  }
  if (options.maxStep > 0.0)
    h = std::min(h, options.maxStep);
  h = std::min(h, span);
  const double roundingFloor = 100.0 * std::numeric_limits<double>::epsilon() * std::abs(problem.t0);
  return std::max(h, std::min(roundingFloor, span));
}

}  // namespace taviro::radau::internal
