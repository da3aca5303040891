// The arrays of a run's record and the physics of its scaled coefficients.
#include <cmath>
#include <cstddef>
#include <initializer_list>

#include <model/model_parameters.h>

namespace taviro::model {

// The returned pointer stays valid as ownedDoubles grows, because a growing vector moves the
// owners and not the arrays. The elements are indeterminate until the caller writes them.
double* allocateArray(ModelParameters& p, std::size_t count) {
  p.ownedDoubles.emplace_back(new double[count]);
  return p.ownedDoubles.back().get();
}

void deriveSizes(ModelParameters& p) {
  p.fOverRT = kFaraday / (kGasConstant * p.temperature);
  p.neq = (p.nSpecies + 1) * (p.nCells + 2);
}

void allocateDerivedArrays(ModelParameters& p) {
  // This also frees the arrays of the input, so diffusivity, z, the concentrations and coefA to
  // coefD dangle until they are allocated again.
  p.ownedDoubles.clear();
  const std::size_t speciesCount = static_cast<std::size_t>(p.nSpecies) + 1;
  for (double** array : {&p.diffCoef, &p.migCoef, &p.convDiffCoef, &p.convMigCoef, &p.convBoundCoef})
    *array = allocateArray(p, speciesCount);
  const std::size_t N = static_cast<std::size_t>(p.nCells);
  p.xFace = allocateArray(p, N + 1);
  p.xNode = allocateArray(p, N + 2);
  p.cellWidth = allocateArray(p, N);
}

double debyeLength(const ModelParameters& p, double S) {
  return std::sqrt(kGasConstant * p.temperature * p.permittivity / (kFaraday * kFaraday * S));
}

// Must run before scaleParameters, which divides the same concentrations by cs in place.
IonicSums ionicSums(const ModelParameters& p) {
  IonicSums sums;
  for (int k = 1; k <= p.nSpecies; ++k)
    sums.membraneLeft += p.z[k] * p.z[k] * p.cInitLeft[k];
  for (int k = 1; k <= p.nSpecies; ++k)
    sums.membraneRight += p.z[k] * p.z[k] * p.cInitRight[k];
  for (int k = 1; k <= p.nSpecies; ++k)
    sums.left += p.z[k] * p.z[k] * p.cLeft[k];
  for (int k = 1; k <= p.nSpecies; ++k)
    sums.right += p.z[k] * p.z[k] * p.cRight[k];
  // With two species of charge +1 and -1 at 100 everywhere, each sum is 200 and the average is 800
  // / 8 = 100.
  sums.average = (((sums.membraneLeft + sums.membraneRight) + sums.left) + sums.right) / (4.0 * p.nSpecies);
  return sums;
}

void chooseScales(ModelParameters& p, const ScaleInput& given, double averageSum, double lambda) {
  const double R = kGasConstant;
  const double F = kFaraday;
  const double T = p.temperature;
  switch (p.scaleMode) {
    case 0:
      p.ls = p.ts = p.cs = p.es = 1.0;
      break;
    case 1:
      p.ls = lambda;
      p.cs = averageSum / 0.1;
      // Reads the ls set just above, so ls has to come first; in mode 2 that ls is already divided
      // by given.ls.
      p.es = (R * T) / (F * p.ls);
      p.ts = (p.diffusivity[1] / (p.d * p.d)) * 10.0;
      break;
    case 2:
      p.ls = lambda / given.ls;
      p.cs = (averageSum / 0.1) / given.cs;
      p.es = ((R * T) / (F * p.ls)) / given.es;
      p.ts = ((p.diffusivity[1] / (p.d * p.d)) * 10.0) / given.ts;
      break;
    default:
      p.ls = given.ls;
      p.ts = given.ts;
      p.cs = given.cs;
      p.es = given.es;
      break;
  }
}

void chooseFinestWidth(ModelParameters& p, double lambda) {
  const int mode = finestWidthMode(p.gridMode);
  if (mode == 1) {
    p.hFine = lambda;
  } else if (mode == 2) {
    // hFine goes in as a divisor and comes out as a physical length: 4 gives lambda / 4. A second
    // call would divide lambda by that length.
    p.hFine = lambda / p.hFine;
  }
}

// Converts in place, so it may run only once per record; it needs fOverRT from deriveSizes and the
// scales from chooseScales.
void scaleParameters(ModelParameters& p) {
  p.tEnd = p.tEnd / p.ts;
  const double ts = p.ts;
  const double ls = p.ls;
  const double cs = p.cs;
  const double es = p.es;
  double B = 0.0;
  for (int k = 1; k <= p.nSpecies; ++k) {
    p.cLeft[k] = p.cLeft[k] / cs;
    p.cRight[k] = p.cRight[k] / cs;
    p.cInitLeft[k] = p.cInitLeft[k] / cs;
    p.cInitRight[k] = p.cInitRight[k] / cs;
    p.coefA[k] = p.coefA[k] * (ts / ls);
    p.coefB[k] = p.coefB[k] * (ts / ls);
    p.coefC[k] = p.coefC[k] * (ts / ls);
    p.coefD[k] = p.coefD[k] * (ts / ls);
    const double D = p.diffusivity[k];
    p.diffCoef[k] = (ts / (ls * ls)) * D;
    // Under scale mode 1, es ls = RT/F, so this reduces to z_k diffCoef_k up to rounding.
    p.migCoef[k] = ((ts * es / ls) * p.fOverRT) * p.z[k] * D;
    p.convDiffCoef[k] = (ts * cs / (ls * ls * p.convConc)) * D;
    p.convMigCoef[k] = ((ts * cs * es / (p.convConc * ls)) * p.fOverRT) * p.z[k] * D;
    // Takes coefA after its scaling by ts/ls above; likewise B sums the scaled coefB and cLeft, so
    // these lines must follow the conversions.
    p.convBoundCoef[k] = (cs / p.convConc) * p.coefA[k];
    B += p.coefB[k] * p.cLeft[k];
  }
  // With scale mode 1 and lambda the Debye length of averageSum, this comes to cs / averageSum =
  // 10.
  p.fieldCoef = (ls * cs * kFaraday) / (es * p.permittivity);
  p.convConst = (cs / p.convConc) * B;
}

}  // namespace taviro::model
