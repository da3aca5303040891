// The steps of one run after its input is read.
#include <cstdio>

#include <driver/console.h>
#include <driver/grid.h>
#include <driver/run_case.h>
#include <integrator/radau.h>
#include <integrator/radau_slots.h>
#include <model/model.h>
#include <model/output.h>

// Step 9: the grid and its summary.
void buildGridAndReport(Simulation& run) {
  ModelParameters& p = run.model;
  const double delta = buildGrid(p);
  std::printf("\nd= %g,   hmin= %g,  hmax= %g,  delta= %g ...", p.d, p.hFine / p.ls, widestCellWidth(p),
              delta);
  if (refinesCentre(p.gridMode)) {
    // A grid fine at the centre too has its widest cells at the quarter points, not at the centre.
    const int N = p.nCells;
    const int fine = p.nUniform + 1;  // the uniform cells and the first graded one
    std::printf(
        "\ngridMode %d: hmin also on both sides of the centre x= %g (%d cell%s each), hmax next to "
        "x= %g and %g",
        p.gridMode, p.xFace[N / 2], fine, fine == 1 ? "" : "s", p.xFace[N / 4], p.xFace[3 * N / 4]);
  }
  std::printf("\ntestd= %g,   press any key ...\n", p.xFace[p.nCells] - p.d / p.ls);
}

// Steps 11-14: every option slot at its default, the banner, the clock, and the whole time span.
void integrate(Simulation& run, IntegratorCall& call) {
  ModelParameters& p = run.model;
  for (int slot = 0; slot < taviro::radau::slots::lastStatisticSlot; ++slot)
    p.IWORK[slot] = 0;
  for (int slot = 0; slot < taviro::radau::slots::lastStatisticSlot; ++slot)
    p.WORK[slot] = 0.0;
  std::printf("%s", kBanner);
  run.startTime = wallClockSeconds();
  call.jacLowerBandwidth = p.neq;
  RADAU(&p.neq, evalRhs, &call.X, p.y, &p.tEnd, &call.H, &call.RTOL, &call.ATOL, &call.tolIsVector,
        jacobianStub, &call.jacIsAnalytic, &call.jacLowerBandwidth, &call.jacUpperBandwidth, massStub,
        &call.hasMassMatrix, &call.massLowerBandwidth, &call.massUpperBandwidth, observeStep,
        &call.callObserver, p.WORK, &p.LWORK, p.IWORK, &p.LIWORK, simulationParams(run), &call.intParams,
        &call.returnCode);
}

// Steps 15-20: Henderson potential, elapsed time, the final files, tolerance and statistics.
void reportResults(Simulation& run, const IntegratorCall& call) {
  const ModelParameters& p = run.model;
  const double henPot = hendersonPotential(p, p.y);
  std::printf("\nHenPot=%.15f;\n", henPot);
  run.elapsedSeconds = wallClockSeconds() - run.startTime;
  std::printf("\ncalculations time [s]:  %ld\n\n", static_cast<long>(run.elapsedSeconds));
  closeTimeSeries(run);
  writeSteadyStateFile(run, p.y, henPot);
  std::printf("rtol = %1.2e\n", call.RTOL);
  // IWORK(14)..IWORK(20): fcn, jac, step, accpt, rejct, dec, sol.
  const int* stats = p.IWORK + taviro::radau::slots::slotOffset(taviro::radau::slots::rhsCount);
  std::printf("fcn= %i jac= %i step= %i accpt= %i rejct= %i dec= %i sol= %i\n", stats[0], stats[1], stats[2],
              stats[3], stats[4], stats[5], stats[6]);
}

void runCase(Simulation& run, IntegratorCall& call, void (*keyPress)()) {
  // Steps 6-7: the result directory (an existing one is fine) and the time series with its header.
  createResultDir(run);
  openTimeSeries(run);
  setInitialState(run.model, run.model.y);
  buildGridAndReport(run);
  if (keyPress != nullptr)
    keyPress();
  writeGridFile(run);
  integrate(run, call);
  reportResults(run, call);
}
