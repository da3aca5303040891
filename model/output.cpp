// The result files of a run, all in one place: where they go, how a failed write is reported, and the
// layout of every file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <model/model.h>
#include <model/output.h>
#include <model/text_format.h>

namespace taviro::model {

Simulation::~Simulation() {
  if (etFile != nullptr)
    std::fclose(etFile);
}

// ---- The result directory and its files ----------------------------------------------------------

void createResultDir(const Simulation& run) {
  mkdir(run.resultDir.c_str(), 0777);
}

namespace {

// Lists what was lost in the run; false when it is listed already, its line then shown before. The
// console is flushed so that the line that follows comes after what the console already shows.
bool listAsLost(Simulation& run, const std::string& what) {
  for (const std::string& lost : run.lostOutputs) {
    if (lost == what)
      return false;
  }
  run.lostOutputs.push_back(what);
  std::fflush(stdout);
  return true;
}

// A result file that is a symbolic link is never written through: the link may point anywhere, and
// whoever planted it would decide what a run overwrites.
void reportLink(Simulation& run, const std::string& path) {
  if (!listAsLost(run, path))
    return;
  std::fprintf(stderr, "taviro: %s is a symbolic link: not followed, not written\n", path.c_str());
}

// Opens path for writing without following a symbolic link at its end (flags beside O_WRONLY,
// O_NOFOLLOW and O_CLOEXEC: O_TRUNC for a file written in place, O_EXCL for a temporary one).
std::FILE* openWithoutLinks(Simulation& run, const std::string& path, int flags, const char* reported) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0666);
  const int openError = errno;
  std::FILE* file = descriptor >= 0 ? fdopen(descriptor, "w") : nullptr;
  if (file == nullptr) {
    if (descriptor >= 0)
      close(descriptor);
    std::printf("can't open %s file", reported);
    if (descriptor < 0 && openError == ELOOP)
      reportLink(run, path);
  }
  return file;
}

std::string rewrittenTemporary(const Simulation& run, const char* name) {
  return run.resultDir + "/" + name + kTemporarySuffix;
}

}  // namespace

std::FILE* openResultFile(Simulation& run, const char* name, const char* reported) {
  return openWithoutLinks(run, run.resultDir + "/" + name, O_TRUNC, reported);
}

// A profile rewritten at every step is written whole under a temporary name, created anew (O_EXCL
// after removing what a killed run left, never written through a link), and when closed swapped with
// the file (renameat2 RENAME_EXCHANGE), the previous step's file then removed: a reader, and a run
// killed at any moment, finds one step's profile or the one before, never a mix of two, and a reader
// still holding the previous file keeps it unchanged. (A plain rename over the old file does the same
// but costs, on ext4, a flush of the replaced file at every step: about a fifth of the run time of a
// large case; the swap about a tenth, the price of a new file per step.)
std::FILE* openRewrittenFile(Simulation& run, const char* name, const char* reported) {
  // A directory in the file's place cannot be swapped with: the file cannot be opened.
  struct stat status {};
  const std::string path = run.resultDir + "/" + name;
  if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::printf("can't open %s file", reported);
    return nullptr;
  }
  const std::string temporary = rewrittenTemporary(run, name);
  unlink(temporary.c_str());
  return openWithoutLinks(run, temporary, O_EXCL, reported);
}

void removeRewrittenTemporaries(Simulation& run) {
  for (const char* name : {"00wynC.dat", "00wynJE.dat"})
    unlink(rewrittenTemporary(run, name).c_str());
}

