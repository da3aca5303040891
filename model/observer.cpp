// The step observer: one progress line and one "Et.dat" row per call, and the current profiles of
// concentrations, field, potential and fluxes, all in physical units.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <model/model.h>

Simulation::~Simulation() {
  if (etFile != nullptr)
    std::fclose(etFile);
}

std::int64_t wallClockSeconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::FILE* openResultFile(const Simulation& run, const char* name, const char* reported) {
  const std::string path = run.resultDir + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr)
    std::printf("can't open %s file", reported);
  return file;
}

// What could not be written is reported once: a file rewritten after every step would otherwise
// repeat its line a thousand times.
void reportLostOutput(Simulation& run, const char* what, int errorNumber) {
  for (const std::string& lost : run.lostOutputs) {
    if (lost == what)
      return;
  }
  run.lostOutputs.emplace_back(what);
  std::fflush(stdout);  // the line comes after what the console already shows
  std::fprintf(stderr, "taviro: writing %s failed: %s\n", what,
               errorNumber != 0 ? std::strerror(errorNumber) : "write error");
}

bool outputWasLost(const Simulation& run) {
  return !run.lostOutputs.empty();
}

void closeResultFile(Simulation& run, std::FILE* file, const char* name) {
  const bool failedBefore = std::ferror(file) != 0;
  errno = 0;
  const bool closeFailed = std::fclose(file) != 0;
  if (failedBefore || closeFailed) {
    const std::string path = run.resultDir + "/" + name;
    reportLostOutput(run, path.c_str(), closeFailed ? errno : 0);
  }
}

void checkResultWrites(Simulation& run, std::FILE* file, const char* name) {
  errno = 0;
  const bool flushFailed = std::fflush(file) != 0;
  if (flushFailed || std::ferror(file) != 0) {
    const std::string path = run.resultDir + "/" + name;
    reportLostOutput(run, path.c_str(), flushFailed ? errno : 0);
  }
}

namespace {

// Concentration of species k on node i, and field on face i, of the state y (scaled).
double conc(const ModelParameters& p, const double* y, int k, int i) {
  return y[stateIndex(p, k, i)];
}
double field(const ModelParameters& p, const double* y, int i) {
  return y[stateIndex(p, p.nSpecies + 1, i)];
}

// One row per face: position of the face, the concentrations of node i beside it (node N+1 is not
// written), field and potential. No header line.
void writeSnapshot(Simulation& run, const double* y, double x, const std::vector<double>& phi) {
  const ModelParameters& p = run.model;
  char name[64];
  std::snprintf(name, sizeof name, "wyn%1.2e.dat", x);
  const std::string reported = run.resultDir + "/" + name;
  std::FILE* file = openResultFile(run, name, reported.c_str());
  if (file == nullptr)
    return;
  for (int i = 0; i <= p.nCells; ++i) {
    std::fprintf(file, "%le ", p.xFace[i] * p.ls);
    for (int k = 1; k <= p.nSpecies; ++k)
      std::fprintf(file, "%e ", conc(p, y, k, i) * p.cs);
    std::fprintf(file, "%e ", field(p, y, i) * p.es);
    std::fprintf(file, "%e \n", phi[i] * p.es * p.ls);
  }
  closeResultFile(run, file, name);
}

// Concentration profiles on the nodes, with the charge density sum_k z_k c_k.
void writeConcentrationProfile(Simulation& run, const double* y, double x) {
  const ModelParameters& p = run.model;
  std::FILE* file = openResultFile(run, "00wynC.dat", "00wynC.dat");
  if (file == nullptr)
    return;
  std::fprintf(file, "%s %s ", "y01", "y");
  for (int k = 1; k <= p.nSpecies; ++k)
    std::fprintf(file, "%s%d ", "c", k);
  std::fprintf(file, "%s %s\n", "zcSum", "tproc");
  for (int i = 0; i <= p.nCells + 1; ++i) {
    std::fprintf(file, "%le %le ", p.xNode[i] * p.ls, p.xNode[i] / p.xNode[p.nCells + 1]);
    double zcSum = 0.0;
    for (int k = 1; k <= p.nSpecies; ++k) {
      std::fprintf(file, "%e ", conc(p, y, k, i) * p.cs);
      zcSum += p.z[k] * conc(p, y, k, i) * p.cs;
    }
    std::fprintf(file, "%e %g\n", zcSum, x * p.ts);
  }
  closeResultFile(run, file, "00wynC.dat");
}

// Field, potential and fluxes on the faces, with the current density sum_k z_k J_k.
void writeFieldAndFluxProfile(Simulation& run, const double* y, double x, const std::vector<double>& phi) {
  const ModelParameters& p = run.model;
  std::FILE* file = openResultFile(run, "00wynJE.dat", "00wynJE.dat");
  if (file == nullptr)
    return;
  std::fprintf(file, "%s %s ", "x01", "x");
  std::fprintf(file, "%s ", "E");
  std::fprintf(file, "%s ", "mempot");
  for (int k = 1; k <= p.nSpecies; ++k)
    std::fprintf(file, "%s%d ", "j_", k);
  std::fprintf(file, "%s %s\n", "zjSum", "tproc");
  for (int i = 0; i <= p.nCells; ++i) {
    std::fprintf(file, "%le %le ", p.xFace[i] * p.ls, p.xFace[i] / p.xFace[p.nCells]);
    std::fprintf(file, "%e ", field(p, y, i) * p.es);
    std::fprintf(file, "%e ", phi[i] * p.es * p.ls);
    for (int k = 1; k <= p.nSpecies; ++k) {
      std::fprintf(file, "%e ", faceFlux(p, y, stateIndex(p, k, i)) * p.cs * p.ls / p.ts);
    }
    double zjSum = 0.0;
    for (int k = 1; k <= p.nSpecies; ++k)
      zjSum += p.z[k] * faceFlux(p, y, stateIndex(p, k, i)) * p.cs * p.ls / p.ts;
    std::fprintf(file, "%e %g\n", zjSum, x * p.ts);
  }
  closeResultFile(run, file, "00wynJE.dat");
}

}  // namespace

void observeStep(int* callNumber, double*, double* x, double* y, double*, int*, int*, double* realParams,
                 int*, int*) {
  Simulation& run = simulationOf(realParams);
  const ModelParameters& p = run.model;
  const std::vector<double> phi = potentialProfile(p, y);
  if (p.snapshotFlag != 0)
    writeSnapshot(run, y, *x, phi);

  run.elapsedSeconds = wallClockSeconds() - run.startTime;
  const double memPot = phi[p.nCells] * p.es * p.ls;
  const double leftField = field(p, y, 0) * p.es;
  if (run.etFile != nullptr) {
    std::fprintf(run.etFile, "%lg %lg %ld %lg \n", *x * p.ts, memPot, static_cast<long>(run.elapsedSeconds),
                 leftField);
    checkResultWrites(run, run.etFile, "Et.dat");  // flushed: the time series survives an interrupted run
  }
  std::printf("TAVIRO->Step %3i: t=%1.3e, m_pot=%1.3e E(0)=%1.3e \n", *callNumber, *x * p.ts, memPot,
              leftField);

  writeConcentrationProfile(run, y, *x);
  writeFieldAndFluxProfile(run, y, *x, phi);
}
