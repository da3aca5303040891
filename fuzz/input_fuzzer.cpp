// Fuzz target of the input reader: any text either reads, giving parameters the run can use, or is
// refused with one InputError line "fuzz.inp:<line>: <message>" (the program prints it and exits with
// code 1). What the reader accepts then builds its grid and evaluates the right-hand side once on the
// initial state, so that a count or width the reader lets through cannot make those read outside
// their arrays.
//
// Anything else stops the fuzzer: another exception, a message of several lines or without the file
// and line, accepted parameters that are not finite or not consistent, a grid that does not fill the
// domain, and every sanitizer report.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <driver/grid.h>
#include <driver/input.h>
#include <model/model.h>
#include <model/model_parameters.h>
#include <model/simulation.h>

using taviro::model::ModelParameters;
using taviro::model::Simulation;

// ---- Memory -------------------------------------------------------------------------------------

// A count of a few thousand cells would ask for gigabytes of integrator workspace, which the run (not
// the reader) allocates. Here every allocation above this limit fails the way it fails on a machine
// without the memory, so that no input makes the reader or the evaluation below allocate that much.
constexpr std::size_t kAllocationLimit = std::size_t{64} << 20;

void* limitedAllocation(std::size_t size) {
  if (size > kAllocationLimit)
    throw std::bad_alloc();
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr)
    throw std::bad_alloc();
  return memory;
}

void* operator new(std::size_t size) {
  return limitedAllocation(size);
}
void* operator new[](std::size_t size) {
  return limitedAllocation(size);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

// The sanitizer runtime keeps operator new for its own callers; its blocks may reach the delete above
// and ours its delete, which is the same allocator underneath.
extern "C" const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0";
}

namespace {

constexpr const char* kFileName = "fuzz.inp";

[[noreturn]] void fault(const std::string& what, const std::string& detail = "") {
  std::fprintf(stderr, "input fuzzer: %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

int lineCount(const std::string& text) {
  int lines = 1;
  for (char c : text)
    lines += c == '\n';
  return lines;
}

// "fuzz.inp:<line>: <message>" on one line, the line within the text (line 0 only for the memory
// message, which names no line: "fuzz.inp: <message>").
void checkRefusal(const std::string& message, const std::string& text) {
  if (message.find('\n') != std::string::npos)
    fault("refusal of more than one line", message);
  const std::string head = std::string(kFileName) + ":";
  if (message.compare(0, head.size(), head) != 0)
    fault("refusal does not name the file", message);
  std::size_t at = head.size();
  if (message.compare(at, 1, " ") == 0) {
    if (message.find("not enough memory") == std::string::npos)
      fault("refusal without a line number", message);
    return;
  }
  std::size_t digits = 0;
  while (at + digits < message.size() && std::isdigit(static_cast<unsigned char>(message[at + digits])))
    ++digits;
  if (digits == 0 || digits > 9 || message.compare(at + digits, 2, ": ") != 0 ||
      message.size() <= at + digits + 2)
    fault("refusal not of the form file:line: message", message);
  const int line = std::stoi(message.substr(at, digits));
  if (line < 1 || line > lineCount(text))
    fault("refusal names a line outside the file", message);
}

bool finite(double value) {
  return std::isfinite(value);
}
bool positiveFinite(double value) {
  return value > 0.0 && std::isfinite(value);
}

// What the run relies on after a successful read.
void checkAccepted(const ModelParameters& p) {
  const int N = p.nCells;
  const int M = p.nSpecies;
  if (M < 2 || N < 2 || N % 2 != 0 || p.nUniform < 0 || N / 2 - p.nUniform < 2)
    fault("accepted counts the grid cannot use");
  if (p.neq != (M + 1) * (N + 2))
    fault("equation count does not follow the counts");
  for (double value : {p.ls, p.ts, p.cs, p.es, p.hFine, p.temperature, p.permittivity, p.fOverRT})
    if (!positiveFinite(value))
      fault("accepted a scale, width or constant that is not positive and finite");
  if (!finite(p.tEnd) || !finite(p.fieldCoef) || !finite(p.d / p.ls) || !finite(p.hFine / p.ls))
    fault("accepted parameters whose scaled values are not finite");
  if (!(p.tEnd > 0.0))
    fault("accepted an end time that is not positive");
  for (int k = 1; k <= M; ++k) {
    for (double value : {p.diffusivity[k], p.z[k], p.cLeft[k], p.cRight[k], p.cInitLeft[k], p.cInitRight[k],
                         p.diffCoef[k], p.migCoef[k]}) {
      if (!finite(value))
        fault("accepted a species value whose scaled value is not finite", "species " + std::to_string(k));
    }
    if (p.diffusivity[k] < 0.0 || p.cLeft[k] < 0.0 || p.cRight[k] < 0.0 || p.cInitLeft[k] < 0.0 ||
        p.cInitRight[k] < 0.0)
      fault("accepted a negative diffusivity or concentration", "species " + std::to_string(k));
    // coefA and coefB enter only the convective terms.
    if (p.convectionFlag != 0) {
      for (double value :
           {p.coefA[k], p.coefB[k], p.convDiffCoef[k], p.convMigCoef[k], p.convBoundCoef[k], p.convConst}) {
        if (!finite(value))
          fault("accepted convective coefficients that are not finite", "species " + std::to_string(k));
      }
    }
  }
}

// The grid of accepted parameters: faces from 0 to d/ls, strictly increasing, widths positive.
void checkGrid(ModelParameters& p) {
  const int N = p.nCells;
  const double q = taviro::driver::buildGrid(p);
  if (!(q >= 1.0) || !std::isfinite(q))
    fault("growth ratio not a finite number of at least 1", std::to_string(q));
  if (p.xFace[0] != 0.0)
    fault("first face not at 0");
  for (int i = 1; i <= N; ++i) {
    if (!(p.xFace[i] > p.xFace[i - 1]) || !std::isfinite(p.xFace[i]))
      fault("faces not strictly increasing", "face " + std::to_string(i));
  }
  const double span = p.d / p.ls;
  if (!(std::fabs(p.xFace[N] - span) <= 1e-6 * span))
    fault("grid does not span the domain", std::to_string(p.xFace[N]) + " against " + std::to_string(span));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader echoes the file on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A simulation of its own for every input: its arrays are freed when it ends.
  Simulation sim;
  ModelParameters& p = sim.model;
  bool accepted = false;
  try {
    taviro::driver::parseInput(p, kFileName, text);
    accepted = true;
  } catch (const taviro::driver::InputError& error) {
    checkRefusal(error.what(), text);
  } catch (const std::exception& error) {
    fault("exception other than InputError", error.what());
  }
  if (accepted) {
    checkAccepted(p);
    checkGrid(p);
    // The state and the flux scratch of the run, without the integrator's work arrays.
    taviro::model::allocateWorkspace(sim.workspace, p, {});
    setInitialState(p, sim.workspace.y);
    std::vector<double> f(static_cast<std::size_t>(p.neq));
    int n = p.neq;
    double x = 0.0;
    taviro::model::evalRhs(&n, &x, sim.workspace.y, f.data(), simulationParams(sim), nullptr);
  }
  return 0;
}
