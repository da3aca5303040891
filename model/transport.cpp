// Finite-volume Nernst-Planck fluxes and the right-hand side of the membrane model.
//
// In physical terms the model is dc_k/dt = -dJ_k/dx with J_k = -D_k dc_k/dx + D_k z_k F/(RT) c_k E
// (plus an optional convective term), and dE/dt = -(F/eps) sum_k z_k J_k. The field equation carries
// the discrete Poisson equation of the initial state forward in time: for every cell j the quantity
// (E_j - E_{j-1})/cellWidth[j-1] - fieldCoef sum_k z_k c_{k,j} keeps its initial value.
//
// The formulas below are evaluated in their long forms, term by term as written, every square formed
// before it multiplies (c1 hL^2 is c1 (hL hL)): the integrator's finite-difference Jacobian and the
// run's last digits depend on the order of the operations.
#include <model/model.h>

#include <cmath>
#include <vector>

namespace {

// Flux across an interior face r (0 < r < N) between the centres of cells r and r + 1.
double interiorFlux(const ModelParameters& p, const double* y, int s, int k, int r) {
  const double hL = p.cellWidth[r - 1];  // cell left of the face
  const double hR = p.cellWidth[r];      // cell right of the face
  const double W = hL + hR;
  const double c0 = y[s];      // node r
  const double c1 = y[s + 1];  // node r + 1
  const double S = hL * c1 + hR * c0;
  const double cf = S / W;  // linear interpolation between the two cell centres
  const double E = y[stateIndex(p, p.nSpecies + 1, r)];

  // The diffusive term equals -2 diffCoef (c1 - c0)/W, the difference quotient over the distance W/2
  // between the two nodes.
  double J = ((c1 * (hL * hL) - c0 * (hR * hR) + S * (hR - hL)) * (-2.0 * p.diffCoef[k])) / (hR * hL * W) +
             p.migCoef[k] * cf * E;

  if (p.convectionFlag != 0) {
    // Convective velocity of the face: 2A + B E is -(cs/convConc) times the Nernst-Planck current of
    // all species, G + convConst = (cs/convConc) sum_i (coefB_i cLeft_i - coefA_i c_i on node 0).
    double A = 0.0;
    double B = 0.0;
    double G = 0.0;
    for (int i = 1; i <= p.nSpecies; ++i) {
      const double c0i = y[stateIndex(p, i, r)];
      const double c1i = y[stateIndex(p, i, r + 1)];
      A += p.convDiffCoef[i] * (c1i * (hL * hL) - c0i * (hR * hR) + (hR * c0i + hL * c1i) * (hR - hL)) /
           (hR * hL * W);
      B += -p.convMigCoef[i] * (hR * c0i + hL * c1i) / W;
      G += -p.convBoundCoef[i] * y[stateIndex(p, i, 0)];
    }
    const double v = A + ((B * E + (G + p.convConst)) + A);
    J = J + cf * v;
  }
  return J;
}

// Flux across the left boundary face: -diffCoef times the slope at x = 0 of the parabola through the
// boundary node (distance 0), node 1 (h0/2) and node 2 (h0 + h1/2), plus migration with the bath value.
double leftBoundaryFlux(const ModelParameters& p, const double* y, int k) {
  const double h0 = p.cellWidth[0];
  const double h1 = p.cellWidth[1];
  const double cB = p.cLeft[k];  // equals the value held on node 0
  const double c1 = y[stateIndex(p, k, 1)];
  const double c2 = y[stateIndex(p, k, 2)];
  const double E0 = y[stateIndex(p, p.nSpecies + 1, 0)];
  return ((-(3.0 * h0 + h1) * (h0 + h1) * cB - h0 * h0 * c2 + (2.0 * h0 + h1) * (2.0 * h0 + h1) * c1) *
          (-2.0 * p.diffCoef[k])) /
             (h0 * (h0 + h1) * (2.0 * h0 + h1)) +
         cB * p.migCoef[k] * E0;
}

// Flux across the right boundary face, the mirror image of the left one.
double rightBoundaryFlux(const ModelParameters& p, const double* y, int k) {
  const int N = p.nCells;
  const double a = p.cellWidth[N - 1];
  const double b = p.cellWidth[N - 2];
  const double cB = p.cRight[k];
  const double cN = y[stateIndex(p, k, N)];
  const double cN1 = y[stateIndex(p, k, N - 1)];
  const double EN = y[stateIndex(p, p.nSpecies + 1, N)];
  return (-2.0 * p.diffCoef[k]) *
             ((3.0 * a + b) * (a + b) * cB + a * a * cN1 - (2.0 * a + b) * (2.0 * a + b) * cN) /
             (a * (a + b) * (2.0 * a + b)) +
         cB * p.migCoef[k] * EN;
}

}  // namespace

