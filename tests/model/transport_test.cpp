// The finite-volume fluxes and the right-hand side: the flux formulas against their closed forms, the
// states that must not move, and the discrete Poisson invariant that the field equation carries.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <vector>

#include <model/model.h>
#include <model_fixture.h>

using taviro::model::evalRhs;
using taviro::model::ModelParameters;
using taviro::model::Simulation;

namespace {

double field(const ModelParameters& p, const double* y, int face) {
  return y[stateIndex(p, p.nSpecies + 1, face)];
}

// ---- Flux formulas ------------------------------------------------------------------------------

// On a uniform grid of width h the interior flux is -D (c1 - c0)/h + mig (c0 + c1)/2 E.
TEST(FaceFlux, InteriorFluxOnUniformGridIsDifferenceQuotientPlusMigration) {
  struct Case {
    const char* name;
    double h, diffCoef, migCoef, c0, c1, E;
  };
  constexpr Case kCases[] = {
      {"pure diffusion", 0.5, 2.0, 0.0, 3.0, 1.0, 0.0},
      {"pure migration", 0.25, 0.0, 1.5, 2.0, 4.0, -3.0},
      {"both, cation", 1.0, 0.7, 0.7, 1.2, 0.4, 2.5},
      {"both, anion, tiny cells", 1e-3, 1.3, -1.3, 5.0, 5.5, 0.1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Simulation run;
    ModelParameters& p = run.model;
    setUpModel(run, std::vector<double>(6, c.h), {{c.diffCoef, c.migCoef, 1.0, 0.0, 0.0}}, 1.0);
    const int r = 3;
    run.workspace.y[stateIndex(p, 1, r)] = c.c0;
    run.workspace.y[stateIndex(p, 1, r + 1)] = c.c1;
    run.workspace.y[stateIndex(p, 2, r)] = c.E;
    const double expected = -c.diffCoef * (c.c1 - c.c0) / c.h + c.migCoef * (c.c0 + c.c1) / 2.0 * c.E;
    EXPECT_NEAR(faceFlux(p, run.workspace.y, stateIndex(p, 1, r)), expected,
                1e-12 * (1.0 + std::fabs(expected)));
  }
}

// The boundary fluxes are -D times the slope at the boundary of the parabola through the boundary node
// and the next two nodes, so they are exact for a quadratic profile on any widths.
TEST(FaceFlux, BoundaryFluxesAreExactOnParabola) {
  struct Case {
    const char* name;
    std::vector<double> widths;
    double alpha, beta, gamma;  // c(x) = alpha + beta x + gamma x^2
    double migCoef, E0, EN;
  };
  const Case kCases[] = {
      {"uniform", std::vector<double>(4, 0.25), 1.0, -2.0, 3.0, 0.0, 0.0, 0.0},
      {"graded", gradedWidths(8, 0.01, 2.0), 2.0, 0.5, -4.0, 0.0, 0.0, 0.0},
      {"uneven, with migration", {0.1, 0.3, 0.2, 0.2, 0.05, 0.15}, 0.5, 1.0, 1.5, 0.8, -2.0, 1.5},
      {"two cells", {0.4, 0.6}, 1.0, 2.0, -1.0, 0.3, 0.7, -0.2},
  };
  const double D = 1.7;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto profile = [&](double x) { return c.alpha + c.beta * x + c.gamma * x * x; };
    auto slope = [&](double x) { return c.beta + 2.0 * c.gamma * x; };
    Simulation run;
    ModelParameters& p = run.model;
    setUpModel(run, c.widths, {{D, c.migCoef, 1.0, 0.0, 0.0}}, 1.0);
    const int N = p.nCells;
    const double length = p.xFace[N];
    p.cLeft[1] = profile(0.0);
    p.cRight[1] = profile(length);
    for (int j = 0; j <= N + 1; ++j)
      run.workspace.y[stateIndex(p, 1, j)] = profile(p.xNode[j]);
    run.workspace.y[stateIndex(p, 2, 0)] = c.E0;
    run.workspace.y[stateIndex(p, 2, N)] = c.EN;

    const double left = -D * slope(0.0) + c.migCoef * profile(0.0) * c.E0;
    const double right = -D * slope(length) + c.migCoef * profile(length) * c.EN;
    EXPECT_NEAR(faceFlux(p, run.workspace.y, stateIndex(p, 1, 0)), left, 1e-11 * (1.0 + std::fabs(left)));
    EXPECT_NEAR(faceFlux(p, run.workspace.y, stateIndex(p, 1, N)), right, 1e-11 * (1.0 + std::fabs(right)));
  }
}

// The fluxes are evaluated in their long forms with every square formed first (c1 hL^2 is
// c1 (hL hL), not (c1 hL) hL): the finite-difference Jacobian and the last digits of a run follow
// from this order. Each row's widths and values are ones where the two groupings of c1 hL^2 round
// differently, so the expected values below are bit for bit the written formulas.
TEST(FaceFlux, LongFormsAreEvaluatedInTheirWrittenOrder) {
  struct Case {
    const char* name;
    double hL, hR;     // widths of cells 2 and 3: the interior face 2 lies between them
    double c0, c1;     // species 1 on nodes 2 and 3
    double D, mig, E;  // diffCoef and migCoef of species 1, field on face 2
  };
  constexpr Case kCases[] = {
      {"wider right cell", 0.0537, 0.0991, 2.482, 2.053, 0.83, 0.31, 0.78},
      {"nearly equal cells", 0.0852, 0.0860, 2.037, 0.662, 0.25, 0.38, 0.96},
      {"narrow left cell", 0.0423, 0.0727, 2.439, 1.504, 0.97, 0.55, 0.53},
      {"nearly flat profile", 0.0932, 0.0782, 2.673, 2.606, 0.25, 0.62, 0.41},
      {"steep drop", 0.0910, 0.0788, 2.350, 0.507, 0.18, 0.35, 0.23},
      {"much wider left cell", 0.0875, 0.0154, 0.693, 2.051, 0.44, 0.51, 0.19},
  };
  for (const Case& c : kCases) {
    for (const int convection : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << (convection ? ", with convection" : ""));
      // Species 2 moves the other way, so that the convective sums have two different terms.
      Simulation run;
      ModelParameters& p = run.model;
      setUpModel(run, {0.05, c.hL, c.hR, 0.07},
                 {{c.D, c.mig, 1.0, 1.3, 0.4}, {0.6 * c.D, -0.45, -1.0, 0.9, 1.7}}, 1.0);
      p.convectionFlag = convection;
      p.convConst = 0.37;
      const double convDiff[] = {0.0, 0.21, 0.13};
      const double convMig[] = {0.0, 0.17, -0.11};
      const double convBound[] = {0.0, 0.29, 0.07};
      for (int i = 1; i <= 2; ++i) {
        p.convDiffCoef[i] = convDiff[i];
        p.convMigCoef[i] = convMig[i];
        p.convBoundCoef[i] = convBound[i];
      }
      const double c0i[] = {0.0, c.c0, 1.9 - 0.5 * c.c0};
      const double c1i[] = {0.0, c.c1, 0.7 + 0.3 * c.c1};
      for (int i = 1; i <= 2; ++i) {
        run.workspace.y[stateIndex(p, i, 0)] = 1.1 * i;
        run.workspace.y[stateIndex(p, i, 2)] = c0i[i];
        run.workspace.y[stateIndex(p, i, 3)] = c1i[i];
      }
      run.workspace.y[stateIndex(p, 3, 2)] = c.E;

      const double hL = c.hL;
      const double hR = c.hR;
      const double W = hL + hR;
      const double S = hL * c.c1 + hR * c.c0;
      const double cf = S / W;
      double expected =
          ((c.c1 * (hL * hL) - c.c0 * (hR * hR) + S * (hR - hL)) * (-2.0 * c.D)) / (hR * hL * W) +
          c.mig * cf * c.E;
      if (convection) {
        double A = 0.0;
        double B = 0.0;
        double G = 0.0;
        for (int i = 1; i <= 2; ++i) {
          A += convDiff[i] *
               (c1i[i] * (hL * hL) - c0i[i] * (hR * hR) + (hR * c0i[i] + hL * c1i[i]) * (hR - hL)) /
               (hR * hL * W);
          B += -convMig[i] * (hR * c0i[i] + hL * c1i[i]) / W;
          G += -convBound[i] * run.workspace.y[stateIndex(p, i, 0)];
        }
        const double v = A + ((B * c.E + (G + p.convConst)) + A);
        expected = expected + cf * v;
      }
      const double flux = faceFlux(p, run.workspace.y, stateIndex(p, 1, 2));
      EXPECT_EQ(flux, expected) << std::setprecision(17) << flux << " against " << expected;
    }
  }
}

