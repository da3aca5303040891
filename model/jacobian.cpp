// The analytic Jacobian of the membrane model, flux by flux.
//
// Each face flux J_k(r) is differentiated part by part, dJ/dy(col); each part goes at once to the rows
// that read the flux: the balance of cell r (-1/cellWidth[r-1]), the balance of cell r + 1
// (+1/cellWidth[r]) and the field equation of face r (-fieldCoef z_k).
#include <model/jacobian.h>
#include <model/model.h>

namespace {

// The parts dJ_k(r)/dy(col) of one flux, spread at once over the rows that read the flux: the balance
// of cell r, the balance of cell r + 1 and the field equation of face r.
class FluxDerivative {
 public:
  FluxDerivative(const ModelParameters& p, JacobianSink& sink, int k, int r) : sink_(sink) {
    if (r >= 1) {
      row_[count_] = stateIndex(p, k, r);
      factor_[count_++] = -1.0 / p.cellWidth[r - 1];
    }
    if (r + 1 <= p.nCells) {
      row_[count_] = stateIndex(p, k, r + 1);
      factor_[count_++] = 1.0 / p.cellWidth[r];
    }
    row_[count_] = stateIndex(p, p.nSpecies + 1, r);
    factor_[count_++] = -p.fieldCoef * p.z[k];
  }
  void add(int col, double value) {
    for (int i = 0; i < count_; ++i)
      sink_.add(row_[i], col, value * factor_[i]);
  }

 private:
  JacobianSink& sink_;
  int count_ = 0;
  int row_[3] = {};
  double factor_[3] = {};
};

// Interior face r (0 < r < N), species k: the derivatives of
//   J = ((c1 hL^2 - c0 hR^2 + S (hR - hL)) (-2 diffCoef)) / (hR hL W) + migCoef cf E  [+ cf v],
//   S = hL c1 + hR c0, cf = S / W, v = A + ((B E + (G + convConst)) + A).
void interiorFluxDerivative(const ModelParameters& p, const double* y, int k, int r, FluxDerivative& d) {
  const int M = p.nSpecies;
  const double hL = p.cellWidth[r - 1];
  const double hR = p.cellWidth[r];
  const double W = hL + hR;
  const int s0 = stateIndex(p, k, r);
  const int s1 = stateIndex(p, k, r + 1);
  const int sE = stateIndex(p, M + 1, r);
  const double c0 = y[s0];
  const double c1 = y[s1];
  const double S = hL * c1 + hR * c0;
  const double cf = S / W;
  const double E = y[sE];
  const double diffusion = (-2.0 * p.diffCoef[k]) / (hR * hL * W);
  // dS/dc0 = hR, dS/dc1 = hL.
  double d0 = (-(hR * hR) + hR * (hR - hL)) * diffusion + p.migCoef[k] * (hR / W) * E;
  double d1 = ((hL * hL) + hL * (hR - hL)) * diffusion + p.migCoef[k] * (hL / W) * E;
  double dE = p.migCoef[k] * cf;
  if (p.convectionFlag == 0) {
    d.add(s0, d0);
    d.add(s1, d1);
    d.add(sE, dE);
    return;
  }
  double A = 0.0;
  double B = 0.0;
  double G = 0.0;
  for (int i = 1; i <= M; ++i) {
    const double c0i = y[stateIndex(p, i, r)];
    const double c1i = y[stateIndex(p, i, r + 1)];
    A += p.convDiffCoef[i] * (c1i * (hL * hL) - c0i * (hR * hR) + (hR * c0i + hL * c1i) * (hR - hL)) /
         (hR * hL * W);
    B += -p.convMigCoef[i] * (hR * c0i + hL * c1i) / W;
    G += -p.convBoundCoef[i] * y[stateIndex(p, i, 0)];
  }
  const double v = A + ((B * E + (G + p.convConst)) + A);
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
    d.add(stateIndex(p, i, r), e0);
    d.add(stateIndex(p, i, r + 1), e1);
  }
  d.add(sE, dE);
}

// Face 0: J = ((-(3 h0 + h1)(h0 + h1) cB - h0^2 c2 + (2 h0 + h1)^2 c1) (-2 diffCoef)) /
//             (h0 (h0 + h1)(2 h0 + h1)) + cB migCoef E0.
void leftFluxDerivative(const ModelParameters& p, int k, FluxDerivative& d) {
  const double h0 = p.cellWidth[0];
  const double h1 = p.cellWidth[1];
  const double scale = (-2.0 * p.diffCoef[k]) / (h0 * (h0 + h1) * (2.0 * h0 + h1));
  d.add(stateIndex(p, k, 1), ((2.0 * h0 + h1) * (2.0 * h0 + h1)) * scale);
  d.add(stateIndex(p, k, 2), (-(h0 * h0)) * scale);
  d.add(stateIndex(p, p.nSpecies + 1, 0), p.cLeft[k] * p.migCoef[k]);
}

// Face N: J = (-2 diffCoef) ((3a + b)(a + b) cB + a^2 c_{N-1} - (2a + b)^2 c_N) / (a (a + b)(2a + b))
//             + cB migCoef E_N.
void rightFluxDerivative(const ModelParameters& p, int k, FluxDerivative& d) {
  const int N = p.nCells;
  const double a = p.cellWidth[N - 1];
  const double b = p.cellWidth[N - 2];
  const double scale = (-2.0 * p.diffCoef[k]) / (a * (a + b) * (2.0 * a + b));
  d.add(stateIndex(p, k, N - 1), (a * a) * scale);
  d.add(stateIndex(p, k, N), (-((2.0 * a + b) * (2.0 * a + b))) * scale);
  d.add(stateIndex(p, p.nSpecies + 1, N), p.cRight[k] * p.migCoef[k]);
}

}  // namespace

void jacobianStructure(int nCells, int nSpecies, bool convection, JacobianSink& sink) {
  const int N = nCells;
  const int M = nSpecies;
  const auto index = [&](int k, int j) { return (k - 1) * (N + 2) + j + 1; };
  for (int k = 1; k <= M; ++k) {
    for (int r = 0; r <= N; ++r) {
      // The rows that read the flux J_k(r), then the columns it reads.
      int rows[3];
      int rowCount = 0;
      if (r >= 1)
        rows[rowCount++] = index(k, r);
      if (r + 1 <= N)
        rows[rowCount++] = index(k, r + 1);
      rows[rowCount++] = index(M + 1, r);
      const auto add = [&](int col) {
        for (int i = 0; i < rowCount; ++i)
          sink.add(rows[i], col, 0.0);
      };
      if (r == 0) {
        add(index(k, 1));
        add(index(k, 2));
      } else if (r == N) {
        add(index(k, N - 1));
        add(index(k, N));
      } else if (!convection) {
        add(index(k, r));
        add(index(k, r + 1));
      } else {
        for (int i = 1; i <= M; ++i) {
          add(index(i, r));
          add(index(i, r + 1));
        }
      }
      add(index(M + 1, r));
    }
  }
}

void analyticJacobian(const ModelParameters& p, const double* y, JacobianSink& sink) {
  const int N = p.nCells;
  for (int k = 1; k <= p.nSpecies; ++k) {
    for (int r = 0; r <= N; ++r) {
      FluxDerivative d(p, sink, k, r);
      if (r == 0) {
        leftFluxDerivative(p, k, d);
      } else if (r == N) {
        rightFluxDerivative(p, k, d);
      } else {
        interiorFluxDerivative(p, y, k, r, d);
      }
    }
  }
}
