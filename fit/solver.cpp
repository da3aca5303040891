// The least-squares problem for Ceres Solver and the uncertainties at its optimum.
//
// The residuals are r_i = (model(t_i) - y_i) / w_i with w_i the point's sigma, or 1 mV without sigmas
// (the residuals are then in mV and the residual variance sets the scale of the covariance; a current or
// an impedance in thousandths of the data's root mean square), one per measured value (two per point of
// an impedance spectrum, both with the point's sigma). The
// solver works in the coordinates u of the values (ln x for a positive quantity). The Jacobian comes by
// forward difference quotients in u: one base run and one run per value, independent of each other
// and run at the same time on the fit's threads, and so are the clamp runs of a current-voltage curve,
// one per voltage.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ceres/ceres.h>
#include <Eigen/Dense>

#include <fit/fit.h>

namespace taviro::fit {

namespace {

// The weight of a value without a sigma relative to the data's root mean square, for the kinds without
// a size of their own (<fit/fit.h>: DataKind::unitWeight).
constexpr double kRelativeUnitWeight = 1e-3;

// The step of a difference quotient in u: ln x changes by it (x by 0.01 %), a linear value by it
// relative to its size. The run's own error (about the tolerance, 1e-8) divided by the step stays near
// 1e-4 of the derivative, and so does the truncation error of the forward quotient.
constexpr double kDifferenceStep = 1e-4;

// A direction of the scaled Jacobian whose singular value lies below this fraction of the largest is
// not determined by the data, whatever their noise: a combination that the model does not depend on
// (the steady potential of one salt and its two diffusivities) shows ratios near 1e-10, the weakest
// combination that a transient does determine near 1e-4.
constexpr double kSingularRatio = 1e-6;
// Nor one whose standard error in the coordinates exceeds 1 (a factor e in values fitted in log space).
constexpr double kLargestDeterminedError = 1.0;

// The forward runs of one evaluation, spread over the threads.
class ForwardRuns {
 public:
  ForwardRuns(const BaseCase& base, const std::vector<Parameter>& parameters, const DataSet& data,
              const FitSettings& settings)
      : base_(base), parameters_(parameters), data_(data), settings_(settings) {}

  // The curves of the value sets `points` (physical); ok[i] says whether run i went through. Each curve
  // is made of forwardParts runs, every one a task of its own.
  void run(const std::vector<std::vector<double>>& points, std::vector<std::vector<double>>& curves,
           std::vector<char>& ok) {
    const std::size_t parts = forwardParts(data_);
    const std::size_t tasks = points.size() * parts;
    curves.assign(points.size(), std::vector<double>(data_.x.size() * data_.kind->observableCount(), 0.0));
    std::vector<char> done(tasks, 0);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (;;) {
        const std::size_t task = next.fetch_add(1);
        if (task >= tasks)
          return;
        const std::size_t i = task / parts;
        std::string failure;
        const auto begin = std::chrono::steady_clock::now();
        done[task] = runForwardPart(base_, parameters_, points[i], data_, settings_.forward, task % parts,
                                    curves[i], failure)
                         ? 1
                         : 0;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const std::lock_guard<std::mutex> lock(mutex_);
        runSeconds_ += seconds;
        if (!done[task])
          lastFailure_ = failure;
      }
    };
    const std::size_t threads =
        std::min<std::size_t>(tasks, static_cast<std::size_t>(std::max(1, settings_.threads)));
    std::vector<std::thread> pool;
    for (std::size_t k = 1; k < threads; ++k)
      pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
      thread.join();
    ok.assign(points.size(), 1);
    for (std::size_t task = 0; task < tasks; ++task)
      ok[task / parts] = static_cast<char>(ok[task / parts] && done[task]);
    count_ += static_cast<int>(tasks);
  }

  int count() const { return count_; }
  double runSeconds() const { return runSeconds_; }
  const std::string& lastFailure() const { return lastFailure_; }

 private:
  const BaseCase& base_;
  const std::vector<Parameter>& parameters_;
  const DataSet& data_;
  const FitSettings& settings_;
  std::mutex mutex_;
  std::string lastFailure_;
  int count_ = 0;
  double runSeconds_ = 0.0;  // the runs' own wall times, added up
};

// The weighted residuals and, optionally, their Jacobian in u (row-major, rows the points), at u.
class Residuals {
 public:
  Residuals(const std::vector<Parameter>& parameters, const DataSet& data, ForwardRuns& runs)
      : parameters_(parameters), data_(data), runs_(runs), unitWeight_(unitWeightOf(data)) {}