// A species with diffusivity 0 (so also no mobility) does not move without convection.
TEST(FaceFlux, ImmobileSpeciesHasNoFlux) {
  Simulation run;
  ModelParameters& p = run.model;
  setUpModel(run, gradedWidths(8, 0.05, 1.5), {{1.0, 1.0, 1.0, 2.0, 1.0}, {0.0, 0.0, -1.0, 3.0, 0.5}}, 1.0);
  for (int j = 0; j <= p.nCells + 1; ++j)
    run.workspace.y[stateIndex(p, 2, j)] = 1.0 + 0.3 * j;
  for (int r = 0; r <= p.nCells; ++r)
    run.workspace.y[stateIndex(p, 3, r)] = 0.2 * r - 0.5;
  for (int r = 0; r <= p.nCells; ++r)
    EXPECT_EQ(faceFlux(p, run.workspace.y, stateIndex(p, 2, r)), 0.0) << "face " << r;
}

// ---- Right-hand side ----------------------------------------------------------------------------

// Random state of the run (concentrations 0.5..1.5, field -1..1).
void fillRandomState(Simulation& run, std::mt19937& random) {
  ModelParameters& p = run.model;
  std::uniform_real_distribution<double> conc(0.5, 1.5);
  std::uniform_real_distribution<double> fieldValue(-1.0, 1.0);
  run.workspace.y[0] = 0.0;
  for (int k = 1; k <= p.nSpecies; ++k) {
    for (int j = 0; j <= p.nCells + 1; ++j)
      run.workspace.y[stateIndex(p, k, j)] = conc(random);
    p.cLeft[k] = run.workspace.y[stateIndex(p, k, 0)];
    p.cRight[k] = run.workspace.y[stateIndex(p, k, p.nCells + 1)];
  }
  for (int r = 0; r <= p.nCells; ++r)
    run.workspace.y[stateIndex(p, p.nSpecies + 1, r)] = fieldValue(random);
}

