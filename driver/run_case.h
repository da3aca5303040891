// One run of the program after its input is read: the result directory and time series, the initial
// state, the grid and its summary, the grid file, the integration over the whole time span, the
// Henderson potential, the final files and the statistics, each with its console lines.
//
// `main` wraps it in the console dialogue (the prompt before, the key presses); a test or a sweep calls
// it for a run of its own. Every file goes to run.resultDir, and nothing outside the Simulation changes,
// so runs may follow one another in one process or go on at the same time on different threads (their
// console lines then interleave).
#pragma once

#include <model/simulation.h>

// The integrator's settings of a run: scalar tolerances, a full Jacobian by finite differences, no
// mass matrix, every option at its default. The run itself goes to the callbacks as realParams.
struct IntegratorCall {
  double RTOL = 1e-3;
  double ATOL = 1e-9;
  double H = 1e-6;  // initial step, scaled time
  double X = 0.0;   // start time, scaled
  int tolIsVector = 0;
  int jacIsAnalytic = 0;
  int jacLowerBandwidth = 0;  // neq: full Jacobian
  int jacUpperBandwidth = 0;
  int hasMassMatrix = 0;
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;  // not used without a mass matrix
  int callObserver = 1;
  int intParams = 0;
  int returnCode = 0;  // RADAU's: 1 when the end time was reached
};

// The steps of a run whose record run.model the input reader has filled, in the program's order.
// `keyPress` is called once, after the grid summary ("press any key ..."); nullptr for none.
void runCase(Simulation& run, IntegratorCall& call, void (*keyPress)());

// The single steps, for callers that need to come between them (the result directory and the time
// series are opened by createResultDir and openTimeSeries of <model/output.h>).
void buildGridAndReport(Simulation& run);  // grid, then "d= ... hmin= ..." and "testd= ..." lines
void integrate(Simulation& run, IntegratorCall& call);            // banner, clock, RADAU over [0, tEnd]
void reportResults(Simulation& run, const IntegratorCall& call);  // HenPot, time, cdfi.dat, statistics
