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
//   AffineSpan affine() const              where the indices are affine (below)
// and the spare component is index 0 in every layout.
//
// The formulas are evaluated in their long forms, term by term as written, every square formed before
// it multiplies (c1 hL^2 is c1 (hL hL)): the integrator's finite-difference Jacobian and the run's last
// digits depend on the order of the operations. What does not change along a loop is evaluated once
// with the same operations in the same order (the convective sums of a face serve every species, the
// boundary sum of node 0 every face), which gives the same values.
#pragma once

#include <algorithm>
#include <cstddef>

#include <model/model_parameters.h>

namespace taviro::model {

// The nodes and faces over which a layout's indices step evenly: conc(k, j) = concBase[k] + j stride
// for firstNode <= j <= lastNode, and field(r) = fieldBase + r stride for firstFace <= r <= lastFace.
// Over them the right-hand side runs in plain loops the compiler can vectorise.
struct AffineSpan {
  int firstNode = 0;
  int lastNode = -1;
  int firstFace = 0;
  int lastFace = -1;
  std::size_t stride = 1;
  std::size_t fieldBase = 0;
  // concBase(k) = conc(k, j) - j stride for any node j of the span.
  std::size_t speciesStep = 1;  // concBase(k + 1) - concBase(k)
  std::size_t firstSpeciesBase = 0;
  std::size_t concBase(int k) const {
    return firstSpeciesBase + static_cast<std::size_t>(k - 1) * speciesStep;
  }
};

// The model's own layout: species by species over the nodes, then the field over the faces.
struct ModelLayout {
  explicit ModelLayout(const ModelParameters& p)
      : nodes(static_cast<std::size_t>(p.nCells) + 2), M(p.nSpecies) {}
  std::size_t conc(int k, int j) const {
    return static_cast<std::size_t>(k - 1) * nodes + static_cast<std::size_t>(j) + 1;
  }
  std::size_t field(int r) const { return conc(M + 1, r); }
  double nodeZero(const double* y, int k) const { return y[conc(k, 0)]; }
  AffineSpan affine() const {
    const int last = static_cast<int>(nodes) - 1;  // node N + 1
    return {0, last, 0, last - 1, 1, field(0), nodes, conc(1, 0)};
  }
  std::size_t nodes;
  int M;
};

namespace internal {

// The sums over the species of an interior face r (0 < r < N) behind its convective velocity: 2A + B E
// is -(cs/convConc) times the Nernst-Planck current of all species, summed in species order.
struct ConvectiveSums {
  double A;
  double B;
};
template <class Layout>
inline ConvectiveSums convectiveSums(const ModelParameters& p, const double* y, const Layout& at, int r) {
  const double hL = p.cellWidth[r - 1];
  const double hR = p.cellWidth[r];
  const double W = hL + hR;
  double A = 0.0;
  double B = 0.0;
  for (int i = 1; i <= p.nSpecies; ++i) {
    const double c0i = y[at.conc(i, r)];
    const double c1i = y[at.conc(i, r + 1)];
    A += p.convDiffCoef[i] * (c1i * (hL * hL) - c0i * (hR * hR) + (hR * c0i + hL * c1i) * (hR - hL)) /
         (hR * hL * W);
    B += -p.convMigCoef[i] * (hR * c0i + hL * c1i) / W;
  }
  return {A, B};
}

// The velocity v = A + ((B E + (G + convConst)) + A) of the sums of a face with its field E and the
// boundary sum G, G + convConst = (cs/convConc) sum_i (coefB_i cLeft_i - coefA_i c_i on node 0).
inline double convectiveVelocityOf(ConvectiveSums sums, double E, double boundarySum, double convConst) {
  return sums.A + ((sums.B * E + (boundarySum + convConst)) + sums.A);
}

// The convective velocity of an interior face r (0 < r < N) that every species' flux shares;
// `boundarySum` is G.
template <class Layout>
inline double convectiveVelocity(const ModelParameters& p, const double* y, const Layout& at, int r,
                                 double boundarySum) {
  return convectiveVelocityOf(convectiveSums(p, y, at, r), y[at.field(r)], boundarySum, p.convConst);
}

// G = sum_i -convBoundCoef_i c_i(node 0), summed in species order.
template <class Layout>
inline double convectiveBoundarySum(const ModelParameters& p, const double* y, const Layout& at) {
  double G = 0.0;
  for (int i = 1; i <= p.nSpecies; ++i)
    G += -p.convBoundCoef[i] * at.nodeZero(y, i);
  return G;
}

// Diffusion and migration across an interior face between nodes of values c0 (left) and c1 (right), in
// cells of widths hL and hR, with the face's field E. cf = (hL c1 + hR c0)/W is the linear interpolation
// between the two cell centres; the diffusive term equals -2 diffCoef (c1 - c0)/W, the difference
// quotient over the distance W/2 between the two nodes.
inline double diffusionMigrationFlux(double hL, double hR, double c0, double c1, double E, double diffCoef,
                                     double migCoef) {
  const double W = hL + hR;
  const double S = hL * c1 + hR * c0;
  const double cf = S / W;
  return ((c1 * (hL * hL) - c0 * (hR * hR) + S * (hR - hL)) * (-2.0 * diffCoef)) / (hR * hL * W) +
         migCoef * cf * E;
}

// Flux of species k across an interior face r (0 < r < N) between the centres of cells r and r + 1;
// `velocity` is the face's convectiveVelocity (read only with convection on).
template <class Layout>
inline double interiorFlux(const ModelParameters& p, const double* y, const Layout& at, int k, int r,
                           double velocity) {
  const double hL = p.cellWidth[r - 1];    // cell left of the face
  const double hR = p.cellWidth[r];        // cell right of the face
  const double c0 = y[at.conc(k, r)];      // node r
  const double c1 = y[at.conc(k, r + 1)];  // node r + 1
  double J = diffusionMigrationFlux(hL, hR, c0, c1, y[at.field(r)], p.diffCoef[k], p.migCoef[k]);
  if (p.convectionFlag != 0)
    J = J + ((hL * c1 + hR * c0) / (hL + hR)) * velocity;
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

}  // namespace internal

// Flux of species k across face r (0..N) of the state y in the layout `at`.
template <class Layout>
double faceFluxIn(const ModelParameters& p, const double* y, const Layout& at, int k, int r) {
  if (r == 0)
    return internal::leftBoundaryFlux(p, y, at, k);
  if (r == p.nCells)
    return internal::rightBoundaryFlux(p, y, at, k);
  const double velocity = p.convectionFlag != 0 ? internal::convectiveVelocity(
                                                      p, y, at, r, internal::convectiveBoundarySum(p, y, at))
                                                : 0.0;
  return internal::interiorFlux(p, y, at, k, r, velocity);
}

namespace internal {

// The right-hand side with convection, face by face: the velocity of a face serves all its fluxes. Each
// flux once: it enters the balance of the cells on both sides of its face and the current of its face.
// The run's flux scratch J (2 M doubles at least) holds the fluxes of the face before and of the face.
template <class Layout>
void evaluateRhsFaceByFace(const ModelParameters& p, const double* y, double* f, const Layout& at, double* J,
                           double appliedCurrent) {
  const int N = p.nCells;
  const int M = p.nSpecies;
  f[0] = 0.0;
  const bool convection = p.convectionFlag != 0;
  const double boundarySum = convection ? convectiveBoundarySum(p, y, at) : 0.0;
  double* before = J;       // J_k of face r - 1 at [k - 1]
  double* current = J + M;  // J_k of face r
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
    // Field: the total current (conduction plus displacement) is the applied one, so
    // eps dE/dt = -F sum_k z_k J_k + I on every face (I = 0 at open circuit, <model/clamp.h>).
    double charge = 0.0;
    for (int k = 1; k <= M; ++k)
      charge += p.z[k] * current[k - 1];
    f[at.field(r)] = -p.fieldCoef * (charge - appliedCurrent);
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

// The fluxes of species k across the faces 0..N without convection, J[r] for face r: the faces whose
// nodes and field lie in the span where the layout's indices step evenly in a plain loop the compiler
// can vectorise.
template <class Layout>
void speciesFluxes(const ModelParameters& p, const double* y, const Layout& at, int k, double* J) {
  const int N = p.nCells;
  const double* const w = p.cellWidth;
  const AffineSpan span = at.affine();
  const std::size_t s = span.stride;
  const int faceFrom = std::max({1, span.firstFace, span.firstNode});
  const int faceTo = std::min({N - 1, span.lastFace, span.lastNode - 1});
  const double* const c = y + span.concBase(k);
  const double* const e = y + span.fieldBase;
  const double diffCoef = p.diffCoef[k];
  const double migCoef = p.migCoef[k];
  J[0] = leftBoundaryFlux(p, y, at, k);
  for (int r = 1; r < faceFrom; ++r)
    J[r] = interiorFlux(p, y, at, k, r, 0.0);
  for (int r = faceFrom; r <= faceTo; ++r) {
    const std::size_t node = static_cast<std::size_t>(r) * s;
    J[r] = diffusionMigrationFlux(w[r - 1], w[r], c[node], c[node + s], e[node], diffCoef, migCoef);
  }
  for (int r = std::max(faceFrom, faceTo + 1); r <= N - 1; ++r)
    J[r] = interiorFlux(p, y, at, k, r, 0.0);
  J[N] = rightBoundaryFlux(p, y, at, k);
}

}  // namespace internal

// The fluxes of every species across every face of the state y in the layout `at`, J_k of face r at
// J[(k - 1)(N + 1) + r]: the values faceFluxIn gives one by one.
template <class Layout>
void faceFluxesIn(const ModelParameters& p, const double* y, const Layout& at, double* J) {
  const int N = p.nCells;
  const std::size_t faces = static_cast<std::size_t>(N) + 1;
  if (p.convectionFlag == 0) {
    for (int k = 1; k <= p.nSpecies; ++k)
      internal::speciesFluxes(p, y, at, k, J + static_cast<std::size_t>(k - 1) * faces);
    return;
  }
  const double boundarySum = internal::convectiveBoundarySum(p, y, at);
  for (int r = 0; r <= N; ++r) {
    const double velocity = r > 0 && r < N ? internal::convectiveVelocity(p, y, at, r, boundarySum) : 0.0;
    for (int k = 1; k <= p.nSpecies; ++k) {
      double& flux = J[static_cast<std::size_t>(k - 1) * faces + static_cast<std::size_t>(r)];
      if (r == 0)
        flux = internal::leftBoundaryFlux(p, y, at, k);
      else if (r == N)
        flux = internal::rightBoundaryFlux(p, y, at, k);
      else
        flux = internal::interiorFlux(p, y, at, k, r, velocity);
    }
  }
}

// The right-hand side f of the state y, both in the layout `at`: every component of f is written. Each
// flux once: it enters the balance of the cells on both sides of its face and the current of its face.
// Without convection species by species: the fluxes of a species over all faces into the run's flux
// scratch `fluxes` (M (N + 1) doubles, J_k of face r at [(k - 1)(N + 1) + r]), then the balances of its
// cells and its share of the faces' currents; the currents sum the species in order, from 0, as the
// face-by-face evaluation does. appliedCurrent is the scaled current density that the outer circuit
// drives through the membrane (<model/clamp.h>); 0 at open circuit leaves every bit as without it.
template <class Layout>
void evaluateRhsIn(const ModelParameters& p, const double* y, double* f, const Layout& at, double* fluxes,
                   double appliedCurrent = 0.0) {
  if (p.convectionFlag != 0) {
    internal::evaluateRhsFaceByFace(p, y, f, at, fluxes, appliedCurrent);
    return;
  }
  const int N = p.nCells;
  const int M = p.nSpecies;
  const double* const w = p.cellWidth;
  const AffineSpan span = at.affine();
  const std::size_t s = span.stride;
  // Cells whose node is in the span.
  const int cellFrom = std::max(1, span.firstNode);
  const int cellTo = std::min(N, span.lastNode);
  f[0] = 0.0;
  for (int k = 1; k <= M; ++k) {
    double* const J = fluxes + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(N + 1);
    internal::speciesFluxes(p, y, at, k, J);

    // Concentrations: the balance of the fluxes across the right face (r) and the left face (r - 1) of
    // cell r.
    double* const fc = f + span.concBase(k);
    for (int r = 1; r < cellFrom; ++r)
      f[at.conc(k, r)] = -(J[r] - J[r - 1]) / w[r - 1];
    for (int r = cellFrom; r <= cellTo; ++r)
      fc[static_cast<std::size_t>(r) * s] = -(J[r] - J[r - 1]) / w[r - 1];
    for (int r = std::max(cellFrom, cellTo + 1); r <= N; ++r)
      f[at.conc(k, r)] = -(J[r] - J[r - 1]) / w[r - 1];

    // Field: the total current (conduction plus displacement) is the applied one, so
    // eps dE/dt = -F sum_k z_k J_k + I on every face; the sum gathers in f.
    const double z = p.z[k];
    const bool first = k == 1;
    const bool last = k == M;
    const double fieldCoef = p.fieldCoef;
    const auto charge = [&](double& slot, double flux) {
      const double sum = (first ? 0.0 : slot) + z * flux;
      slot = last ? -fieldCoef * (sum - appliedCurrent) : sum;
    };
    double* const fe = f + span.fieldBase;
    for (int r = 0; r < std::max(0, span.firstFace); ++r)
      charge(f[at.field(r)], J[r]);
    for (int r = std::max(0, span.firstFace); r <= std::min(N, span.lastFace); ++r)
      charge(fe[static_cast<std::size_t>(r) * s], J[r]);
    for (int r = std::max(std::max(0, span.firstFace), std::min(N, span.lastFace) + 1); r <= N; ++r)
      charge(f[at.field(r)], J[r]);
  }
  // The boundary nodes keep their bath values.
  for (int k = 1; k <= M; ++k) {
    f[at.conc(k, 0)] = 0.0;
    f[at.conc(k, N + 1)] = 0.0;
  }
}

}  // namespace taviro::model