const std::vector<ModelSpecies> kThreeSpecies = {
    {1.0, 2.0, 1.0, 1.0, 1.0}, {1.5, 3.0, 1.0, 1.0, 1.0}, {2.0, -4.0, -1.0, 1.0, 1.0}};

// Equal baths, a uniform composition and no field: nothing moves.
TEST(EvalRhs, UniformStateIsStationary) {
  Simulation run;
  ModelParameters& p = run.model;
  setUpModel(run, gradedWidths(10, 0.02, 1.4), kThreeSpecies, 5.0);
  const double values[] = {0.8, 0.3, 1.1};
  for (int k = 1; k <= 3; ++k) {
    p.cLeft[k] = p.cRight[k] = values[k - 1];
    for (int j = 0; j <= p.nCells + 1; ++j)
      run.workspace.y[stateIndex(p, k, j)] = values[k - 1];
  }
  std::vector<double> f(static_cast<std::size_t>(p.neq), 1.0);
  evalRhs(&p.neq, nullptr, run.workspace.y, f.data(), simulationParams(run), nullptr);
  for (int s = 0; s < p.neq; ++s)
    EXPECT_NEAR(f[static_cast<std::size_t>(s)], 0.0, 1e-9) << "component " << s;  // terms of size 1e4
}

// The spare component and the boundary nodes never move, whatever the state.
TEST(EvalRhs, SpareComponentAndBoundaryNodesHaveZeroDerivative) {
  std::mt19937 random(7);
  Simulation run;
  ModelParameters& p = run.model;
  setUpModel(run, gradedWidths(8, 0.05, 1.6), kThreeSpecies, 5.0);
  fillRandomState(run, random);
  std::vector<double> f(static_cast<std::size_t>(p.neq), 1.0);
  evalRhs(&p.neq, nullptr, run.workspace.y, f.data(), simulationParams(run), nullptr);
  EXPECT_EQ(f[0], 0.0);
  for (int k = 1; k <= p.nSpecies; ++k) {
    EXPECT_EQ(f[static_cast<std::size_t>(stateIndex(p, k, 0))], 0.0) << "species " << k;
    EXPECT_EQ(f[static_cast<std::size_t>(stateIndex(p, k, p.nCells + 1))], 0.0) << "species " << k;
  }
}

