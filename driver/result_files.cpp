// Grid file, Henderson potential and steady-state file.
#include <cmath>
#include <cstdio>
#include <vector>

#include <driver/result_files.h>
#include <model/model.h>
#include <model/model_parameters.h>

void writeGridFile(Simulation& run) {
  const ModelParameters& p = run.model;
  const int N = p.nCells;
  std::FILE* file = openResultFile(run, "xh.dat", "xh.dat");
  if (file == nullptr)
    return;
  for (int i = 0; i <= N - 1; ++i) {
    std::fprintf(file, "%d %.14e %.14e %.14e\n", i, p.xNode[i] * p.ls, p.xFace[i] * p.ls,
                 p.cellWidth[i] * p.ls);
  }
  std::fprintf(file, "%d %.14e %.14e\n", N, p.xNode[N] * p.ls, p.xFace[N] * p.ls);
  std::fprintf(file, "%d %.14e\n", N + 1, p.xNode[N + 1] * p.ls);
  closeResultFile(run, file, "xh.dat");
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

namespace {

// One list "\n<name>={{x,v},...};\n " of n + 1 pairs.
template <typename Position, typename Value>
void writeList(std::FILE* file, const char* name, int last, Position position, Value value) {
  std::fprintf(file, "\n%s={", name);
  for (int i = 0; i <= last; ++i) {
    std::fprintf(file, "{%.15f,%.15f}", position(i), value(i));
    if (i < last)
      std::fputc(',', file);
  }
  std::fprintf(file, "};\n ");
}

}  // namespace

void writeSteadyStateFile(Simulation& run, const double* y, double henPot) {
  const ModelParameters& p = run.model;
  const int N = p.nCells;
  const int M = p.nSpecies;
  std::FILE* file = openResultFile(run, "cdfi.dat", "cdfi.dat");
  if (file == nullptr)
    return;
  const std::vector<double> phi = potentialProfile(p, y);
  auto conc = [&](int k, int i) { return y[stateIndex(p, k, i)]; };
  auto field = [&](int i) { return y[stateIndex(p, M + 1, i)]; };

  // The last species is not written; the right value is node N, the centre of the last cell.
  for (int k = 1; k <= M - 1; ++k) {
    std::fprintf(file, "c%dL=%.15f;c%dR=%.15f;\n", k, conc(k, 0) * p.cs, k, conc(k, N) * p.cs);
  }
  for (int k = 1; k <= M - 1; ++k)
    std::fprintf(file, "z%d=%d;\n", k, static_cast<int>(p.z[k]));
  std::fprintf(file, "pot=%.15f;\n", phi[N] * p.es * p.ls);
  std::fprintf(file, "d=%.15f;", p.d);

  auto facePosition = [&](int i) { return p.xFace[i] * p.ls; };
  auto nodePosition = [&](int i) { return p.xNode[i] * p.ls; };
  // Potential in units of RT/F, field in units of RT/(F m).
  writeList(file, "tvss", N, facePosition, [&](int i) { return phi[i] * p.es * p.ls * p.fOverRT; });
  writeList(file, "tefss", N, facePosition, [&](int i) { return field(i) * p.es * p.fOverRT; });
  writeList(file, "tc1ss", N + 1, nodePosition, [&](int i) { return conc(1, i) * p.cs; });
  writeList(file, "tc2ss", N + 1, nodePosition, [&](int i) { return conc(2, i) * p.cs; });
  std::fprintf(file, "HenPot=%g;\n", henPot);
  closeResultFile(run, file, "cdfi.dat");
}
