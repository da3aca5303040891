// The step observer: one progress line and one "Et.dat" row per call, and the current profiles of
// concentrations, field, potential and fluxes, all in physical units (written by <model/output.h>);
// the place where a stop asked from outside (a signal) ends the integration, between two steps.
#include <ctime>

#include <model/model.h>
#include <model/output.h>

namespace taviro::model {

std::int64_t wallClockSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

void observeStep(int* callNumber, double*, double* x, double* y, double*, int*, int*, double* realParams,
                 int*, int* stopRequest) {
  Simulation& run = simulationOf(realParams);
  const ModelParameters& p = run.model;
  const std::vector<double> phi = potentialProfile(p, y);
  if (p.snapshotFlag != 0)
    writeSnapshot(run, y, *x, phi);

  run.elapsedSeconds = wallClockSeconds() - run.startTime;
  const double memPot = phi[p.nCells] * p.es * p.ls;
  const double leftField = y[stateIndex(p, p.nSpecies + 1, 0)] * p.es;
  writeTimeSeriesRow(run, *x * p.ts, memPot, leftField);
  if (run.showsStepLines) {
    std::printf("TAVIRO->Step %3i: t=%1.3e, m_pot=%1.3e E(0)=%1.3e \n", *callNumber, *x * p.ts, memPot,
                leftField);
  }

  const bool stopAsked = run.stopSignal != nullptr && *run.stopSignal != 0;
  if (run.profileEvery <= 1 || (*callNumber - 1) % run.profileEvery == 0 || stopAsked) {
    writeConcentrationProfile(run, y, *x);
    writeFieldAndFluxProfile(run, y, *x, phi);
    run.profilesPending = false;
  } else {
    run.profilesPending = true;
  }
  // Every file of this step is whole now: a stop asked meanwhile ends the integration here.
  if (stopAsked)
    *stopRequest = -1;
}

void writeProfiles(Simulation& run, const double* y, double x) {
  writeConcentrationProfile(run, y, x);
  writeFieldAndFluxProfile(run, y, x, potentialProfile(run.model, y));
  run.profilesPending = false;
}

}  // namespace taviro::model