  std::size_t size() const { return data_.y.size(); }
  double weight(std::size_t i) const {
    return data_.sigma.empty() ? unitWeight_ : data_.sigma[i / data_.kind->observableCount()];
  }
  double residual(std::size_t i, double model) const { return (model - data_.y[i]) / weight(i); }

  bool evaluate(const double* u, double* residuals, double* jacobian, std::vector<double>* curve = nullptr) {
    const std::size_t P = parameters_.size();
    const std::size_t m = size();
    std::vector<std::vector<double>> points(1, physical(u));
    std::vector<double> steps(P, 0.0);
    if (jacobian != nullptr) {
      for (std::size_t j = 0; j < P; ++j) {
        std::vector<double> shifted(u, u + P);
        const double h =
            kDifferenceStep * (parameters_[j].logSpace ? 1.0 : std::max(std::fabs(u[j]), 1e-300));
        // Backwards where the forward step would leave the bounds.
        const Parameter& p = parameters_[j];
        const bool backwards = p.upper && p.fromCoordinate(u[j] + h) > *p.upper;
        steps[j] = backwards ? -h : h;
        shifted[j] += steps[j];
        points.push_back(physical(shifted.data()));
      }
    }
    std::vector<std::vector<double>> curves;
    std::vector<char> ok;
    runs_.run(points, curves, ok);
    if (!ok[0])
      return false;
    // A quotient whose run failed (the reader refused the shifted value, a step too small) the other
    // way round, once.
    for (std::size_t j = 0; jacobian != nullptr && j < P; ++j) {
      if (ok[j + 1])
        continue;
      std::vector<double> shifted(u, u + P);
      steps[j] = -steps[j];
      shifted[j] += steps[j];
      std::vector<std::vector<double>> again;
      std::vector<char> okAgain;
      runs_.run({physical(shifted.data())}, again, okAgain);
      if (!okAgain[0])
        return false;
      curves[j + 1] = again[0];
    }
    for (std::size_t i = 0; i < m; ++i)
      residuals[i] = residual(i, curves[0][i]);
    if (jacobian != nullptr) {
      for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < P; ++j)
          jacobian[i * P + j] = (curves[j + 1][i] - curves[0][i]) / (steps[j] * weight(i));
      }
    }
    if (curve != nullptr)
      *curve = curves[0];
    return true;
  }

  std::vector<double> physical(const double* u) const {
    std::vector<double> x(parameters_.size());
    for (std::size_t j = 0; j < x.size(); ++j)
      x[j] = parameters_[j].fromCoordinate(u[j]);
    return x;
  }

 private:
  // The weight of the kind without sigmas: its fixed size, or a thousandth of the data's root mean
  // square (1 where every value is 0).
  static double unitWeightOf(const DataSet& data) {
    if (data.kind->unitWeight > 0.0)
      return data.kind->unitWeight;
    double sum = 0.0;
    for (const double y : data.y)
      sum += y * y;
    const double rms = std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, data.y.size())));
    return rms > 0.0 ? kRelativeUnitWeight * rms : 1.0;
  }

  const std::vector<Parameter>& parameters_;
  const DataSet& data_;
  ForwardRuns& runs_;
  double unitWeight_;
};

class CostFunction final : public ceres::CostFunction {
 public:
  explicit CostFunction(Residuals& residuals, int parameterCount) : residuals_(residuals) {
    set_num_residuals(static_cast<int>(residuals.size()));
    mutable_parameter_block_sizes()->push_back(parameterCount);
  }
  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    return residuals_.evaluate(parameters[0], residuals, jacobians != nullptr ? jacobians[0] : nullptr);
  }

 private:
  Residuals& residuals_;
};

class Progress final : public ceres::IterationCallback {
 public:
  explicit Progress(const std::function<void(int, double, double)>& report) : report_(report) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
    if (report_)
      report_(summary.iteration, summary.cost, summary.step_norm);
    return ceres::SOLVER_CONTINUE;
  }

 private:
  const std::function<void(int, double, double)>& report_;
};

// A number for a message: "1", "-1", "0.5", "0.37".
std::string exponentText(double e) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", e);
  return text;
}

// x_i^a x_j^b with the exponents rounded for reading; "a/b" for exponents 1 and -1.
std::string powerProduct(const std::vector<Parameter>& parameters, const std::vector<std::size_t>& which,
                         const std::vector<double>& exponents) {
  std::string numerator;
  std::string denominator;
  for (std::size_t k = 0; k < which.size(); ++k) {
    const double e = exponents[k];
    const double magnitude = std::fabs(e);
    std::string factor = parameters[which[k]].label;
    if (std::fabs(magnitude - 1.0) > 0.05)
      factor.append("^").append(exponentText(magnitude));
    std::string& side = e > 0.0 ? numerator : denominator;
    side.append(side.empty() ? "" : "*").append(factor);
  }
  if (numerator.empty())
    return "1/" + denominator;
  return denominator.empty() ? numerator : numerator + "/" + denominator;
}

