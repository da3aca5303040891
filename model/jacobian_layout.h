// The analytic Jacobian of the membrane model (<model/jacobian.h>) for a state vector in any order of
// its components (a layout as in <model/transport_layout.h>), delivered to any sink with a member
// add(row, col, value); rows and columns are the layout's indices.
//
// Each face flux J_k(r) is differentiated part by part, dJ/dy(col); each part goes at once to the rows
// that read the flux: the balance of cell r (-1/cellWidth[r-1]), the balance of cell r + 1
// (+1/cellWidth[r]) and the field equation of face r (-fieldCoef z_k). The fluxes are taken species by
// species, face by face: an entry made of several parts receives them in that order, whatever the
// layout.
#pragma once

#include <algorithm>
#include <cstddef>

#include <model/model_parameters.h>
#include <model/transport_layout.h>

namespace taviro::model {

namespace internal {

// The parts dJ_k(r)/dy(col) of one flux, spread at once over the rows that read the flux: the balance
// of cell r, the balance of cell r + 1 and the field equation of face r.
template <class Layout, class Sink>
class FluxDerivative {
 public:
  FluxDerivative(const ModelParameters& p, const Layout& at, Sink& sink, int k, int r) : sink_(sink) {
    if (r >= 1) {
      row_[count_] = at.conc(k, r);
      factor_[count_++] = -1.0 / p.cellWidth[r - 1];
    }
    if (r + 1 <= p.nCells) {
      row_[count_] = at.conc(k, r + 1);
      factor_[count_++] = 1.0 / p.cellWidth[r];
    }
    row_[count_] = at.field(r);
    factor_[count_++] = -p.fieldCoef * p.z[k];
  }
  void add(std::size_t col, double value) {
    for (int i = 0; i < count_; ++i)
      sink_.add(row_[i], col, value * factor_[i]);
  }

