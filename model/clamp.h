// The electrical condition of the membrane: open circuit, an applied current density (current clamp)
// or an applied membrane potential (voltage clamp), each a function of time.
//
// Signs: the membrane potential is V = phi(d) - phi(0) (the program's "mempot"), and the current
// density I is positive from the right bath to the left one, against x. Read with the right bath as
// the inside of a cell, these are the electrophysiologist's signs (V inside against outside, I
// outward), and a conductor has I = V/R with R > 0.
//
// The field equation balances the total current through every face, conduction plus displacement,
// against the current that the outer circuit drives (-I along x):
//
//   eps dE_r/dt + F sum_k z_k J_k(r) = -I(t),
//
// scaled dE/dt = -fieldCoef (sum_k z_k J_k - (0 - I ts/(F cs ls))). At open circuit I = 0 and the
// equation is the model's own (<model/transport_layout.h>), bit for bit: the current along x enters as
// a difference with +0.
//
// Under voltage clamp the current is an unknown of the system, held by the algebraic constraint
//
//   phi_N - phi_0 = sum_{r=1..N} (-cellWidth[r-1]/2) (E_{r-1} + E_r) = V(t),
//
// the potential of the model's trapezoidal profile. The constraint reads no current: with the field
// equations, which read it, the current is an index-2 component. It is kept exactly, never
// differentiated, so the membrane potential does not drift. Its Jacobian row couples every field
// value and the current's column every field equation: a band with one dense row and column (the
// integrator's bordered band).
#pragma once

#include <cstddef>
#include <vector>

#include <model/model_parameters.h>
#include <model/transport_layout.h>

namespace taviro::model {

// A value that follows a piecewise-linear schedule in time: points (t_i, v_i) with t_i increasing,
// linear between them, constant before the first and after the last. One point is a constant.
struct Schedule {
  std::vector<double> times;   // s
  std::vector<double> values;  // SI units of the quantity

  static Schedule constant(double value) { return Schedule{{0.0}, {value}}; }
  bool empty() const { return times.empty(); }
  double at(double t) const {
    if (times.empty())
      return 0.0;
    if (t <= times.front())
      return values.front();
    if (t >= times.back())
      return values.back();
    std::size_t i = 1;
    while (times[i] < t)
      ++i;
    const double w = (t - times[i - 1]) / (times[i] - times[i - 1]);
    return values[i - 1] + w * (values[i] - values[i - 1]);
  }
};

enum class ClampKind { openCircuit, current, voltage };

// The name of a kind as the summary writes it ("current", "voltage"; "" at open circuit).
inline const char* clampKindName(ClampKind kind) {
  switch (kind) {
    case ClampKind::current:
      return "current";
    case ClampKind::voltage:
      return "voltage";
    case ClampKind::openCircuit:
      break;
  }
  return "";
}

struct Clamp {
  ClampKind kind = ClampKind::openCircuit;
  Schedule current;  // current clamp: I(t), A/m2, positive from the right bath to the left one
  Schedule voltage;  // voltage clamp: V(t) = phi(d) - phi(0), V