// The same for linear coordinates: a x_i + b x_j.
std::string linearCombination(const std::vector<Parameter>& parameters, const std::vector<std::size_t>& which,
                              const std::vector<double>& coefficients) {
  std::string text;
  for (std::size_t k = 0; k < which.size(); ++k) {
    const double c = coefficients[k];
    text += k == 0 ? (c < 0.0 ? "-" : "") : (c < 0.0 ? " - " : " + ");
    if (std::fabs(std::fabs(c) - 1.0) > 0.05)
      text += exponentText(std::fabs(c)) + "*";
    text += parameters[which[k]].label;
  }
  return text;
}

// Levenberg-Marquardt from u (in place), within the bounds.
void solveFrom(const std::vector<Parameter>& parameters, Residuals& residuals, const FitSettings& settings,
               std::vector<double>& u, ceres::Solver::Summary& summary) {
  const std::size_t P = parameters.size();
  ceres::Problem problem;
  problem.AddResidualBlock(new CostFunction(residuals, static_cast<int>(P)), nullptr, u.data());
  for (std::size_t j = 0; j < P; ++j) {
    const int index = static_cast<int>(j);
    if (parameters[j].lower)
      problem.SetParameterLowerBound(u.data(), index, parameters[j].toCoordinate(*parameters[j].lower));
    if (parameters[j].upper)
      problem.SetParameterUpperBound(u.data(), index, parameters[j].toCoordinate(*parameters[j].upper));
  }
  ceres::Solver::Options options;
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = settings.maxIterations;
  options.function_tolerance = 1e-12;
  options.gradient_tolerance = 1e-14;
  options.parameter_tolerance = 1e-10;
  options.logging_type = ceres::SILENT;
  options.minimizer_progress_to_stdout = false;
  Progress progress(settings.progress);
  options.callbacks.push_back(&progress);
  ceres::Solve(options, &problem, &summary);
}

// The starts of the local fits with --scan: the start, and of the grid of every value at its start and
// a factor of kScanFactor below and above (a linear value kScanFactor - 1 of its size; 3^P points, at
// most kScanLimit values, beyond which the axes alone) the points of the lowest cost, kScanStarts in
// all. A weakly determined transient has minima far apart (a thickness whose transient lies beyond
// tEnd fits the plateau alone); the grid costs a few dozen runs of milliseconds each, run on the fit's
// threads.
constexpr double kScanFactor = 3.0;
constexpr std::size_t kScanLimit = 4;
constexpr std::size_t kScanStarts = 3;

std::vector<std::vector<double>> scanStarts(const std::vector<Parameter>& parameters,
                                            const std::vector<double>& u, Residuals& residuals,
                                            ForwardRuns& runs) {
  const std::size_t P = parameters.size();
  std::vector<double> offset(P);
  for (std::size_t j = 0; j < P; ++j) {
    offset[j] = parameters[j].logSpace ? std::log(kScanFactor)
                                       : (kScanFactor - 1.0) * std::max(std::fabs(u[j]), 1e-300);
  }
  std::vector<std::vector<double>> points;
  const auto inside = [&](std::vector<double> point) {
    for (std::size_t j = 0; j < P; ++j) {
      const Parameter& p = parameters[j];
      if (p.lower)
        point[j] = std::max(point[j], p.toCoordinate(*p.lower));
      if (p.upper)
        point[j] = std::min(point[j], p.toCoordinate(*p.upper));
    }
    return point;
  };
  if (P <= kScanLimit) {
    std::size_t count = 1;
    for (std::size_t j = 0; j < P; ++j)
      count *= 3;
    for (std::size_t n = 0; n < count; ++n) {
      std::vector<double> point = u;
      std::size_t digits = n;
      for (std::size_t j = 0; j < P; ++j, digits /= 3)
        point[j] += (static_cast<double>(digits % 3) - 1.0) * offset[j];
      points.push_back(inside(point));
    }
  } else {
    points.push_back(u);
    for (std::size_t j = 0; j < P; ++j) {
      for (const double sign : {-1.0, 1.0}) {
        std::vector<double> point = u;
        point[j] += sign * offset[j];
        points.push_back(inside(point));
      }
    }
  }
  std::vector<std::vector<double>> values;
  for (const std::vector<double>& point : points)
    values.push_back(residuals.physical(point.data()));
  std::vector<std::vector<double>> curves;
  std::vector<char> ok;
  runs.run(values, curves, ok);
  std::vector<std::pair<double, std::size_t>> costs;
  for (std::size_t n = 0; n < points.size(); ++n) {
    if (!ok[n] || points[n] == u)
      continue;
    double sum = 0.0;
    for (std::size_t i = 0; i < residuals.size(); ++i) {
      const double ri = residuals.residual(i, curves[n][i]);
      sum += ri * ri;
    }
    costs.emplace_back(0.5 * sum, n);
  }
  std::sort(costs.begin(), costs.end());
  // The start itself first, then the best of the others.
  std::vector<std::vector<double>> starts = {u};
  for (std::size_t k = 0; k < costs.size() && starts.size() < kScanStarts; ++k)
    starts.push_back(points[costs[k].second]);
  return starts;
}

}  // namespace

