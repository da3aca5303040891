// The preparation half of RADAU: everything the entry does before it hands over to the step loop,
// available on its own so that the decoded records can be inspected.
#pragma once

#include <integrator/internal/core.h>
#include <integrator/internal/options.h>
#include <integrator/internal/workspace.h>

namespace taviro::radau::internal {

// The arguments of RADAU, unchanged (every one a pointer, as the caller passed it).
struct RadauCall {
  int* n = nullptr;
  RhsFunction rhs = nullptr;
  double* X = nullptr;
  double* Y = nullptr;
  double* xEnd = nullptr;
  double* H = nullptr;
  double* RTOL = nullptr;
  double* ATOL = nullptr;
  int* tolIsVector = nullptr;
  JacobianFunction JAC = nullptr;
  int* jacIsAnalytic = nullptr;
  int* jacLowerBandwidth = nullptr;
  int* jacUpperBandwidth = nullptr;
  MassFunction MAS = nullptr;
  int* hasMassMatrix = nullptr;
  int* massLowerBandwidth = nullptr;
  int* massUpperBandwidth = nullptr;
  SolutionObserver observer = nullptr;
  int* callObserver = nullptr;
  double* WORK = nullptr;
  int* LWORK = nullptr;
  int* IWORK = nullptr;
  int* LIWORK = nullptr;
  double* realParams = nullptr;
  int* intParams = nullptr;
  int borderCount = 0;  // RADAU_BORDERED's leading dense components; 0 for RADAU
};

struct PreparedCall {
  bool isValid = false;  // no line was printed; the records below are complete only then
  RadauProblem problem;
  RadauOptions options;
  RadauLayout layout;
  RadauWorkspace work;
  WorkspacePlan plan;  // the partition (when a layout could be formed)
};

// Runs every check in order, printing one line per refused input, overwrites the bandwidth arguments
// of a full Jacobian with reducedSize (also when the input is refused), and cuts the work arrays.
// Writes nothing else of the caller's.
PreparedCall prepareCall(const RadauCall& call);

// IWORK(13) = stageCount, IWORK(14..20) = the counters.
void writeStatistics(int* IWORK, int stageCount, const RadauStatistics& statistics);

// The whole of RADAU, with a tracer for the step loop of this call (null: none; RADAU passes none).
void integrate(const RadauCall& call, int& returnCode, const StepTracer* tracer);

}  // namespace taviro::radau::internal