double faceFlux(const ModelParameters& p, const double* y, int s) {
  const int k = speciesOf(p, s);
  const int r = nodeOf(p, s);
  if (r == 0)
    return leftBoundaryFlux(p, y, k);
  if (r == p.nCells)
    return rightBoundaryFlux(p, y, k);
  return interiorFlux(p, y, s, k, r);
}

std::vector<double> potentialProfile(const ModelParameters& p, const double* y) {
  const int N = p.nCells;
  const int field = p.nSpecies + 1;
  std::vector<double> phi(static_cast<std::size_t>(N) + 1);
  phi[0] = 0.0;
  for (int r = 1; r <= N; ++r) {
    phi[r] = phi[r - 1] +
             (-0.5 * p.cellWidth[r - 1]) * (y[stateIndex(p, field, r - 1)] + y[stateIndex(p, field, r)]);
  }
  return phi;
}

void evalRhs(int*, double*, double* y, double* f, double* realParams, int*) {
  const ModelParameters& p = simulationOf(realParams).model;
  const int N = p.nCells;
  const int M = p.nSpecies;
  f[0] = 0.0;

  // Every face flux once, J(k, r) at flux[(k - 1)(N + 1) + r]: each enters the balance of the two cells
  // beside its face and the current of its face, which would otherwise evaluate it three times. The
  // buffer is the run's own, cut once with the other arrays.
  double* const flux = p.faceFluxes;
  for (int k = 1; k <= M; ++k) {
    double* J = flux + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(N + 1);
    for (int r = 0; r <= N; ++r) {
      J[r] = faceFlux(p, y, stateIndex(p, k, r));
    }
  }

  // Concentrations: the balance of the fluxes across the right face (r) and the left face (r - 1) of
  // cell r. The boundary nodes keep their bath values.
  for (int k = 1; k <= M; ++k) {
    const double* J = flux + static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(N + 1);
    f[stateIndex(p, k, 0)] = 0.0;
    for (int r = 1; r <= N; ++r) {
      f[stateIndex(p, k, r)] = -(J[r] - J[r - 1]) / p.cellWidth[r - 1];
    }
    f[stateIndex(p, k, N + 1)] = 0.0;
  }

  // Field: the cell is on open circuit, so the total current (conduction plus displacement) is
  // zero and eps dE/dt = -F sum_k z_k J_k on every face.
  for (int r = 0; r <= N; ++r) {
    double current = 0.0;
    for (int k = 1; k <= M; ++k)
      current += p.z[k] * flux[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(N + 1) + r];
    f[stateIndex(p, M + 1, r)] = -p.fieldCoef * current;
  }
}

double hendersonPotential(const ModelParameters& p, const double* y) {
  const int N = p.nCells;
  // The concentration scale cancels in both ratios, so the scaled boundary values serve.
  double A = 0.0;  // sum z D (cR - cL)
  double B = 0.0;  // sum z^2 D (cR - cL)
  double P = 0.0;  // sum z^2 D cR
  double Q = 0.0;  // sum z^2 D cL
  for (int k = 1; k <= p.nSpecies; ++k) {
    const double cL = y[stateIndex(p, k, 0)];
    const double cR = y[stateIndex(p, k, N + 1)];
    const double z = p.z[k];
    const double D = p.diffusivity[k];
    A += z * D * (cR - cL);
    B += z * z * D * (cR - cL);
    P += z * z * D * cR;
    Q += z * z * D * cL;
  }
  return std::log(P / Q) * ((A * ((-kGasConstant) * p.temperature / kFaraday)) / B);
}

void jacobianStub(int*, double*, double*, double*, int*, double*, int*) {}

void massStub(int*, double*, int*, double*, int*) {}