  bool isOn() const { return kind != ClampKind::openCircuit; }
};

// The scaled current ts I/(F cs ls) of a current density I in A/m2, and back (same sign).
inline double scaledCurrent(const ModelParameters& p, double I) {
  return I * (p.ts / (kFaraday * p.cs * p.ls));
}
inline double physicalCurrent(const ModelParameters& p, double scaled) {
  return scaled * ((kFaraday * p.cs * p.ls) / p.ts);
}
// The scaled potential V/(es ls) of a potential in volts.
inline double scaledPotential(const ModelParameters& p, double V) {
  return V / (p.es * p.ls);
}

// The membrane potential phi_N (scaled) of the state y in the layout `at`, summed as potentialProfile
// sums it.
template <class Layout>
double membranePotentialIn(const ModelParameters& p, const double* y, const Layout& at) {
  double phi = 0.0;
  for (int r = 1; r <= p.nCells; ++r)
    phi = phi + (-0.5 * p.cellWidth[r - 1]) * (y[at.field(r - 1)] + y[at.field(r)]);
  return phi;
}

// d phi_N / d E_r: -(cellWidth[r-1] + cellWidth[r])/2, one half at the two boundary faces.
inline double potentialWeight(const ModelParameters& p, int r) {
  double w = 0.0;
  if (r >= 1)
    w += -0.5 * p.cellWidth[r - 1];
  if (r <= p.nCells - 1)
    w += -0.5 * p.cellWidth[r];
  return w;
}

// The conduction current of face r (scaled, sum_k z_k J_k) from the fluxes of faceFluxesInto.
inline double conductionCurrent(const ModelParameters& p, const double* fluxes, int r) {
  const std::size_t faces = static_cast<std::size_t>(p.nCells) + 1;
  double sum = 0.0;
  for (int k = 1; k <= p.nSpecies; ++k)
    sum += p.z[k] * fluxes[static_cast<std::size_t>(k - 1) * faces + static_cast<std::size_t>(r)];
  return sum;
}

// The right-hand side under the clamp at the scaled time t, in the layout `at`: open circuit and the
// current clamp as evaluateRhsIn with the applied current; the voltage clamp reads the current from
// y[currentIndex] (the component behind the model's neq) and writes the constraint
// phi_N - V(t) into f[currentIndex].
template <class Layout>
void evaluateClampedRhsIn(const ModelParameters& p, const Clamp& clamp, double t, const double* y, double* f,
                          const Layout& at, double* fluxes, std::size_t currentIndex) {
  switch (clamp.kind) {
    case ClampKind::openCircuit:
      evaluateRhsIn(p, y, f, at, fluxes);
      return;
    case ClampKind::current:
      evaluateRhsIn(p, y, f, at, fluxes, 0.0 - scaledCurrent(p, clamp.current.at(t * p.ts)));
      return;
    case ClampKind::voltage:
      evaluateRhsIn(p, y, f, at, fluxes, 0.0 - y[currentIndex]);
      f[currentIndex] = membranePotentialIn(p, y, at) - scaledPotential(p, clamp.voltage.at(t * p.ts));
      return;
  }
}

// The border of the voltage clamp's Jacobian in the layout `at` with the current at currentIndex:
// column[i] = df(i)/dI (-fieldCoef in every field equation) and row[j] = d(phi_N - V)/dy(j) (the
// potential weights of the fields), n = currentIndex + 1 entries each; the corner is 0.
template <class Layout>
void voltageClampBorder(const ModelParameters& p, const Layout& at, std::size_t currentIndex, double* column,
                        double* row) {
  for (std::size_t i = 0; i <= currentIndex; ++i) {
    column[i] = 0.0;
    row[i] = 0.0;
  }
  for (int r = 0; r <= p.nCells; ++r) {
    column[at.field(r)] = -p.fieldCoef;
    row[at.field(r)] = potentialWeight(p, r);
  }
}

// The current of a voltage clamp that is consistent with the state y (model layout) while V is
// constant: the one that keeps d phi_N/dt = sum_r w_r dE_r/dt at 0, the hidden constraint of the
// index-2 system, I = -sum_r w_r sum_k z_k J_k(r) / sum_r w_r (scaled; w_r the potential weights).
// fluxes: the run's face-flux scratch.
double consistentClampCurrent(const ModelParameters& p, const double* y, double* fluxes);

// The initial field of a voltage clamp: the uniform field -(V(0) - phi_N)/d added on every face, which
// puts phi_N at V(0), the schedule's first value, and keeps every cell's Gauss law (the differences of
// the field) as it was: the membrane's capacitance charged at once, as by the step of the clamp at
// t = 0 (phi_N = 0 there) or by a step of a protocol.
void setClampedInitialField(const ModelParameters& p, const Clamp& clamp, double* y);

}  // namespace taviro::model
