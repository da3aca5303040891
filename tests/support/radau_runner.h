// Runs one integration through the public RADAU with work arrays of the minimum size, the options
// given as (slot, value) pairs, and the console output captured (a run with a step tracer goes through
// the entry's traced form of RADAU, the same call with the tracer handed to its step loop).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <integrator/internal/entry.h>
#include <integrator/internal/step_loop.h>
#include <integrator/radau.h>
#include <integrator/radau_slots.h>

namespace radau_test {

struct RunSetup {
  int n = 0;
  RhsFunction rhs = nullptr;
  double x0 = 0.0;
  std::vector<double> y;
  double xEnd = 1.0;
  double H = 0.0;
  double rtol = 1e-6;
  double atol = 1e-6;
  std::vector<double> rtolVector, atolVector;  // non-empty: vector tolerances
  JacobianFunction jac = nullptr;              // non-null: analytic Jacobian
  int jacLowerBandwidth = -1;                  // -1: full (n)
  int jacUpperBandwidth = 0;
  MassFunction mas = nullptr;  // non-null: mass matrix
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;
  SolutionObserver observer = nullptr;
  std::vector<std::pair<int, int>> iwork;    // (slot, value)
  std::vector<std::pair<int, double>> work;  // (slot, value)
  double* realParams = nullptr;
  int* intParams = nullptr;
  // Value of every workspace entry, WORK(21..) and IWORK(21..), on entry: what an earlier run left.
  double workspaceFill = 0.0;
  int integerWorkspaceFill = 0;
  const taviro::radau::internal::StepTracer* tracer =
      nullptr;                // sees every transition of the run's step loop
  bool captureOutput = true;  // false: the console is left alone (runs on several threads at once)
  int borderCount = 0;        // > 0 (or < 0, for its refusal): RADAU_BORDERED with this border
};

struct Statistics {
  int stagesInUse = 0, rhsCount = 0, jacobianCount = 0, stepCount = 0, acceptedCount = 0, rejectedCount = 0,
      decompositionCount = 0, solveCount = 0;
  bool operator==(const Statistics&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Statistics& s) {
  return out << "{stages " << s.stagesInUse << ", fcn " << s.rhsCount << ", jac " << s.jacobianCount
             << ", step " << s.stepCount << ", accpt " << s.acceptedCount << ", rejct " << s.rejectedCount
             << ", dec " << s.decompositionCount << ", sol " << s.solveCount << "}";
}

struct Result {
  int returnCode = 0;
  double X = 0.0;
  double H = 0.0;
  std::vector<double> Y;
  Statistics statistics;
  std::string output;  // console lines of the call
  int jacLowerBandwidth = 0, jacUpperBandwidth = 0;
};

inline Result run(RunSetup setup) {
  int n = setup.n;
  int full = setup.jacLowerBandwidth < 0;
  int mljac = full ? n : setup.jacLowerBandwidth;
  int mujac = full ? n : setup.jacUpperBandwidth;
  int hasMass = setup.mas != nullptr;
  int mlmas = setup.massLowerBandwidth, mumas = setup.massUpperBandwidth;
  int maxStagesSlot = 0, secondOrder = 0;
  for (auto [slot, value] : setup.iwork) {
    if (slot == taviro::radau::slots::maxStages)
      maxStagesSlot = value;
    if (slot == taviro::radau::slots::secondOrderCount)
      secondOrder = value;
  }
  const taviro::radau::WorkSizes sizes = taviro::radau::minimumWorkSizes(
      n, mljac, mujac, hasMass, mlmas, mumas, maxStagesSlot, secondOrder, setup.borderCount);
  std::vector<double> WORK(static_cast<size_t>(sizes.LWORK), setup.workspaceFill);
  std::vector<int> IWORK(static_cast<size_t>(sizes.LIWORK), setup.integerWorkspaceFill);
  std::fill_n(WORK.begin(), 20, 0.0);  // the option and statistic slots
  std::fill_n(IWORK.begin(), 20, 0);
  for (auto [slot, value] : setup.work)
    WORK[taviro::radau::slots::slotOffset(slot)] = value;
  for (auto [slot, value] : setup.iwork)
    IWORK[taviro::radau::slots::slotOffset(slot)] = value;
  int LWORK = static_cast<int>(sizes.LWORK), LIWORK = static_cast<int>(sizes.LIWORK);

  Result result;
  result.Y = setup.y;
  result.X = setup.x0;
  result.H = setup.H;
  double xEnd = setup.xEnd;
  int tolIsVector = setup.rtolVector.empty() ? 0 : 1;
  double* RTOL = tolIsVector ? setup.rtolVector.data() : &setup.rtol;
  double* ATOL = tolIsVector ? setup.atolVector.data() : &setup.atol;
  int jacIsAnalytic = setup.jac != nullptr;
  int callObserver = setup.observer != nullptr;
  if (setup.captureOutput)
    testing::internal::CaptureStdout();
  if (setup.borderCount != 0) {
    RADAU_BORDERED(&setup.borderCount, &n, setup.rhs, &result.X, result.Y.data(), &xEnd, &result.H, RTOL,
                   ATOL, &tolIsVector, setup.jac, &jacIsAnalytic, &mljac, &mujac, setup.mas, &hasMass, &mlmas,
                   &mumas, setup.observer, &callObserver, WORK.data(), &LWORK, IWORK.data(), &LIWORK,
                   setup.realParams, setup.intParams, &result.returnCode);
  } else if (setup.tracer == nullptr) {
    RADAU(&n, setup.rhs, &result.X, result.Y.data(), &xEnd, &result.H, RTOL, ATOL, &tolIsVector, setup.jac,
          &jacIsAnalytic, &mljac, &mujac, setup.mas, &hasMass, &mlmas, &mumas, setup.observer, &callObserver,
          WORK.data(), &LWORK, IWORK.data(), &LIWORK, setup.realParams, setup.intParams, &result.returnCode);
  } else {
    // clang-format off
    const taviro::radau::internal::RadauCall call{&n, setup.rhs, &result.X, result.Y.data(), &xEnd, &result.H, RTOL, ATOL,
                                      &tolIsVector, setup.jac, &jacIsAnalytic, &mljac, &mujac,
                                      setup.mas, &hasMass, &mlmas, &mumas, setup.observer, &callObserver,
                                      WORK.data(), &LWORK, IWORK.data(), &LIWORK,
                                      setup.realParams, setup.intParams};
    // clang-format on
    taviro::radau::internal::integrate(call, result.returnCode, setup.tracer);
  }
  if (setup.captureOutput)
    result.output = testing::internal::GetCapturedStdout();
  auto slot = [&](int k) { return IWORK[taviro::radau::slots::slotOffset(k)]; };
  result.statistics =
      Statistics{slot(13), slot(14), slot(15), slot(16), slot(17), slot(18), slot(19), slot(20)};
  result.jacLowerBandwidth = mljac;
  result.jacUpperBandwidth = mujac;
  return result;
}

}  // namespace radau_test
