// The model's derivation of its scaled coefficients: the sizes, the four scale modes, the finest width
// and the conversion to scaled units, on a record set up by hand (the input reader's echo checks the
// same through a file).
#include <gtest/gtest.h>

#include <cmath>

#include <model/model_parameters.h>
#include <model/simulation.h>

using taviro::model::IonicSums;
using taviro::model::kFaraday;
using taviro::model::kGasConstant;
using taviro::model::ModelParameters;
using taviro::model::ScaleInput;

namespace {

// Two species with distinct values everywhere, so that a coefficient taken from the wrong place shows.
ModelParameters twoSpecies() {
  ModelParameters p;
  p.nSpecies = 2;
  p.nCells = 4;
  p.temperature = 300.0;
  p.permittivity = 7e-10;
  p.d = 1e-4;
  p.convConc = 8.0;
  deriveSizes(p);
  allocateDerivedArrays(p);
  // The input's own arrays, which the reader allocates one per species row of its table.
  for (double** array : {&p.diffusivity, &p.z, &p.cLeft, &p.cRight, &p.cInitLeft, &p.cInitRight, &p.coefA,
                         &p.coefB, &p.coefC, &p.coefD})
    *array = allocateArray(p, 3);
  const double values[3][10] = {{},
                                {1e-9, 1.0, 10.0, 1.0, 10.0, 2.0, 0.5, 0.25, 3.0, 4.0},
                                {2e-9, -2.0, 20.0, 3.0, 5.0, 4.0, 1.5, 0.75, 5.0, 6.0}};
  for (int k = 1; k <= 2; ++k) {
    const double* v = values[k];
    p.diffusivity[k] = v[0];
    p.z[k] = v[1];
    p.cLeft[k] = v[2];
    p.cRight[k] = v[3];
    p.cInitLeft[k] = v[4];
    p.cInitRight[k] = v[5];
    p.coefA[k] = v[6];
    p.coefB[k] = v[7];
    p.coefC[k] = v[8];
    p.coefD[k] = v[9];
  }
  return p;
}

TEST(ModelScaling, SizesAndIonicSums) {
  const ModelParameters p = twoSpecies();
  EXPECT_EQ(p.neq, 3 * 6);
  // The run's work arrays for these counts: a full Jacobian, and a band of widths 3 and 2.
  const taviro::model::WorkspaceSizes full = taviro::model::fullWorkspaceSizes(p.neq);
  EXPECT_EQ(full.LWORK, 18 * (8 * 18 + 24) + 20);
  EXPECT_EQ(full.LIWORK, 5 * 18 + 20);
  const taviro::model::WorkspaceSizes band = taviro::model::bandWorkspaceSizes(p.neq, 3, 2);
  EXPECT_EQ(band.LWORK, 20 + 24 * 18 + (3 + 2 + 1) * 18 + 7 * (2 * 3 + 2 + 1) * 18);
  EXPECT_EQ(band.LIWORK, 5 * 18 + 20);
  EXPECT_EQ(p.fOverRT, kFaraday / (kGasConstant * 300.0));
  const IonicSums s = ionicSums(p);
  EXPECT_EQ(s.membraneLeft, 10.0 + 4.0 * 5.0);
  EXPECT_EQ(s.membraneRight, 2.0 + 4.0 * 4.0);
  EXPECT_EQ(s.left, 10.0 + 4.0 * 20.0);
  EXPECT_EQ(s.right, 1.0 + 4.0 * 3.0);
  EXPECT_EQ(s.average, (30.0 + 18.0 + 90.0 + 13.0) / 8.0);
  EXPECT_DOUBLE_EQ(debyeLength(p, 20.0),
                   std::sqrt(kGasConstant * 300.0 * 7e-10 / (kFaraday * kFaraday * 20.0)));
}

TEST(ModelScaling, ScaleModesAndFinestWidth) {
  const ScaleInput given{2.0, 3.0, 4.0, 5.0};
  const double lambda = 1e-8;
  const double sum = 20.0;
  const double RT_F = kGasConstant * 300.0 / kFaraday;
  struct Case {
    int mode;
    double ls, ts, cs, es;
  };
  // Mode 0 leaves everything unscaled. Mode 2 takes the scales of mode 1 and divides them by the
  // given numbers, the field scale following from the length already divided: RT_F / (lambda / 2)
  // / 5. Mode 3 uses the given numbers as they are, and so does the unlisted mode 7.
  const Case cases[] = {
      {0, 1.0, 1.0, 1.0, 1.0},
      {1, lambda, 1e-9 / (1e-4 * 1e-4) * 10.0, 200.0, RT_F / lambda},
      {2, lambda / 2.0, 1e-9 / (1e-4 * 1e-4) * 10.0 / 3.0, 50.0, RT_F / (lambda / 2.0) / 5.0},
      {3, 2.0, 3.0, 4.0, 5.0},
      {7, 2.0, 3.0, 4.0, 5.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ModelParameters p = twoSpecies();
    p.scaleMode = c.mode;
    chooseScales(p, given, sum, lambda);
    EXPECT_DOUBLE_EQ(p.ls, c.ls);
    EXPECT_DOUBLE_EQ(p.ts, c.ts);
    EXPECT_DOUBLE_EQ(p.cs, c.cs);
    EXPECT_DOUBLE_EQ(p.es, c.es);
  }
  // Modes 1 and 4 replace the width by lambda, modes 2 and 5 read the input as a divisor of
  // lambda, and the others, -1 included, keep it.
  const double hFine[][2] = {{0, 3e-9},   {1, lambda},        {2, lambda / 3e-9}, {3, 3e-9},
                             {4, lambda}, {5, lambda / 3e-9}, {6, 3e-9},          {-1, 3e-9}};
  for (const auto& [mode, expected] : hFine) {
    ModelParameters p = twoSpecies();
    p.gridMode = static_cast<int>(mode);
    // hFine is both input and result, so it is set anew on a fresh record for each mode.
    p.hFine = 3e-9;
    chooseFinestWidth(p, lambda);
    EXPECT_EQ(p.hFine, expected) << "gridMode " << mode;
  }
}

// Every scaled value against its formula, with scales that are not 1.
TEST(ModelScaling, ScaledCoefficients) {
  ModelParameters p = twoSpecies();
  // Four different primes, so that a swapped or missing scale changes the result.
  p.ls = 2.0;
  p.ts = 3.0;
  p.cs = 5.0;
  p.es = 7.0;
  p.tEnd = 12.0;
  // Rescales the record in place, so a second call would divide again: tEnd goes from 12 to 12 / 3
  // = 4.
  scaleParameters(p);
  const double F_RT = p.fOverRT;
  EXPECT_EQ(p.tEnd, 4.0);
  EXPECT_DOUBLE_EQ(p.cLeft[2], 4.0);
  EXPECT_DOUBLE_EQ(p.cRight[2], 0.6);
  EXPECT_DOUBLE_EQ(p.cInitLeft[1], 2.0);
  EXPECT_DOUBLE_EQ(p.cInitRight[1], 0.4);
  // The four rate coefficients share the factor ts / ls = 3 / 2.
  EXPECT_DOUBLE_EQ(p.coefA[2], 1.5 * 1.5);
  EXPECT_DOUBLE_EQ(p.coefB[1], 0.25 * 1.5);
  EXPECT_DOUBLE_EQ(p.coefC[1], 3.0 * 1.5);
  EXPECT_DOUBLE_EQ(p.coefD[2], 6.0 * 1.5);
  EXPECT_DOUBLE_EQ(p.diffCoef[2], 3.0 / 4.0 * 2e-9);
  EXPECT_DOUBLE_EQ(p.migCoef[2], 3.0 * 7.0 / 2.0 * F_RT * -2.0 * 2e-9);
  EXPECT_DOUBLE_EQ(p.convDiffCoef[1], 3.0 * 5.0 / (4.0 * 8.0) * 1e-9);
  EXPECT_DOUBLE_EQ(p.convMigCoef[2], 3.0 * 5.0 * 7.0 / (8.0 * 2.0) * F_RT * -2.0 * 2e-9);
  // Built from coefA already scaled: 0.5 * 1.5 = 0.75, times cs / convConc = 5 / 8, gives 0.46875.
  EXPECT_DOUBLE_EQ(p.convBoundCoef[1], 5.0 / 8.0 * 0.5 * 1.5);
  EXPECT_DOUBLE_EQ(p.fieldCoef, 2.0 * 5.0 * kFaraday / (7.0 * 7e-10));
  // (cs/convConc) sum_k coefB_k cLeft_k, both already scaled.
  EXPECT_DOUBLE_EQ(p.convConst, 5.0 / 8.0 * (0.375 * 2.0 + 1.125 * 4.0));
}

}  // namespace