 private:
  Sink& sink_;
  int count_ = 0;
  std::size_t row_[3] = {};
  double factor_[3] = {};
};

// The derivatives of the diffusion and migration flux (diffusionMigrationFlux, <model/transport_layout.h>) by
// the left and right concentrations and by the field.
struct DiffusionMigrationDerivative {
  double byLeft;
  double byRight;
  double byField;
};
inline DiffusionMigrationDerivative diffusionMigrationDerivative(double hL, double hR, double c0, double c1,
                                                                 double E, double diffCoef, double migCoef) {
  const double W = hL + hR;
  const double S = hL * c1 + hR * c0;
  const double cf = S / W;
  const double diffusion = (-2.0 * diffCoef) / (hR * hL * W);
  // dS/dc0 = hR, dS/dc1 = hL.
  return {(-(hR * hR) + hR * (hR - hL)) * diffusion + migCoef * (hR / W) * E,
          ((hL * hL) + hL * (hR - hL)) * diffusion + migCoef * (hL / W) * E, migCoef * cf};
}

// Interior face r (0 < r < N), species k: the derivatives of
//   J = ((c1 hL^2 - c0 hR^2 + S (hR - hL)) (-2 diffCoef)) / (hR hL W) + migCoef cf E  [+ cf v],
//   S = hL c1 + hR c0, cf = S / W, v = A + ((B E + (G + convConst)) + A).
template <class Layout, class Derivative>
void interiorFluxDerivative(const ModelParameters& p, const double* y, const Layout& at, int k, int r,
                            Derivative& d) {
  const int M = p.nSpecies;
  const double hL = p.cellWidth[r - 1];
  const double hR = p.cellWidth[r];
  const double W = hL + hR;
  const std::size_t s0 = at.conc(k, r);
  const std::size_t s1 = at.conc(k, r + 1);
  const std::size_t sE = at.field(r);
  const double c0 = y[s0];
  const double c1 = y[s1];
  const double S = hL * c1 + hR * c0;
  const double cf = S / W;
  const double E = y[sE];
  const DiffusionMigrationDerivative dm =
      diffusionMigrationDerivative(hL, hR, c0, c1, E, p.diffCoef[k], p.migCoef[k]);
  double d0 = dm.byLeft;
  double d1 = dm.byRight;
  double dE = dm.byField;
  if (p.convectionFlag == 0) {
    d.add(s0, d0);
    d.add(s1, d1);
    d.add(sE, dE);
    return;
  }
  const ConvectiveSums sums = convectiveSums(p, y, at, r);
  const double v = convectiveVelocityOf(sums, E, convectiveBoundarySum(p, y, at), p.convConst);
  const double B = sums.B;
  // d(cf v) = (dcf) v + cf (2 dA + E dB + dG); dcf/dc0 = hR/W, dcf/dc1 = hL/W for species k only.
  d0 += (hR / W) * v;
  d1 += (hL / W) * v;
  dE += cf * B;
  for (int i = 1; i <= M; ++i) {
    const double dA0 = p.convDiffCoef[i] * (-(hR * hR) + hR * (hR - hL)) / (hR * hL * W);
    const double dA1 = p.convDiffCoef[i] * ((hL * hL) + hL * (hR - hL)) / (hR * hL * W);
    const double dB0 = -p.convMigCoef[i] * hR / W;
    const double dB1 = -p.convMigCoef[i] * hL / W;
    double e0 = cf * (2.0 * dA0 + E * dB0);
    double e1 = cf * (2.0 * dA1 + E * dB1);
    if (i == k) {
      e0 += d0;
      e1 += d1;
    }
    d.add(at.conc(i, r), e0);
    d.add(at.conc(i, r + 1), e1);
  }
  d.add(sE, dE);
}

// Face 0: J = ((-(3 h0 + h1)(h0 + h1) cB - h0^2 c2 + (2 h0 + h1)^2 c1) (-2 diffCoef)) /
//             (h0 (h0 + h1)(2 h0 + h1)) + cB migCoef E0.
template <class Layout, class Derivative>
void leftFluxDerivative(const ModelParameters& p, const Layout& at, int k, Derivative& d) {
  const double h0 = p.cellWidth[0];
  const double h1 = p.cellWidth[1];
  const double scale = (-2.0 * p.diffCoef[k]) / (h0 * (h0 + h1) * (2.0 * h0 + h1));
  d.add(at.conc(k, 1), ((2.0 * h0 + h1) * (2.0 * h0 + h1)) * scale);
  d.add(at.conc(k, 2), (-(h0 * h0)) * scale);
  d.add(at.field(0), p.cLeft[k] * p.migCoef[k]);
}

// Face N: J = (-2 diffCoef) ((3a + b)(a + b) cB + a^2 c_{N-1} - (2a + b)^2 c_N) / (a (a + b)(2a + b))
//             + cB migCoef E_N.
template <class Layout, class Derivative>
void rightFluxDerivative(const ModelParameters& p, const Layout& at, int k, Derivative& d) {
  const int N = p.nCells;
  const double a = p.cellWidth[N - 1];
  const double b = p.cellWidth[N - 2];
  const double scale = (-2.0 * p.diffCoef[k]) / (a * (a + b) * (2.0 * a + b));
  d.add(at.conc(k, N - 1), (a * a) * scale);
  d.add(at.conc(k, N), (-((2.0 * a + b) * (2.0 * a + b))) * scale);
  d.add(at.field(N), p.cRight[k] * p.migCoef[k]);
}

// The parts of the flux of species k across face r.
template <class Layout, class Sink>
void fluxDerivative(const ModelParameters& p, const double* y, const Layout& at, Sink& sink, int k, int r) {
  FluxDerivative<Layout, Sink> d(p, at, sink, k, r);
  if (r == 0) {
    leftFluxDerivative(p, at, k, d);
  } else if (r == p.nCells) {
    rightFluxDerivative(p, at, k, d);
  } else {
    interiorFluxDerivative(p, y, at, k, r, d);
  }
}

// The entries species by species, face by face (every switch).
template <class Layout, class Sink>
void jacobianSpeciesBySpecies(const ModelParameters& p, const double* y, const Layout& at, Sink& sink) {
  for (int k = 1; k <= p.nSpecies; ++k) {
    for (int r = 0; r <= p.nCells; ++r)
      fluxDerivative(p, y, at, sink, k, r);
  }
}

}  // namespace internal

// The entries df/dy of the record p at the state y, both in the layout `at`. Only entries of the
// structure (jacobianStructure) are reported.
//
// Without convection face by face, the species of a face in order: an entry of a cell's row receives
// parts of that cell's two faces only, an entry of a face's row parts of that face only, so every entry
// receives its parts in the same order as species by species. Over the span where the layout's indices
// step evenly the faces take a shorter road that shares what does not depend on the species.
template <class Layout, class Sink>
void analyticJacobianIn(const ModelParameters& p, const double* y, const Layout& at, Sink& sink) {
  if (p.convectionFlag != 0) {
    internal::jacobianSpeciesBySpecies(p, y, at, sink);
    return;
  }
  const int N = p.nCells;
  const AffineSpan span = at.affine();
  const std::size_t s = span.stride;
  const int faceFrom = std::max({1, span.firstFace, span.firstNode});
  const int faceTo = std::min({N - 1, span.lastFace, span.lastNode - 1});
  const double* const w = p.cellWidth;
  for (int r = 0; r <= N; ++r) {
    if (r < faceFrom || r > faceTo) {
      for (int k = 1; k <= p.nSpecies; ++k)
        internal::fluxDerivative(p, y, at, sink, k, r);
      continue;
    }
    // The rows of cell r, cell r + 1 and face r take the parts times these factors (FluxDerivative).
    const double leftCell = -1.0 / w[r - 1];
    const double rightCell = 1.0 / w[r];
    const std::size_t node = static_cast<std::size_t>(r) * s;
    const std::size_t sE = span.fieldBase + node;
    const double E = y[sE];
    for (int k = 1; k <= p.nSpecies; ++k) {
      const std::size_t s0 = span.concBase(k) + node;
      const std::size_t s1 = s0 + s;
      const double fieldRow = -p.fieldCoef * p.z[k];
      const internal::DiffusionMigrationDerivative dm = internal::diffusionMigrationDerivative(
          w[r - 1], w[r], y[s0], y[s1], E, p.diffCoef[k], p.migCoef[k]);
      sink.add(s0, s0, dm.byLeft * leftCell);
      sink.add(s1, s0, dm.byLeft * rightCell);
      sink.add(sE, s0, dm.byLeft * fieldRow);
      sink.add(s0, s1, dm.byRight * leftCell);
      sink.add(s1, s1, dm.byRight * rightCell);
      sink.add(sE, s1, dm.byRight * fieldRow);
      sink.add(s0, sE, dm.byField * leftCell);
      sink.add(s1, sE, dm.byField * rightCell);
      sink.add(sE, sE, dm.byField * fieldRow);
    }
  }
}

}  // namespace taviro::model
