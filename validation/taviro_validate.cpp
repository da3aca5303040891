// taviro-validate: runs TAVIRO on cells whose steady membrane potential theory knows, and compares.
//
// For every case it writes an input file into a folder of its own, runs the program there as a user
// would in a script (`echo case.inp | taviro`), reads the final potential from res.taviro/cdfi.dat
// ("pot=", 15 decimals) and the last row of res.taviro/Et.dat, and the Henderson value from the
// console ("HenPot=", 15 decimals), and compares them with the formulas of theory.h:
//
//   salt     1:1 salt concentration cells, thick membrane: −(RT/F)·(D₊ − D₋)/(D₊ + D₋)·ln(c_R/c_L)
//   biionic  two salts with a common anion, thick membrane: Planck's junction potential
//   thin     a membrane much thinner than the Debye length: the constant-field (GHK) potential
//   grid     one salt cell on N = 50, 100, 200, 400 cells: the error must shrink as N grows
//   transient  the whole curve of Et.dat on grids fine at the centre too (grid mode 5): for a single
//            salt every row from 1e-7 s on within 1 % of the Henderson value (theory: once the charge
//            has relaxed, the diffusion potential of an electroneutral 1:1 junction does not depend on
//            the shape of its profile), and for every cell the curves of N and 2N cells within 0.05 mV
//            (0.4 % of a potential above 12.5 mV) of each other from 1e-7 s on, compared at the rows
//            of N by interpolation in log t
//
// Each case has a stated bound on |TAVIRO − theory|; beyond it the case fails. Every case also
// checks that the run ended with exit code 0 at its end time, that the last row of Et.dat agrees
// with cdfi.dat, and that the program's Henderson value is the formula's. The table goes to standard
// output (--markdown: as a Markdown table); the exit code is 0 when every case passed, 1 otherwise,
// 2 for a usage error.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <validation/theory.h>

namespace fs = std::filesystem;
using taviro::validation::Ion;

namespace {

// ---- Cells and cases ------------------------------------------------------------------------------

struct Species {
  std::string name;
  Ion ion;  // D, z, bath concentrations; the two initial halves take the bath values
};

// One input file. The defaults are those of the thick-membrane cells: 100 µm, Debye scales, finest
// width half the average Debye length, 10 cells of it at each end, water at 25 °C.
struct Cell {
  std::string title;
  int scaleMode = 1;
  double ls = 1, ts = 1, cs = 1, es = 1;
  int N = 200;
  int nUniform = 10;
  double d = 1e-4;
  int gridMode = 2;
  double hFine = 2;
  double temperature = 298.15;
  double permittivity = 6.95e-10;
  double tEnd = 200;
  std::vector<Species> species;