std::vector<std::string> identifiabilityWarnings(const std::vector<Parameter>& parameters,
                                                 const std::vector<double>& jacobian, std::size_t rows,
                                                 double residualScale, std::vector<double>& singular) {
  const Eigen::Index P = static_cast<Eigen::Index>(parameters.size());
  Eigen::MatrixXd J(static_cast<Eigen::Index>(rows), P);
  for (Eigen::Index i = 0; i < J.rows(); ++i) {
    for (Eigen::Index j = 0; j < P; ++j)
      J(i, j) = jacobian[static_cast<std::size_t>(i * P + j)];
  }
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(J, Eigen::ComputeThinV);
  singular.assign(svd.singularValues().data(), svd.singularValues().data() + P);
  std::vector<std::string> warnings;
  const double largest = singular.empty() ? 0.0 : singular[0];
  for (Eigen::Index d = 0; d < P; ++d) {
    const double s = singular[static_cast<std::size_t>(d)];
    const double error = s > 0.0 ? residualScale / s : std::numeric_limits<double>::infinity();
    if (largest > 0.0 && s > kSingularRatio * largest && error <= kLargestDeterminedError)
      continue;
    // The values that move along this direction, and the combination that stays fixed along it.
    const Eigen::VectorXd v = svd.matrixV().col(d);
    const double top = v.cwiseAbs().maxCoeff();
    std::vector<std::size_t> which;
    std::vector<double> components;
    for (Eigen::Index j = 0; j < P; ++j) {
      if (std::fabs(v(j)) > 0.1 * top) {
        which.push_back(static_cast<std::size_t>(j));
        components.push_back(v(j) / top);
      }
    }
    bool allLog = true;
    for (std::size_t j : which)
      allLog = allLog && parameters[j].logSpace;
    std::string message = "not identifiable: ";
    if (which.size() == 1) {
      message += "the data do not determine " + parameters[which[0]].label;
    } else if (which.size() == 2) {
      // Along v, b u_i - a u_j stays fixed: x_i^b / x_j^a in log space.
      std::vector<double> fixed = {components[1], -components[0]};
      const double norm = std::max(std::fabs(fixed[0]), std::fabs(fixed[1]));
      fixed[0] /= norm;
      fixed[1] /= norm;
      if (fixed[0] < 0.0) {
        fixed[0] = -fixed[0];
        fixed[1] = -fixed[1];
      }
      const std::string determined =
          allLog ? powerProduct(parameters, which, fixed) : linearCombination(parameters, which, fixed);
      message += "only " + determined + " is determined, not " + parameters[which[0]].label + " and " +
                 parameters[which[1]].label + " each";
    } else {
      std::string moving;
      for (std::size_t k = 0; k < which.size(); ++k) {
        moving +=
            (k == 0 ? "" : ", ") + parameters[which[k]].label + " (" + exponentText(components[k]) + ")";
      }
      message += "the data do not change along " + std::string(allLog ? "d ln x" : "dx") +
                 " proportional to " + moving;
    }
    char ratio[128];
    std::snprintf(ratio, sizeof ratio, " (singular value %.2g of the largest, standard error %.2g along it)",
                  largest > 0.0 ? s / largest : 0.0, error);
    warnings.push_back(message + ratio);
  }
  return warnings;
}

