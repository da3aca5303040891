// The face fluxes and the right-hand side of the membrane model for a state vector in any order of its
// components: the model's own layout (<model/model.h>) and the node-major order of the band modes read
// and write the very same formulas, so that a band-mode run evaluates every derivative bit for bit as
// the model's layout does, without copying the state into that layout first.
//
// A layout tells where each component lives, as an index from 0:
//   std::size_t conc(int k, int j) const   species k (1..M) on node j (0..N+1)
//   std::size_t field(int r) const         the field on face r (0..N)
//   double nodeZero(const double* y, int k) const
//                                          species k on node 0 as the fluxes read it (the bath value)
// and the spare component is index 0 in every layout.
//
// The formulas are evaluated in their long forms, term by term as written, every square formed before
// it multiplies (c1 hL^2 is c1 (hL hL)): the integrator's finite-difference Jacobian and the run's last
// digits depend on the order of the operations. What does not change along a loop is evaluated once
// with the same operations in the same order (the convective sums of a face serve every species, the
// boundary sum of node 0 every face), which gives the same values.
#pragma once

#include <cstddef>

#include <model/model_parameters.h>

// The model's own layout: species by species over the nodes, then the field over the faces.
struct ModelLayout {
  explicit ModelLayout(const ModelParameters& p)
      : nodes(static_cast<std::size_t>(p.nCells) + 2), M(p.nSpecies) {}
  std::size_t conc(int k, int j) const {
    return static_cast<std::size_t>(k - 1) * nodes + static_cast<std::size_t>(j) + 1;
  }
  std::size_t field(int r) const { return conc(M + 1, r); }
  double nodeZero(const double* y, int k) const { return y[conc(k, 0)]; }
  std::size_t nodes;
  int M;
};

namespace transport_detail {

// The convective part of an interior face r (0 < r < N) that every species' flux shares: the velocity
// v = A + ((B E + (G + convConst)) + A) with 2A + B E -(cs/convConc) times the Nernst-Planck current of
// all species and G + convConst = (cs/convConc) sum_i (coefB_i cLeft_i - coefA_i c_i on node 0).
// `boundarySum` is G.
template <class Layout>
inline double convectiveVelocity(const ModelParameters& p, const double* y, const Layout& at, int r,
                                 double boundarySum) {
  const double hL = p.cellWidth[r - 1];
  const double hR = p.cellWidth[r];
  const double W = hL + hR;
  const double E = y[at.field(r)];
  double A = 0.0;
  double B = 0.0;
  for (int i = 1; i <= p.nSpecies; ++i) {
    const double c0i = y[at.conc(i, r)];
    const double c1i = y[at.conc(i, r + 1)];
    A += p.convDiffCoef[i] * (c1i * (hL * hL) - c0i * (hR * hR) + (hR * c0i + hL * c1i) * (hR - hL)) /
         (hR * hL * W);
    B += -p.convMigCoef[i] * (hR * c0i + hL * c1i) / W;
  }
  return A + ((B * E + (boundarySum + p.convConst)) + A);
}

// G = sum_i -convBoundCoef_i c_i(node 0), summed in species order.
template <class Layout>
inline double convectiveBoundarySum(const ModelParameters& p, const double* y, const Layout& at) {
  double G = 0.0;
  for (int i = 1; i <= p.nSpecies; ++i)
    G += -p.convBoundCoef[i] * at.nodeZero(y, i);
  return G;
}

// Flux of species k across an interior face r (0 < r < N) between the centres of cells r and r + 1;
// `velocity` is the face's convectiveVelocity (read only with convection on).
template <class Layout>
inline double interiorFlux(const ModelParameters& p, const double* y, const Layout& at, int k, int r,
                           double velocity) {
  const double hL = p.cellWidth[r - 1];  // cell left of the face
  const double hR = p.cellWidth[r];      // cell right of the face
  const double W = hL + hR;
  const double c0 = y[at.conc(k, r)];      // node r
  const double c1 = y[at.conc(k, r + 1)];  // node r + 1
  const double S = hL * c1 + hR * c0;
  const double cf = S / W;  // linear interpolation between the two cell centres
  const double E = y[at.field(r)];

  // The diffusive term equals -2 diffCoef (c1 - c0)/W, the difference quotient over the distance W/2
  // between the two nodes.
  double J = ((c1 * (hL * hL) - c0 * (hR * hR) + S * (hR - hL)) * (-2.0 * p.diffCoef[k])) / (hR * hL * W) +
             p.migCoef[k] * cf * E;
  if (p.convectionFlag != 0)
    J = J + cf * velocity;
  return J;
}

// Flux across the left boundary face: -diffCoef times the slope at x = 0 of the parabola through the
// boundary node (distance 0), node 1 (h0/2) and node 2 (h0 + h1/2), plus migration with the bath value.
template <class Layout>
inline double leftBoundaryFlux(const ModelParameters& p, const double* y, const Layout& at, int k) {
  const double h0 = p.cellWidth[0];
  const double h1 = p.cellWidth[1];
  const double cB = p.cLeft[k];  // equals the value held on node 0
  const double c1 = y[at.conc(k, 1)];
  const double c2 = y[at.conc(k, 2)];
  const double E0 = y[at.field(0)];
  return ((-(3.0 * h0 + h1) * (h0 + h1) * cB - h0 * h0 * c2 + (2.0 * h0 + h1) * (2.0 * h0 + h1) * c1) *
          (-2.0 * p.diffCoef[k])) /
             (h0 * (h0 + h1) * (2.0 * h0 + h1)) +
         cB * p.migCoef[k] * E0;
}

// Flux across the right boundary face, the mirror image of the left one.
template <class Layout>
inline double rightBoundaryFlux(const ModelParameters& p, const double* y, const Layout& at, int k) {
  const int N = p.nCells;
  const double a = p.cellWidth[N - 1];
  const double b = p.cellWidth[N - 2];
  const double cB = p.cRight[k];
  const double cN = y[at.conc(k, N)];
  const double cN1 = y[at.conc(k, N - 1)];
  const double EN = y[at.field(N)];
  return (-2.0 * p.diffCoef[k]) *
             ((3.0 * a + b) * (a + b) * cB + a * a * cN1 - (2.0 * a + b) * (2.0 * a + b) * cN) /
             (a * (a + b) * (2.0 * a + b)) +
         cB * p.migCoef[k] * EN;
}

}  // namespace transport_detail

