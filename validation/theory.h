// Closed-form and semi-analytic membrane potentials that TAVIRO's steady states are checked against.
//
// Every potential here is the potential of the right bath against the left one, φ(d) − φ(0), in
// volts: the sign convention of the program's "mempot" column, its "pot=" line and its Henderson
// value. Concentrations in mol/m³, diffusion coefficients in m²/s, temperature in K. The constants are
// the program's own (F = 96485, R = 8.314), so that a comparison shows the model's error and not a
// difference of constants.
//
//   saltCellPotential   one 1:1 salt, thick membrane: −(RT/F)·(D₊ − D₋)/(D₊ + D₋)·ln(c_R/c_L)
//   hendersonPotential  Henderson's formula (linear mixing of the two baths), any charges
//   planckPotential     Planck's liquid-junction potential for monovalent ions: the steady state of
//                       an electroneutral junction with no current, the thick-membrane limit
//   goldmanPotential    the constant-field (Goldman–Hodgkin–Katz) potential for monovalent ions: the
//                       limit of a membrane much thinner than the Debye length
//   tmsPotential        Teorell–Meyer–Sievers: a 1:1 salt across a membrane of fixed anionic sites
//   debyeLength         sqrt(ε·R·T/(F²·Σ z²·c))
//
// Header only, no state; nothing here knows about the program's files.
#pragma once

#include <cmath>
#include <limits>
#include <vector>

namespace taviro::validation {

constexpr double kFaraday = 96485.0;
constexpr double kGasConstant = 8.314;

// One ionic species of a cell: diffusion coefficient, charge number, bath concentrations.
struct Ion {
  double D;
  double z;
  double cLeft;
  double cRight;
};

inline double thermalVoltage(double temperature) {
  return kGasConstant * temperature / kFaraday;
}

inline double debyeLength(double sumZ2c, double temperature, double permittivity) {
  return std::sqrt(kGasConstant * temperature * permittivity / (kFaraday * kFaraday * sumZ2c));
}

inline double saltCellPotential(double Dplus, double Dminus, double cLeft, double cRight,
                                double temperature) {
  return -thermalVoltage(temperature) * (Dplus - Dminus) / (Dplus + Dminus) * std::log(cRight / cLeft);
}

// Henderson: with A = Σ z·D·Δc, B = Σ z²·D·Δc (Δc = c_R − c_L), P = Σ z²·D·c_R, Q = Σ z²·D·c_L,
// the potential is −(RT/F)·(A/B)·ln(P/Q).
inline double hendersonPotential(const std::vector<Ion>& ions, double temperature) {
  double A = 0.0, B = 0.0, P = 0.0, Q = 0.0;
  for (const Ion& ion : ions) {
    const double dc = ion.cRight - ion.cLeft;
    A += ion.z * ion.D * dc;
    B += ion.z * ion.z * ion.D * dc;
    P += ion.z * ion.z * ion.D * ion.cRight;
    Q += ion.z * ion.z * ion.D * ion.cLeft;
  }
  return -thermalVoltage(temperature) * (A / B) * std::log(P / Q);
}

// The Bernoulli function B(x) = x/(eˣ − 1), B(0) = 1, positive everywhere.
inline double bernoulli(double x) {
  return x == 0.0 ? 1.0 : x / std::expm1(x);
}

// Planck's junction in its dimensionless potential u = F·(φ_R − φ_L)/(R·T). With U = Σ D·c over the
// cations and V = Σ D·c over the anions of each bath, c the total cation (= anion) concentration and
// L = ln(c_R/c_L), the steady electroneutral junction without current has a linear total
// concentration, a potential u·ln(c/c_L)/L, and u is the root of
//
//   planckResidual(u) = B(u + L)·(U_R·eᵘ − U_L) − e⁻ᵘ·B(L − u)·(V_R − eᵘ·V_L) = 0.
//
// (This is Planck's transcendental equation (ξU_R − U_L)/(V_R − ξV_L) =
// [(L − ln ξ)/(L + ln ξ)]·(ξc_R − c_L)/(c_R − ξc_L) with ξ = eᵘ, multiplied out so that it keeps no
// spurious roots at ξ = (c_R/c_L)^±1 and stays regular at c_R = c_L, where it gives the
// Lewis–Sargent value eᵘ = (U_L + V_R)/(U_R + V_L).) The residual runs from −∞ to +∞ in u.
struct PlanckBaths {
  double UL = 0.0, UR = 0.0, VL = 0.0, VR = 0.0, cL = 0.0, cR = 0.0;
};

inline double planckResidual(const PlanckBaths& b, double u) {
  const double L = std::log(b.cR / b.cL);
  return bernoulli(u + L) * (b.UR * std::exp(u) - b.UL) -
         std::exp(-u) * bernoulli(L - u) * (b.VR - std::exp(u) * b.VL);
}

// The baths of monovalent ions as Planck's sums; false when an ion is not monovalent, a bath is
// empty or a bath is not electroneutral (to 1e-9 of its concentration).
inline bool planckBaths(const std::vector<Ion>& ions, PlanckBaths& b) {
  double anionsL = 0.0, anionsR = 0.0;
  for (const Ion& ion : ions) {
    if (ion.z == 1.0) {
      b.UL += ion.D * ion.cLeft;
      b.UR += ion.D * ion.cRight;
      b.cL += ion.cLeft;
      b.cR += ion.cRight;
    } else if (ion.z == -1.0) {
      b.VL += ion.D * ion.cLeft;
      b.VR += ion.D * ion.cRight;
      anionsL += ion.cLeft;
      anionsR += ion.cRight;
    } else {
      return false;
    }
  }
  return b.cL > 0.0 && b.cR > 0.0 && std::abs(anionsL - b.cL) <= 1e-9 * b.cL &&
         std::abs(anionsR - b.cR) <= 1e-9 * b.cR;
}

// Planck's potential in volts, or NaN when the cell is not one Planck's equation covers or the root is
// not unique in |u| ≤ 60 (potentials up to 1.5 V).
inline double planckPotential(const std::vector<Ion>& ions, double temperature) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PlanckBaths b;
  if (!planckBaths(ions, b))
    return nan;
  constexpr double kLimit = 60.0;
  constexpr int kScanPoints = 2400;
  double low = 0.0, high = 0.0;
  int signChanges = 0;
  double previousU = -kLimit;
  double previous = planckResidual(b, previousU);
  for (int step = 1; step <= kScanPoints; ++step) {
    const double u = -kLimit + 2.0 * kLimit * step / kScanPoints;
    const double value = planckResidual(b, u);
    if (value == 0.0) {  // a root on the scan itself (equal mobilities: u = 0)
      ++signChanges;
      low = high = u;
    } else if (previous != 0.0 && (value > 0.0) != (previous > 0.0)) {
      ++signChanges;
      low = previousU;
      high = u;
    }
    previousU = u;
    previous = value;
  }
  if (signChanges != 1)
    return nan;
  // Bisection to the last bit: the residual's sign is reliable well below the accuracy we need.
  for (int iteration = 0; iteration < 200 && high - low > 1e-15 * (1.0 + std::abs(low)); ++iteration) {
    const double mid = 0.5 * (low + high);
    if ((planckResidual(b, mid) > 0.0) == (planckResidual(b, high) > 0.0))
      high = mid;
    else
      low = mid;
  }
  return thermalVoltage(temperature) * 0.5 * (low + high);
}