  std::vector<Ion> ions() const {
    std::vector<Ion> all;
    for (const Species& s : species)
      all.push_back(s.ion);
    return all;
  }
};

enum class Theory { saltCell, planck, goldman };

const char* theoryName(Theory theory) {
  switch (theory) {
    case Theory::saltCell:
      return "salt cell";
    case Theory::planck:
      return "Planck";
    case Theory::goldman:
      return "constant field";
  }
  return "?";
}

struct Case {
  std::string group;  // salt, biionic, thin, grid, transient
  std::string name;
  Cell cell;
  Theory theory;
  double boundMicrovolts;  // the case fails when |TAVIRO − theory| exceeds this
};

// What a case's curve of Et.dat must show: every row from kTransientFrom on within kHendersonShare of
// the Henderson value (`atHenderson`), and within kCurveFloor (or kCurveShare of the potential) of the curve
// of the case `coarserCase`.
struct CurveCheck {
  std::string caseName;
  bool atHenderson = false;
  std::string coarserCase;   // empty: none
  bool decadeTable = false;  // the worst deviation from Henderson per decade of time is printed
};

constexpr double kTransientFrom = 1e-7;   // s: the charge has relaxed (eps/sigma is about 1 ns)
constexpr double kHendersonShare = 0.01;  // of |Henderson|
// Between the curves of N and 2N cells: 0.05 mV for the NaCl cell (0.4 % of its 12.3 mV), the same
// share of the potential for larger ones.
constexpr double kCurveFloor = 5e-5;  // V
constexpr double kCurveShare = 0.004;

// Diffusion coefficients at infinite dilution, 25 °C, m²/s.
constexpr double kNa = 1.334e-9, kK = 1.957e-9, kH = 9.311e-9, kLi = 1.029e-9, kCl = 2.032e-9;

Species cation(const char* name, double D, double cL, double cR) {
  return {name, {D, 1, cL, cR}};
}
Species anion(const char* name, double D, double cL, double cR) {
  return {name, {D, -1, cL, cR}};
}

Cell saltCell(const char* title, Species plus, Species minus) {
  Cell cell;
  cell.title = title;
  cell.species = {plus, minus};
  return cell;
}

// Two 1:1 salts with chloride in common: cation A only on the left, cation B only on the right.
Cell biionicCell(const char* title, Species left, Species right, double cL, double cR) {
  Cell cell;
  cell.title = title;
  left.ion.cLeft = cL, left.ion.cRight = 0;
  right.ion.cLeft = 0, right.ion.cRight = cR;
  cell.species = {left, right, anion("Cl-", kCl, cL, cR)};
  return cell;
}

// A membrane of 1 nm at micromolar concentrations, where the Debye length is some 100 nm: explicit
// scales (1 nm, 1 µs, 0.01 mol/m³, RT/(F·1 nm)) and a nearly uniform grid of 40 cells. Diffusion
// across 1 nm takes a nanosecond, but the membrane charges up like a capacitor through the
// resistance of its thin solution, with the time constant ε/σ of some microseconds (σ the
// conductivity): the run lasts 10 ms, a thousand of those.
Cell thinCell(Cell cell) {
  cell.scaleMode = 3;
  cell.ls = 1e-9;
  cell.ts = 1e-6;
  cell.cs = 0.01;
  cell.es = taviro::validation::thermalVoltage(cell.temperature) / cell.ls;
  cell.d = 1e-9;
  cell.N = 40;
  cell.nUniform = 4;
  cell.gridMode = 0;  // the width as given, fine at the boundaries only
  cell.hFine = 2e-11;
  cell.tEnd = 1e-2;
  return cell;
}

Cell withGrid(Cell cell, int N) {
  cell.N = N;
  cell.nUniform = N / 20;
  return cell;
}

// Grid mode 5, fine at the centre too, with N cells: nUniform = N/50 cells of the width λ·200/N at each
// fine end (N = 200: four cells of the Debye length), so that 2N halves every cell of N.
Cell withFineCentre(Cell cell, int N) {
  cell.N = N;
  cell.nUniform = N / 50;
  cell.gridMode = 5;
  cell.hFine = N / 200.0;  // hFine = λ/value
  return cell;
}

// clang-format off
std::vector<Case> allCases(std::vector<CurveCheck>& checks) {
  const Cell nacl = saltCell("NaCl 100 | 10", cation("Na+", kNa, 100, 10), anion("Cl-", kCl, 100, 10));
  Cell licl = saltCell("LiCl 1 | 100 at 37 C", cation("Li+", kLi, 1, 100), anion("Cl-", kCl, 1, 100));
  licl.temperature = 310.15;
  std::vector<Case> cases = {
    {"salt", "NaCl 100 | 10", nacl, Theory::saltCell, 20},
    {"salt", "HCl 10 | 1", saltCell("HCl 10 | 1", cation("H+", kH, 10, 1), anion("Cl-", kCl, 10, 1)),
     Theory::saltCell, 60},
    {"salt", "LiCl 1 | 100, 37 C", licl, Theory::saltCell, 100},
    {"salt", "KCl 10 | 1", saltCell("KCl 10 | 1", cation("K+", kK, 10, 1), anion("Cl-", kCl, 10, 1)),
     Theory::saltCell, 5},
    {"biionic", "NaCl 100 | KCl 100", biionicCell("NaCl 100 | KCl 100", cation("Na+", kNa, 0, 0),
     cation("K+", kK, 0, 0), 100, 100), Theory::planck, 20},
    {"biionic", "NaCl 100 | KCl 10", biionicCell("NaCl 100 | KCl 10", cation("Na+", kNa, 0, 0),
     cation("K+", kK, 0, 0), 100, 10), Theory::planck, 30},
    {"biionic", "HCl 10 | NaCl 100", biionicCell("HCl 10 | NaCl 100", cation("H+", kH, 0, 0),
     cation("Na+", kNa, 0, 0), 10, 100), Theory::planck, 30},
    {"thin", "HCl 0.01 | 0.001, d = 1 nm", thinCell(saltCell("thin HCl", cation("H+", kH, 0.01, 0.001),
     anion("Cl-", kCl, 0.01, 0.001))), Theory::goldman, 10},
    {"thin", "NaCl 0.01 | KCl 0.001, d = 1 nm", thinCell(biionicCell("thin NaCl | KCl",
     cation("Na+", kNa, 0, 0), cation("K+", kK, 0, 0), 0.01, 0.001)), Theory::goldman, 10},
  };
  for (int N : {50, 100, 200, 400})
    cases.push_back({"grid", "NaCl 100 | 10, N = " + std::to_string(N), withGrid(nacl, N), Theory::saltCell,
                     N == 400 ? 5.0 : 1e6});

  // The transient on grids fine at the centre: two single salts with D+ - D- of both signs, and a
  // bi-ionic junction, whose curve has no closed form, by its convergence alone.
  checks = {{"NaCl 100 | 10", false, "", true}};  // the boundary grid's transient, for comparison
  const Cell hcl = saltCell("HCl 100 | 10", cation("H+", kH, 100, 10), anion("Cl-", kCl, 100, 10));
  const Cell biionic = biionicCell("NaCl 100 | KCl 10", cation("Na+", kNa, 0, 0), cation("K+", kK, 0, 0), 100, 10);
  const struct { const char* name; Cell cell; Theory theory; bool single; int N; } transients[] = {
    {"NaCl 100 | 10", nacl, Theory::saltCell, true, 200},
    {"HCl 100 | 10", hcl, Theory::saltCell, true, 200},
    {"NaCl 100 | KCl 10", biionic, Theory::planck, false, 200},
  };
  for (const auto& t : transients) {
    const std::string coarse = std::string(t.name) + ", transient, N = " + std::to_string(t.N);
    const std::string fine = std::string(t.name) + ", transient, N = " + std::to_string(2 * t.N);
    cases.push_back({"transient", coarse, withFineCentre(t.cell, t.N), t.theory, 200});
    cases.push_back({"transient", fine, withFineCentre(t.cell, 2 * t.N), t.theory, 100});
    checks.push_back({coarse, t.single, "", t.single});
    checks.push_back({fine, t.single, coarse, t.single});
  }
  // The grid of examples/bir2-transient.inp: 176 cells, eight of twice the Debye length at each fine end.
  Cell example = nacl;
  example.N = 176, example.nUniform = 8, example.gridMode = 5, example.hFine = 0.5;
  const std::string exampleName = "NaCl 100 | 10, transient, bir2-transient.inp";
  cases.push_back({"transient", exampleName, example, Theory::saltCell, 200});
  checks.push_back({exampleName, true, "", true});
  return cases;
}
// clang-format on

double theoryPotential(const Case& c) {
  const std::vector<Ion> ions = c.cell.ions();
  switch (c.theory) {
    case Theory::saltCell:
      return taviro::validation::saltCellPotential(ions[0].D, ions[1].D, ions[0].cLeft, ions[0].cRight,
                                                   c.cell.temperature);
    case Theory::planck:
      return taviro::validation::planckPotential(ions, c.cell.temperature);
    case Theory::goldman:
      return taviro::validation::goldmanPotential(ions, c.cell.temperature);
  }
  return NAN;
}

// ---- The input file -------------------------------------------------------------------------------

std::string inputFile(const Cell& cell) {
  std::ostringstream out;
  out.precision(10);
  out << cell.title << " (written by taviro-validate)\n"
      << "Scale mode and the scales ls ts cs es\n"
      << cell.scaleMode << ' ' << cell.ls << ' ' << cell.ts << ' ' << cell.cs << ' ' << cell.es << '\n'
      << "Snapshot files\n0\n"
      << "Convection\n0\n"
      << "Number of cells N\n"
      << cell.N << '\n'
      << "Cells of the finest width at each end\n"
      << cell.nUniform << '\n'
      << "Membrane thickness d [m]\n"
      << cell.d << '\n'
      << "Grid mode and value\n"
      << cell.gridMode << ' ' << cell.hFine << '\n'
      << "Number of species M\n"
      << cell.species.size() << '\n'
      << "Concentration dividing the convective coefficients [mol/m3]\n100\n"
      << "Temperature [K]\n"
      << cell.temperature << '\n'
      << "Permittivity [F/m]\n"
      << cell.permittivity << '\n'
      << "End time [s]\n"
      << cell.tEnd << '\n';
  for (const Species& s : cell.species) {
    out << s.name << '\n'
        << "D [m2/s]:: " << s.ion.D << '\n'
        << "z:: " << s.ion.z << '\n'
        << "cLeft [mol/m3]:: " << s.ion.cLeft << '\n'
        << "cInit left right [mol/m3]:: " << s.ion.cLeft << ' ' << s.ion.cRight << '\n'
        << "cRight [mol/m3]:: " << s.ion.cRight << '\n'
        << "a:: 0\nb:: 0\nc:: 0\nd:: 0\n";
  }
  return out.str();
}

// ---- One run --------------------------------------------------------------------------------------

struct Outcome {
  int exitCode = -1;
  double pot = NAN;          // cdfi.dat "pot=", V
  double lastRowPot = NAN;   // last row of Et.dat, V
  double lastRowTime = NAN;  // its time, s
  double previousRowPot = NAN;
  double henPot = NAN;              // console "HenPot=", V
  std::vector<double> times, pots;  // every row of Et.dat: t in s, mempot in V
  double seconds = 0;
  std::string problem;  // empty when the run and its files are as they should be
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number after `key` in `text` (the last occurrence), or NaN.
double valueAfter(const std::string& text, const std::string& key) {
  const std::size_t at = text.rfind(key);
  if (at == std::string::npos)
    return NAN;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

std::string shellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Outcome run(const Case& c, const fs::path& folder, const std::string& taviro) {
  Outcome outcome;
  fs::create_directories(folder);
  std::ofstream(folder / "case.inp") << inputFile(c.cell);
  const std::string command = "cd " + shellQuote(folder.string()) + " && echo case.inp | " +
                              shellQuote(taviro) + " > console.txt 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  const std::string console = readFile(folder / "console.txt");
  outcome.henPot = valueAfter(console, "HenPot=");
  outcome.pot = valueAfter(readFile(folder / "res.taviro" / "cdfi.dat"), "pot=");
  std::ifstream et(folder / "res.taviro" / "Et.dat");
  std::string line;
  std::getline(et, line);  // tproc mempot tcalc E(0)
  int rows = 0;
  while (std::getline(et, line)) {
    double t = NAN, pot = NAN;
    if (std::sscanf(line.c_str(), "%lf %lf", &t, &pot) != 2)
      continue;
    outcome.previousRowPot = outcome.lastRowPot;
    outcome.lastRowTime = t;
    outcome.lastRowPot = pot;
    outcome.times.push_back(t);
    outcome.pots.push_back(pot);
    ++rows;
  }

  std::ostringstream problem;
  if (outcome.exitCode != 0)
    problem << "exit code " << outcome.exitCode << " (see " << (folder / "console.txt").string() << ")";
  else if (rows < 2 || std::isnan(outcome.pot))
    problem << "no result files";
  else if (std::abs(outcome.lastRowTime - c.cell.tEnd) > 1e-5 * c.cell.tEnd)
    problem << "Et.dat ends at t = " << outcome.lastRowTime << " s, not at " << c.cell.tEnd << " s";
  else if (std::abs(outcome.lastRowPot - outcome.pot) > 1e-5 * std::abs(outcome.pot) + 1e-12)
    problem << "Et.dat ends at " << outcome.lastRowPot << " V but cdfi.dat says " << outcome.pot << " V";
  else {
    const double ours = taviro::validation::hendersonPotential(c.cell.ions(), c.cell.temperature);
    if (std::isfinite(ours) && !(std::abs(outcome.henPot - ours) <= 1e-9 * std::abs(ours) + 1e-13))
      problem << "the program's Henderson value " << outcome.henPot << " V is not the formula's " << ours
              << " V";
  }
  outcome.problem = problem.str();
  return outcome;
}

// ---- The transient --------------------------------------------------------------------------------

// The curve (t, V) at time t > 0, linear in log t between its rows; NaN outside its rows from t > 0 on.
double curveAt(const Outcome& curve, double t) {
  const std::vector<double>& ts = curve.times;
  for (std::size_t i = 1; i < ts.size(); ++i) {
    if (ts[i - 1] > 0 && ts[i - 1] <= t && t <= ts[i]) {
      if (ts[i] == ts[i - 1])
        return curve.pots[i];
      const double w = std::log(t / ts[i - 1]) / std::log(ts[i] / ts[i - 1]);
      return (1 - w) * curve.pots[i - 1] + w * curve.pots[i];
    }
  }
  return NAN;
}

// Largest |V - Henderson| / |Henderson| over the rows with t >= from.
double worstShareOfHenderson(const Outcome& curve, double henderson, double from) {
  double worst = 0;
  for (std::size_t i = 0; i < curve.times.size(); ++i)
    if (curve.times[i] >= from)
      worst = std::max(worst, std::abs(curve.pots[i] - henderson) / std::abs(henderson));
  return worst;
}

// Largest |coarse - fine| over the rows of the coarse curve with t >= from, the fine curve interpolated
// there; NaN when a row lies outside the fine curve.
double worstCurveDifference(const Outcome& coarse, const Outcome& fine, double from) {
  double worst = 0;
  for (std::size_t i = 0; i < coarse.times.size(); ++i) {
    if (coarse.times[i] < from)
      continue;
    const double difference = std::abs(coarse.pots[i] - curveAt(fine, coarse.times[i]));
    if (std::isnan(difference))
      return NAN;
    worst = std::max(worst, difference);
  }
  return worst;
}

const CurveCheck* curveCheckOf(const std::vector<CurveCheck>& checks, const std::string& caseName) {
  for (const CurveCheck& check : checks)
    if (check.caseName == caseName)
      return &check;
  return nullptr;
}

// ---- The table ------------------------------------------------------------------------------------

struct Row {
  const Case* c;
  Outcome outcome;
  double theory;
  double error;  // TAVIRO − theory, V
  bool passed;
  std::string note;
};

std::string fixed(double value, int decimals) {
  if (std::isnan(value))
    return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A table cell in Markdown: the bar that separates the two baths in a case name must not end the cell.
std::string markdownText(const std::string& text) {
  std::string escaped;
  for (char c : text)
    escaped += c == '|' ? std::string("\\|") : std::string(1, c);
  return escaped;
}

void printTable(const std::vector<Row>& rows, bool markdown) {
  const std::vector<std::string> head = {"case",      "N",       "TAVIRO mV", "theory",
                                         "theory mV", "diff uV", "bound uV",  "Henderson mV",
                                         "Planck mV", "run s",   "result"};
  std::vector<std::vector<std::string>> table = {head};
  for (const Row& row : rows) {
    const std::vector<Ion> ions = row.c->cell.ions();
    const double T = row.c->cell.temperature;
    table.push_back({row.c->name, std::to_string(row.c->cell.N), fixed(row.outcome.pot * 1e3, 4),
                     theoryName(row.c->theory), fixed(row.theory * 1e3, 4), fixed(row.error * 1e6, 1),
                     row.c->boundMicrovolts >= 1e6 ? "-" : fixed(row.c->boundMicrovolts, 0),
                     fixed(taviro::validation::hendersonPotential(ions, T) * 1e3, 4),
                     fixed(taviro::validation::planckPotential(ions, T) * 1e3, 4),
                     fixed(row.outcome.seconds, 1),
                     (row.passed ? "pass" : "FAIL") + (row.note.empty() ? "" : " (" + row.note + ")")});
  }
  std::vector<std::size_t> width(head.size(), 0);
  for (const auto& line : table)
    for (std::size_t col = 0; col < line.size(); ++col)
      width[col] = std::max(width[col], (markdown ? markdownText(line[col]) : line[col]).size());
  for (std::size_t r = 0; r < table.size(); ++r) {
    std::string text = markdown ? "| " : "";
    for (std::size_t col = 0; col < head.size(); ++col) {
      std::string cell = markdown ? markdownText(table[r][col]) : table[r][col];
      cell.resize(width[col], ' ');
      text += cell + (markdown ? " | " : "  ");
    }
    std::cout << text << '\n';
    if (markdown && r == 0) {
      std::string rule = "|";
      for (std::size_t col = 0; col < head.size(); ++col)
        rule += std::string(width[col] + 2, '-') + "|";
      std::cout << rule << '\n';
    }
  }
}

// The worst |mempot - Henderson| / |Henderson| of Et.dat in each decade of time, one column per case
// that asks for it.
void printDecades(const std::vector<Row>& rows, const std::vector<CurveCheck>& checks, bool markdown) {
  std::vector<const Row*> shown;
  for (const Row& row : rows) {
    const CurveCheck* check = curveCheckOf(checks, row.c->name);
    if (check != nullptr && check->decadeTable && !row.outcome.times.empty())
      shown.push_back(&row);
  }
  if (shown.empty())
    return;
  std::cout << "\nWorst |mempot - Henderson| / |Henderson| of Et.dat by decade of time, %:\n";
  std::string head = markdown ? "| t from | to |" : "t from   to     ";
  for (const Row* row : shown)
    head += markdown
                ? " " + markdownText(row->c->name) + " grid " + std::to_string(row->c->cell.gridMode) + " |"
                : "  " + row->c->name + " (gridMode " + std::to_string(row->c->cell.gridMode) + ")";
  std::cout << head << '\n';
  if (markdown) {
    std::string rule = "|---|---|";
    for (std::size_t i = 0; i < shown.size(); ++i)
      rule += "---|";
    std::cout << rule << '\n';
  }
  for (int decade = -9; decade <= 2; ++decade) {
    const double from = std::pow(10.0, decade), to = std::pow(10.0, decade + 1);
    char span[64];
    std::snprintf(span, sizeof span, markdown ? "| 1e%d | 1e%d |" : "1e%-5d  1e%-5d", decade, decade + 1);
    std::string line = span;
    for (const Row* row : shown) {
      const double henderson =
          taviro::validation::hendersonPotential(row->c->cell.ions(), row->c->cell.temperature);
      double worst = NAN;
      for (std::size_t i = 0; i < row->outcome.times.size(); ++i) {
        const double t = row->outcome.times[i];
        if (t >= from && t < to) {
          const double share = std::abs(row->outcome.pots[i] - henderson) / std::abs(henderson) * 100;
          worst = std::isnan(worst) ? share : std::max(worst, share);
        }
      }
      std::string cell = fixed(worst, 3);
      if (markdown) {
        line += " " + cell + " |";
      } else {
        const std::size_t width = row->c->name.size() + 14;
        line += "  " + std::string(width > cell.size() ? width - cell.size() : 0, ' ') + cell;
      }
    }
    std::cout << line << '\n';
  }
}

int usage(const char* why) {
  std::cerr
      << "taviro-validate: " << why << "\n"
      << "Usage: taviro-validate --taviro PATH [--only WORD] [--jobs K] [--work DIR] [--keep] [--markdown]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string taviro, only, work;
  bool keep = false, markdown = false;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--taviro")
      taviro = next();
    else if (arg == "--only")
      only = next();
    else if (arg == "--work")
      work = next();
    else if (arg == "--jobs")
      jobs = static_cast<unsigned>(std::max(1, std::atoi(next().c_str())));
    else if (arg == "--keep")
      keep = true;
    else if (arg == "--markdown")
      markdown = true;
    else
      return usage(("unknown argument " + arg).c_str());
  }
  if (taviro.empty())
    return usage("--taviro PATH is needed");
  std::error_code error;
  taviro = fs::absolute(taviro, error).string();
  if (access(taviro.c_str(), X_OK) != 0)
    return usage(("cannot run " + taviro).c_str());

  fs::path root;
  if (work.empty()) {
    std::string pattern = (fs::temp_directory_path() / "taviro-validation-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      return usage("cannot create a folder for the runs");
    root = pattern;
  } else {
    root = fs::absolute(work);
    fs::create_directories(root);
  }

  std::vector<Case> cases;
  std::vector<CurveCheck> checks;
  for (Case& c : allCases(checks))
    if (only.empty() || c.name.find(only) != std::string::npos || c.group == only)
      cases.push_back(std::move(c));
  if (cases.empty())
    return usage(("no case matches " + only).c_str());

  // The runs are independent: several at once.
  std::vector<Outcome> outcomes(cases.size());
  std::atomic<std::size_t> nextCase{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < std::min<std::size_t>(jobs, cases.size()); ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = nextCase++; i < cases.size(); i = nextCase++)
        outcomes[i] = run(cases[i], root / ("case" + std::to_string(i + 1)), taviro);
    });
  }
  for (std::thread& worker : workers)
    worker.join();