// Flux of species k across face r (0..N) of the state y in the layout `at`.
template <class Layout>
double faceFluxIn(const ModelParameters& p, const double* y, const Layout& at, int k, int r) {
  using namespace transport_detail;
  if (r == 0)
    return leftBoundaryFlux(p, y, at, k);
  if (r == p.nCells)
    return rightBoundaryFlux(p, y, at, k);
  const double velocity =
      p.convectionFlag != 0 ? convectiveVelocity(p, y, at, r, convectiveBoundarySum(p, y, at)) : 0.0;
  return interiorFlux(p, y, at, k, r, velocity);
}

// The right-hand side f of the state y, both in the layout `at`: every component of f is written. Face
// by face, each flux once: it enters the balance of the cells on both sides of its face and the current
// of its face. The scratch of the record holds the fluxes of the face before.
template <class Layout>
void evaluateRhsIn(const ModelParameters& p, const double* y, double* f, const Layout& at) {
  using namespace transport_detail;
  const int N = p.nCells;
  const int M = p.nSpecies;
  f[0] = 0.0;
  const bool convection = p.convectionFlag != 0;
  const double boundarySum = convection ? convectiveBoundarySum(p, y, at) : 0.0;
  double* before = p.faceFluxes;       // J_k of face r - 1 at [k - 1]
  double* current = p.faceFluxes + M;  // J_k of face r
  for (int r = 0; r <= N; ++r) {
    if (r == 0) {
      for (int k = 1; k <= M; ++k)
        current[k - 1] = leftBoundaryFlux(p, y, at, k);
    } else if (r == N) {
      for (int k = 1; k <= M; ++k)
        current[k - 1] = rightBoundaryFlux(p, y, at, k);
    } else {
      const double velocity = convection ? convectiveVelocity(p, y, at, r, boundarySum) : 0.0;
      for (int k = 1; k <= M; ++k)
        current[k - 1] = interiorFlux(p, y, at, k, r, velocity);
    }
    // Field: the cell is on open circuit, so the total current (conduction plus displacement) is zero
    // and eps dE/dt = -F sum_k z_k J_k on every face.
    double charge = 0.0;
    for (int k = 1; k <= M; ++k)
      charge += p.z[k] * current[k - 1];
    f[at.field(r)] = -p.fieldCoef * charge;
    // Concentrations: the balance of the fluxes across the right face (r) and the left face (r - 1) of
    // cell r.
    if (r >= 1) {
      for (int k = 1; k <= M; ++k)
        f[at.conc(k, r)] = -(current[k - 1] - before[k - 1]) / p.cellWidth[r - 1];
    }
    double* const swap = before;
    before = current;
    current = swap;
  }
  // The boundary nodes keep their bath values.
  for (int k = 1; k <= M; ++k) {
    f[at.conc(k, 0)] = 0.0;
    f[at.conc(k, N + 1)] = 0.0;
  }
}
