// The first step from the problem's scales, for taviro::Options::estimateInitialStep (see
// initial_step.cpp for the estimate and its model step).
#pragma once

#include <span>
#include <vector>

#include <integrator/solve.h>

namespace taviro::radau::internal {

// The estimated first step magnitude, or 0 (the integrator's own choice) when f is not finite at the
// start. rhsEvaluations and jacobianEvaluations are set to the evaluations the estimate made.
double estimatedInitialStep(const Problem& problem, const Options& options, int& rhsEvaluations,
                            int& jacobianEvaluations);

// The linear model of the start: y' = f0 + J (y - y0) + (t - t0) g, with J the Jacobian at (t0, y0)
// (full, column by column: J[row + col*n]) and g chosen so that y'' at t0 is the measured second
// derivative. weights: the integrator's error weights at y0 (its working tolerances).
struct StartModel {
  std::span<const double> y0, f0, g, J, weights;
};

// What the integrator's first step of size h with `stages` stages computes on the model: the norm
// of its error estimate (refined as the first step refines a rejecting one), and the step's increment
// y(t0 + h) - y0 into endIncrement when that is not empty. A negative norm: a singular stage matrix.
double modelFirstStepError(const StartModel& model, int stages, double h, std::span<double> endIncrement);

}  // namespace taviro::radau::internal