// The field equation carries the discrete Poisson equation: for every cell j,
// (E_j - E_{j-1})/cellWidth[j-1] - fieldCoef sum_k z_k c_{k,j} has zero time derivative, with and
// without the convective term (which enters the species fluxes and so the current alike).
TEST(EvalRhs, DiscretePoissonInvariantHasZeroDerivative) {
  for (const int convection : {0, 1}) {
    SCOPED_TRACE(convection ? "with convection" : "without convection");
    std::mt19937 random(11);
    Simulation run;
    ModelParameters& p = run.model;
    setUpModel(run, gradedWidths(12, 0.01, 1.5), kThreeSpecies, 40.0);
    fillRandomState(run, random);
    if (convection) {
      p.convectionFlag = 1;
      p.convConst = 0.3;
      for (int k = 1; k <= 3; ++k) {
        p.convDiffCoef[k] = 0.1 * k;
        p.convMigCoef[k] = 0.05 * (k - 2);
        p.convBoundCoef[k] = 0.2;
      }
    }
    std::vector<double> f(static_cast<std::size_t>(p.neq));
    evalRhs(&p.neq, nullptr, run.workspace.y, f.data(), simulationParams(run), nullptr);
    const int M = p.nSpecies;
    double worst = 0.0;
    double scale = 0.0;
    for (int j = 1; j <= p.nCells; ++j) {
      const double fieldPart = (f[static_cast<std::size_t>(stateIndex(p, M + 1, j))] -
                                f[static_cast<std::size_t>(stateIndex(p, M + 1, j - 1))]) /
                               p.cellWidth[j - 1];
      double chargePart = 0.0;
      for (int k = 1; k <= M; ++k)
        chargePart += p.z[k] * f[static_cast<std::size_t>(stateIndex(p, k, j))];
      chargePart *= p.fieldCoef;
      worst = std::max(worst, std::fabs(fieldPart - chargePart));
      scale = std::max(scale, std::fabs(fieldPart));
    }
    SCOPED_TRACE(testing::Message() << "largest d/dt " << worst << " against terms of size " << scale);
    EXPECT_GT(scale, 1.0);
    EXPECT_LT(worst, 1e-10 * scale);
  }
}

// ---- Potential ------------------------------------------------------------------------------------

// The trapezoidal integral of -E: exact for a field linear in x.
TEST(PotentialProfile, IntegratesMinusFieldByTrapezoids) {
  Simulation run;
  ModelParameters& p = run.model;
  setUpModel(run, {0.1, 0.2, 0.4, 0.4, 0.2, 0.1}, kThreeSpecies, 1.0);
  auto E = [](double x) { return 2.0 - 3.0 * x; };
  for (int r = 0; r <= p.nCells; ++r)
    run.workspace.y[stateIndex(p, 4, r)] = E(p.xFace[r]);
  const std::vector<double> phi = potentialProfile(p, run.workspace.y);
  ASSERT_EQ(phi.size(), 7u);
  for (int r = 0; r <= p.nCells; ++r) {
    const double x = p.xFace[r];
    EXPECT_NEAR(phi[static_cast<std::size_t>(r)], -(2.0 * x - 1.5 * x * x), 1e-14) << "face " << r;
  }
}

// The initial state: the field 0 everywhere, bath values on the boundary nodes, the two halves.
TEST(InitialState, BathsOnBoundaryNodesAndOneCompositionPerHalf) {
  Simulation run;
  ModelParameters& p = run.model;
  setUpModel(run, std::vector<double>(6, 1.0), {{1, 1, 1, 2.0, 5.0}, {1, -1, -1, 3.0, 7.0}}, 1.0);
  for (int k = 1; k <= 2; ++k) {
    p.cInitLeft[k] = 10.0 * k;
    p.cInitRight[k] = 100.0 * k;
  }
  for (int s = 0; s < p.neq; ++s)
    run.workspace.y[s] = -1.0;
  setInitialState(p, run.workspace.y);
  EXPECT_EQ(run.workspace.y[0], 0.0);
  const double expected[2][8] = {{2, 10, 10, 10, 100, 100, 100, 5}, {3, 20, 20, 20, 200, 200, 200, 7}};
  for (int k = 1; k <= 2; ++k) {
    for (int j = 0; j <= 7; ++j)
      EXPECT_EQ(run.workspace.y[stateIndex(p, k, j)], expected[k - 1][j]) << "species " << k << " node " << j;
  }
  for (int r = 0; r <= 6; ++r)
    EXPECT_EQ(field(p, run.workspace.y, r), 0.0);
  EXPECT_EQ(stateIndex(p, 3, 6), p.neq - 1);  // the last face of the field is the last component
}

}  // namespace