// Goldman–Hodgkin–Katz: a uniform field across the membrane and no current give
// e^u = (Σ_cations D·c_L + Σ_anions D·c_R)/(Σ_cations D·c_R + Σ_anions D·c_L). NaN for ions that
// are not monovalent.
inline double goldmanPotential(const std::vector<Ion>& ions, double temperature) {
  double numerator = 0.0, denominator = 0.0;
  for (const Ion& ion : ions) {
    if (ion.z == 1.0) {
      numerator += ion.D * ion.cLeft;
      denominator += ion.D * ion.cRight;
    } else if (ion.z == -1.0) {
      numerator += ion.D * ion.cRight;
      denominator += ion.D * ion.cLeft;
    } else {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }
  return thermalVoltage(temperature) * std::log(numerator / denominator);
}

// Teorell–Meyer–Sievers: a 1:1 salt (cation D₊, anion D₋, baths c_L, c_R) across a membrane holding X of
// immobile anionic sites (mol/m³). Donnan equilibrium at each face gives the membrane's cation c̄₊ =
// X/2 + sqrt(X²/4 + c²) and anion c̄₋ = c̄₊ − X; inside, an electroneutral membrane without current has
// the diffusion potential (RT/F)·(D₋ − D₊)/(D₊ + D₋)·ln[(D₊c̄₊ + D₋c̄₋)_R/(D₊c̄₊ + D₋c̄₋)_L]; the two
// Donnan steps are −(RT/F)·ln(c̄₊/c) on the left and +(RT/F)·ln(c̄₊/c) on the right.
inline double tmsPotential(double Dplus, double Dminus, double cLeft, double cRight, double sites,
                           double temperature) {
  const auto cation = [sites](double c) { return sites / 2 + std::sqrt(sites * sites / 4 + c * c); };
  const double pL = cation(cLeft), pR = cation(cRight);
  const double mL = pL - sites, mR = pR - sites;
  const double vt = thermalVoltage(temperature);
  const double diffusion = vt * (Dminus - Dplus) / (Dplus + Dminus) *
                           std::log((Dplus * pR + Dminus * mR) / (Dplus * pL + Dminus * mL));
  return -vt * std::log(pL / cLeft) + diffusion + vt * std::log(pR / cRight);
}

}  // namespace taviro::validation