FitResult fitParameters(const BaseCase& base, const std::vector<Parameter>& parameters, const DataSet& data,
                        const FitSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t P = parameters.size();
  const std::size_t m = data.y.size();  // the residuals: the points times the kind's observables
  ForwardRuns runs(base, parameters, data, settings);
  Residuals residuals(parameters, data, runs);

  std::vector<double> u(P);
  for (std::size_t j = 0; j < P; ++j)
    u[j] = parameters[j].toCoordinate(parameters[j].start);
  std::vector<double> r(m);
  if (!residuals.evaluate(u.data(), r.data(), nullptr))
    throw FitError(base.fileName + ": the model does not run at the start values: " + runs.lastFailure());

  FitResult result;
  result.sigmasGiven = !data.sigma.empty();
  std::vector<std::vector<double>> starts = {u};
  if (settings.scan)
    starts = scanStarts(parameters, u, residuals, runs);
  double bestCost = std::numeric_limits<double>::infinity();
  for (const std::vector<double>& from : starts) {
    std::vector<double> reached = from;
    ceres::Solver::Summary summary;
    solveFrom(parameters, residuals, settings, reached, summary);
    result.startCosts.push_back(summary.final_cost);
    if (!(summary.final_cost < bestCost))
      continue;
    bestCost = summary.final_cost;
    u = reached;
    result.iterations = static_cast<int>(summary.iterations.size()) - 1;
    result.converged = summary.termination_type == ceres::CONVERGENCE;
    result.termination = summary.message;
  }
  result.starts = static_cast<int>(starts.size());

  // The Jacobian and the curve at the optimum, once more: the covariance is (J^T J)^-1 there.
  std::vector<double> jacobian(m * P);
  if (!residuals.evaluate(u.data(), r.data(), jacobian.data(), &result.curve))
    throw FitError(base.fileName + ": the model does not run at the estimates: " + runs.lastFailure());
  double sum = 0.0;
  double sumData = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    sum += r[i] * r[i];
    const double difference = data.y[i] - result.curve[i];
    sumData += difference * difference;
  }
  result.cost = 0.5 * sum;
  result.residualNorm = std::sqrt(sum);
  result.rmsResidual = std::sqrt(sumData / static_cast<double>(m));
  result.residualScale = result.sigmasGiven ? 1.0 : std::sqrt(sum / static_cast<double>(m - P));

  // Scaled columns: a linear value by its size, so that the singular values compare relative changes.
  std::vector<double> scaled = jacobian;
  for (std::size_t j = 0; j < P; ++j) {
    const double scale = parameters[j].logSpace ? 1.0 : std::max(std::fabs(u[j]), 1e-300);
    for (std::size_t i = 0; i < m; ++i)
      scaled[i * P + j] *= scale;
  }
  result.warnings =
      identifiabilityWarnings(parameters, scaled, m, result.residualScale, result.singularValues);

  // Cov_u = s^2 (J^T J)^-1 through the SVD of J (an exactly singular direction has an infinite error).
  Eigen::MatrixXd J(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(P));
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < P; ++j)
      J(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = jacobian[i * P + j];
  }
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(J, Eigen::ComputeThinV);
  Eigen::VectorXd inverseSquares(static_cast<Eigen::Index>(P));
  for (Eigen::Index k = 0; k < inverseSquares.size(); ++k) {
    const double s = svd.singularValues()(k);
    inverseSquares(k) = s > 0.0 ? 1.0 / (s * s) : std::numeric_limits<double>::infinity();
  }
  const Eigen::MatrixXd covarianceU = result.residualScale * result.residualScale * svd.matrixV() *
                                      inverseSquares.asDiagonal() * svd.matrixV().transpose();
  result.estimates.resize(P);
  result.covariance.assign(P, std::vector<double>(P, 0.0));
  result.correlation.assign(P, std::vector<double>(P, 0.0));
  std::vector<double> derivative(P);  // dx/du
  for (std::size_t j = 0; j < P; ++j) {
    const double x = parameters[j].fromCoordinate(u[j]);
    derivative[j] = parameters[j].logSpace ? x : 1.0;
    const double sigmaU = std::sqrt(covarianceU(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j)));
    Estimate& e = result.estimates[j];
    e.value = x;
    e.stdError = std::fabs(derivative[j]) * sigmaU;
    e.interval[0] = parameters[j].fromCoordinate(u[j] - 2.0 * sigmaU);
    e.interval[1] = parameters[j].fromCoordinate(u[j] + 2.0 * sigmaU);
  }
  for (std::size_t i = 0; i < P; ++i) {
    for (std::size_t j = 0; j < P; ++j) {
      const double c = covarianceU(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
      result.covariance[i][j] = derivative[i] * c * derivative[j];
      const double denominator =
          std::sqrt(covarianceU(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)) *
                    covarianceU(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j)));
      result.correlation[i][j] =
          denominator > 0.0 && std::isfinite(denominator) ? c / denominator : (i == j ? 1.0 : 0.0);
    }
  }
  result.forwardRuns = runs.count();
  result.secondsPerRun = runs.runSeconds() / std::max(1, runs.count());
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace taviro::fit
