// The small-signal impedance of the membrane around a state (the state a run ends with, normally its
// steady state), under voltage perturbation: --impedance FMIN:FMAX:COUNT.
//
// The system is the voltage clamp's (<model/clamp.h>): M y' = f(y, V) with the current I as the last
// component, held by the constraint phi_N = V. A perturbation V + dV e^{i w t} answers with
// y + dy e^{i w t}, (i w M - J) dy = (df/dV) dV, and the impedance is Z = dV/dI. One complex solve of
// the bordered band (the node-major band of the analytic Jacobian, the current's column and the
// constraint's row as its border; <stage/stage.h>) per frequency, whatever the run's Jacobian mode:
// the cost is linear in N. Signs as the clamp's: a conductor has Z = R > 0.
#pragma once

#include <string>
#include <vector>

#include <model/simulation.h>

namespace taviro::driver {

// The frequencies of --impedance: COUNT values from FMIN to FMAX, evenly spaced in log f.
struct ImpedanceRange {
  double fMin = 0.0;  // Hz, > 0
  double fMax = 0.0;  // Hz, >= fMin
  int count = 0;      // >= 1; with 1 only fMin (and fMax must equal it)
};

// Reads "FMIN:FMAX:COUNT". Throws DriverError (ExitCode::unusable) "--impedance <text>: <why>".
ImpedanceRange parseImpedanceRange(const std::string& text);
std::vector<double> impedanceFrequencies(const ImpedanceRange& range);

struct ImpedancePoint {
  double f;   // Hz
  double re;  // Ohm m2
  double im;  // Ohm m2
};

// Z(f) of the membrane at the state y (model layout) of the run's record. Throws std::bad_alloc when
// the band does not fit in memory; a singular matrix gives NaN for that frequency.
std::vector<ImpedancePoint> membraneImpedance(const model::ModelParameters& p, const double* y,
                                              const std::vector<double>& frequencies);

// "impedance.csv" in the result directory: "f [Hz],ReZ [Ohm m2],ImZ [Ohm m2],absZ [Ohm m2],phase [rad]",
// a row per frequency.
void writeImpedanceFile(model::Simulation& run, const std::vector<ImpedancePoint>& points);

}  // namespace taviro::driver
