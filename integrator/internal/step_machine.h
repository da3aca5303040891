// The step loop as an object: the caller's arguments, the pieces of the work arrays, the loop state
// and one member per state of the loop. radauCore builds it and runs `for (;;) switch (state)`.
// Shared by step_loop.cpp (states, acceptance, exits) and newton.cpp (the Newton iteration).
#pragma once

#include <integrator/internal/shared_state.h>
#include <integrator/internal/step_loop.h>

namespace taviro::radau::internal {

class StepMachine {
 public:
  StepMachine(const RadauProblem& problem, const RadauOptions& options, const RadauLayout& layout,
              const RadauWorkspace& work, double& X, double* Y, double& H, int& stageCount,
              RadauStatistics& statistics, int& returnCode, const StepTracer* tracer);

  void run();

 private:
  // One member per state; each returns the next state.
  StepState start();
  StepState jacobian();
  StepState selection();
  StepState decompose();
  StepState attempt();
  StepState slow();
  StepState estimate();
  StepState reject();
  StepState accept();
  StepState keptCheck();
  StepState unexpected();

  // The simplified Newton iteration of one attempt (newton.cpp).
  NewtonResult newton();
  template <bool residualForm>
  NewtonResult iterate();  // the iterations of newton() after the starting values
  void setStartingValues();
  void evaluateStageFunctions(double stepEnd, const StageBlocks& into);  // f at Y + Z_k into block k
  bool eliminatesFirstSolve() const;  // decompose() starts the first Newton iteration (newton.cpp)
  void startFirstSolve();             // its f evaluations and right-hand sides, before the decompositions
  void completeFirstSolve();          // its back substitutions, after them
  void transformToEigen(double* blocks) const;  // blocks = T^-1 * blocks, blockwise
  void updateAndTransformFromEigen();           // FF += ZZ, then ZZ = T * FF, blockwise
  void solveStages();
  bool usesResidualForm() const;       // the seven-stage iteration in residual form (newton.cpp)
  void solveStagesFromResidual();      // its stage solves: FF = T^-1 rho becomes the increments
  double stoppingContraction() const;  // factor of the last increment in the stopping test

  // Helpers of the states.
  void setWorkingTolerances();  // workRelTol, workAbsTol and SCAL from RTOL, ATOL and Y
  void formDenseCoefficients();
  bool callObserver(int callNumber, double stepStart);  // true if the observer asks to stop
  void evaluateRhs(double x, double* y, double* f);
  void publishStageCount();
  void exitLine() const;

  const RadauProblem& problem_;
  const RadauOptions& options_;
  const RadauLayout& layout_;
  const RadauWorkspace& work_;
  double& X;
  double* Y;
  double& H;
  int& stageCount;
  RadauStatistics& statistics_;
  int& returnCode_;
  const StepTracer* tracer_;  // null: no trace

  int n_ = 0;
  taviro::linalg::VectorView<double> y_;  // Y(1..n)
  StageBlocks ZZ_, FF_, CONT_;
  taviro::stage::StageStructure structure_;
  LoopState s_;
  DenseOutputState dense_;  // this call's record, current for interpolateDense while run() runs
  // decompose() has made the f evaluations of the next attempt's first Newton iteration (not yet
  // counted) and eliminated its right-hand sides forward inside the decompositions.
  bool firstSolveStarted_ = false;
  // A decomposition that did so was singular: its f evaluations were made in vain (uncounted), and
  // such matrices come in series, so the rest of the run evaluates f after its decompositions.
  bool singularAfterStart_ = false;
};

}  // namespace taviro::radau::internal