// What could not be written is reported once: a file rewritten after every step would otherwise
// repeat its line a thousand times.
void reportLostOutput(Simulation& run, const char* what, int errorNumber) {
  if (!listAsLost(run, what))
    return;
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

void closeRewrittenFile(Simulation& run, std::FILE* file, const char* name) {
  const bool failedBefore = std::ferror(file) != 0;
  errno = 0;
  const bool closeFailed = std::fclose(file) != 0;
  int errorNumber = closeFailed ? errno : 0;
  bool failed = failedBefore || closeFailed;
  const std::string temporary = rewrittenTemporary(run, name);
  const std::string path = run.resultDir + "/" + name;
  if (!failed) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
      unlink(temporary.c_str());  // the previous step's file
    } else if (std::rename(temporary.c_str(), path.c_str()) != 0) {
      // (No profile yet, the first step, or a file system without the swap: a plain rename.)
      failed = true;
      errorNumber = errno;
    }
  }
  if (failed) {
    unlink(temporary.c_str());  // an incomplete profile is not left behind
    reportLostOutput(run, path.c_str(), errorNumber);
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

// ---- The time series ------------------------------------------------------------------------------

void openTimeSeries(Simulation& run) {
  run.etFile = openResultFile(run, "Et.dat", "Et.dat");
  if (run.etFile != nullptr)
    std::fprintf(run.etFile, "%s %s %s %s \n", "tproc", "mempot", "tcalc", "E(0)");
}

void writeTimeSeriesRow(Simulation& run, double t, double memPot, double leftField) {
  if (run.etFile == nullptr)
    return;
  std::fprintf(run.etFile, "%lg %lg %ld %lg \n", t, memPot, static_cast<long>(run.elapsedSeconds), leftField);
  checkResultWrites(run, run.etFile, "Et.dat");  // flushed: the time series survives an interrupted run
}

void closeTimeSeries(Simulation& run) {
  if (run.etFile != nullptr) {
    closeResultFile(run, run.etFile, "Et.dat");
    run.etFile = nullptr;
  }
}

// ---- The profiles of the observer ----------------------------------------------------------------

namespace {

// Concentration of species k on node i, and field on face i, of the state y (scaled).
double conc(const ModelParameters& p, const double* y, int k, int i) {
  return y[stateIndex(p, k, i)];
}
double field(const ModelParameters& p, const double* y, int i) {
  return y[stateIndex(p, p.nSpecies + 1, i)];
}

}  // namespace

void writeSnapshot(Simulation& run, const double* y, double x, const std::vector<double>& phi) {
  const ModelParameters& p = run.model;
  char name[64];
  std::snprintf(name, sizeof name, "wyn%1.2e.dat", x);
  const std::string reported = run.resultDir + "/" + name;
  std::FILE* file = openResultFile(run, name, reported.c_str());
  if (file == nullptr)
    return;
  {
    FileText out(file);
    for (int i = 0; i <= p.nCells; ++i) {
      out.scientific(p.xFace[i] * p.ls);
      out.character(' ');
      for (int k = 1; k <= p.nSpecies; ++k) {
        out.scientific(conc(p, y, k, i) * p.cs);
        out.character(' ');
      }
      out.scientific(field(p, y, i) * p.es);
      out.character(' ');
      out.scientific(phi[i] * p.es * p.ls);
      out.text(" \n");
    }
  }
  closeResultFile(run, file, name);
}

void writeConcentrationProfile(Simulation& run, const double* y, double x) {
  const ModelParameters& p = run.model;
  std::FILE* file = openRewrittenFile(run, "00wynC.dat", "00wynC.dat");
  if (file == nullptr)
    return;
  {
    // Every number as "%e", the time as "%g" (one value for the whole file).
    FileText out(file);
    out.text("y01 y ");
    char word[32];
    for (int k = 1; k <= p.nSpecies; ++k) {
      std::snprintf(word, sizeof word, "c%d ", k);
      out.text(word);
    }
    out.text("zcSum tproc\n");
    char time[32];
    std::snprintf(time, sizeof time, " %g\n", x * p.ts);
    run.nodeColumns.prepare(p.nCells + 2, 2, [&](int i, int c) {
      return c == 0 ? p.xNode[i] * p.ls : p.xNode[i] / p.xNode[p.nCells + 1];
    });
    for (int i = 0; i <= p.nCells + 1; ++i) {
      out.text(run.nodeColumns.row(i), run.nodeColumns.rowLength(i));
      double zcSum = 0.0;
      for (int k = 1; k <= p.nSpecies; ++k) {
        out.scientific(conc(p, y, k, i) * p.cs);
        out.character(' ');
        zcSum += p.z[k] * conc(p, y, k, i) * p.cs;
      }
      out.scientific(zcSum);
      out.text(time);
    }
  }
  closeRewrittenFile(run, file, "00wynC.dat");
}

void writeFieldAndFluxProfile(Simulation& run, const double* y, double x, const std::vector<double>& phi) {
  const ModelParameters& p = run.model;
  std::FILE* file = openRewrittenFile(run, "00wynJE.dat", "00wynJE.dat");
  if (file == nullptr)
    return;
  {
    FileText out(file);
    out.text("x01 x E mempot ");
    char word[32];
    for (int k = 1; k <= p.nSpecies; ++k) {
      std::snprintf(word, sizeof word, "j_%d ", k);
      out.text(word);
    }
    out.text("zjSum tproc\n");
    char time[32];
    std::snprintf(time, sizeof time, " %g\n", x * p.ts);
    double* const fluxes = run.workspace.faceFluxes;
    faceFluxesInto(p, y, fluxes);
    run.faceColumns.prepare(p.nCells + 1, 2, [&](int i, int c) {
      return c == 0 ? p.xFace[i] * p.ls : p.xFace[i] / p.xFace[p.nCells];
    });
    for (int i = 0; i <= p.nCells; ++i) {
      out.text(run.faceColumns.row(i), run.faceColumns.rowLength(i));
      out.scientific(field(p, y, i) * p.es);
      out.character(' ');
      out.scientific(phi[i] * p.es * p.ls);
      out.character(' ');
      // Each flux once; the two expressions below keep their own order of operations.
      double zjSum = 0.0;
      for (int k = 1; k <= p.nSpecies; ++k) {
        const double J = fluxes[static_cast<std::size_t>((k - 1) * (p.nCells + 1) + i)];
        out.scientific(J * p.cs * p.ls / p.ts);
        out.character(' ');
        zjSum += p.z[k] * J * p.cs * p.ls / p.ts;
      }
      out.scientific(zjSum);
      out.text(time);
    }
  }
  closeRewrittenFile(run, file, "00wynJE.dat");
}

// ---- The files before and after the integration ---------------------------------------------------

void writeGridFile(Simulation& run) {
  const ModelParameters& p = run.model;
  const int N = p.nCells;
  std::FILE* file = openResultFile(run, "xh.dat", "xh.dat");
  if (file == nullptr)
    return;
  {
    // Lines "%d %.14e %.14e %.14e": node, face, width; the last two lines without width, then face.
    FileText out(file);
    const auto line = [&](int i, int count, double a, double b, double c) {
      out.integer(i);
      const double values[] = {a, b, c};
      for (int v = 0; v < count; ++v) {
        out.character(' ');
        out.scientific(values[v], 14);
      }
      out.character('\n');
    };
    for (int i = 0; i <= N - 1; ++i)
      line(i, 3, p.xNode[i] * p.ls, p.xFace[i] * p.ls, p.cellWidth[i] * p.ls);
    line(N, 2, p.xNode[N] * p.ls, p.xFace[N] * p.ls, 0.0);
    line(N + 1, 1, p.xNode[N + 1] * p.ls, 0.0, 0.0);
  }
  closeResultFile(run, file, "xh.dat");
}

namespace {

// One list "\n<name>={{x,v},...};\n " of n + 1 pairs, every number as "%.15f".
template <typename Position, typename Value>
void writeList(std::FILE* file, const char* name, int last, Position position, Value value) {
  FileText out(file);
  out.character('\n');
  out.text(name);
  out.text("={");
  for (int i = 0; i <= last; ++i) {
    out.character('{');
    out.fixed(position(i), 15);
    out.character(',');
    out.fixed(value(i), 15);
    out.character('}');
    if (i < last)
      out.character(',');
  }
  out.text("};\n ");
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

}  // namespace taviro::model