  std::vector<Row> rows;
  bool allPassed = true;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Row row{&cases[i], outcomes[i], theoryPotential(cases[i]), 0.0, true, outcomes[i].problem};
    row.error = row.outcome.pot - row.theory;
    if (!row.note.empty() || !(std::abs(row.error) * 1e6 <= cases[i].boundMicrovolts))
      row.passed = false;
    rows.push_back(row);
  }
  // The grid study: each refinement must bring TAVIRO closer to theory; the note gives the observed
  // order log2(e(N)/e(2N)).
  const Row* coarser = nullptr;
  for (Row& row : rows) {
    if (row.c->group != "grid")
      continue;
    if (coarser != nullptr && row.note.empty()) {
      const double order = std::log2(std::abs(coarser->error) / std::abs(row.error));
      row.note = "order " + fixed(order, 2);
      if (!(std::abs(row.error) < std::abs(coarser->error))) {
        row.passed = false;
        row.note += ", error did not shrink";
      }
    }
    coarser = &row;
  }
  // The transient: the curve against Henderson's value, and against the curve of the coarser grid.
  for (Row& row : rows) {
    const CurveCheck* check = curveCheckOf(checks, row.c->name);
    if (check == nullptr || !row.note.empty())
      continue;
    std::vector<std::string> notes;
    const double henderson =
        taviro::validation::hendersonPotential(row.c->cell.ions(), row.c->cell.temperature);
    if (check->atHenderson) {
      const double share = worstShareOfHenderson(row.outcome, henderson, kTransientFrom);
      notes.push_back("curve within " + fixed(share * 100, 2) + " % of Henderson");
      if (!(share <= kHendersonShare)) {
        row.passed = false;
        notes.back() += " > " + fixed(kHendersonShare * 100, 0) + " %";
      }
    }
    if (!check->coarserCase.empty()) {
      const Row* coarse = nullptr;
      for (const Row& other : rows)
        if (other.c->name == check->coarserCase)
          coarse = &other;
      const double difference = coarse != nullptr && coarse->outcome.problem.empty()
                                    ? worstCurveDifference(coarse->outcome, row.outcome, kTransientFrom)
                                    : NAN;
      const double bound = std::max(kCurveFloor, kCurveShare * std::abs(row.theory));
      notes.push_back("curve of N = " + std::to_string(row.c->cell.N / 2) + " within " +
                      fixed(difference * 1e3, 4) + " mV");
      if (!(difference <= bound)) {
        row.passed = false;
        notes.back() += " > " + fixed(bound * 1e3, 3) + " mV";
      }
    }
    for (const std::string& note : notes)
      row.note += (row.note.empty() ? "" : "; ") + note;
  }
  for (const Row& row : rows)
    allPassed = allPassed && row.passed;

  printTable(rows, markdown);
  printDecades(rows, checks, markdown);
  if (!markdown) {
    std::cout << "\nTAVIRO: pot= of cdfi.dat; theory: the reference named; diff = TAVIRO - theory.\n"
              << (allPassed ? "All cases agree with theory within their bounds.\n" : "Some cases FAILED.\n");
  }
  if (keep || !allPassed)
    std::cout << "Run folders: " << root.string() << '\n';
  else
    fs::remove_all(root, error);
  return allPassed ? 0 : 1;
}
