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
using validation::Ion;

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
  std::string group;  // salt, biionic, thin, grid
  std::string name;
  Cell cell;
  Theory theory;
  double boundMicrovolts;  // the case fails when |TAVIRO − theory| exceeds this
};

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
  cell.es = validation::thermalVoltage(cell.temperature) / cell.ls;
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

// clang-format off
std::vector<Case> allCases() {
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
  return cases;
}
// clang-format on

double theoryPotential(const Case& c) {
  const std::vector<Ion> ions = c.cell.ions();
  switch (c.theory) {
    case Theory::saltCell:
      return validation::saltCellPotential(ions[0].D, ions[1].D, ions[0].cLeft, ions[0].cRight,
                                           c.cell.temperature);
    case Theory::planck:
      return validation::planckPotential(ions, c.cell.temperature);
    case Theory::goldman:
      return validation::goldmanPotential(ions, c.cell.temperature);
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
  double henPot = NAN;  // console "HenPot=", V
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
    const double ours = validation::hendersonPotential(c.cell.ions(), c.cell.temperature);
    if (std::isfinite(ours) && !(std::abs(outcome.henPot - ours) <= 1e-9 * std::abs(ours) + 1e-13))
      problem << "the program's Henderson value " << outcome.henPot << " V is not the formula's " << ours
              << " V";
  }
  outcome.problem = problem.str();
  return outcome;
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
                     fixed(validation::hendersonPotential(ions, T) * 1e3, 4),
                     fixed(validation::planckPotential(ions, T) * 1e3, 4), fixed(row.outcome.seconds, 1),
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
  for (Case& c : allCases())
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
  for (const Row& row : rows)
    allPassed = allPassed && row.passed;

  printTable(rows, markdown);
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
