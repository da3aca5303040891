// Input files of the reliability tests, written from a few fields: a cell of bathing solutions and a
// membrane, in the file format the program reads (25 global lines, one block of ten lines per species).
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace cell_input {

struct Species {
  std::string name;
  double D = 1e-9;
  double z = 1.0;
  double cLeft = 10.0;
  double cInitLeft = 10.0;
  double cInitRight = 1.0;
  double cRight = 1.0;
};

struct Cell {
  int scaleMode = 1;                        // Debye scales
  double scales[4] = {1.0, 1.0, 1.0, 1.0};  // ls ts cs es of line 3 (used by modes 2 and 3)
  int snapshotFlag = 0;
  int convectionFlag = 0;
  int N = 20;
  int nUniform = 2;
  double d = 1e-5;
  int gridMode = 1;  // finest width = average Debye length
  double hFine = 0.0;
  double convConc = 10.0;
  double temperature = 298.15;
  double permittivity = 6.95e-10;
  double tEnd = 10.0;
  std::vector<Species> species;
};

// KCl 10 | 1 mol/m3 across 10 um on 20 cells: the small example.
inline Cell kclCell() {
  Cell cell;
  cell.species = {{"K+", 1.957e-9, 1.0, 10.0, 10.0, 1.0, 1.0}, {"Cl-", 2.032e-9, -1.0, 10.0, 10.0, 1.0, 1.0}};
  return cell;
}

inline std::string text(const Cell& cell) {
  std::ostringstream out;
  out.precision(17);
  out << "Reliability test cell\nScales\n"
      << cell.scaleMode << ' ' << cell.scales[0] << ' ' << cell.scales[1] << ' ' << cell.scales[2] << ' '
      << cell.scales[3] << "\nSnapshots\n"
      << cell.snapshotFlag << "\nConvection\n"
      << cell.convectionFlag << "\nCells\n"
      << cell.N << "\nUniform cells\n"
      << cell.nUniform << "\nThickness\n"
      << cell.d << "\nGrid\n"
      << cell.gridMode << ' ' << cell.hFine << "\nSpecies\n"
      << cell.species.size() << "\nconvConc\n"
      << cell.convConc << "\nT\n"
      << cell.temperature << "\neps\n"
      << cell.permittivity << "\ntEnd\n"
      << cell.tEnd << '\n';
  for (const Species& s : cell.species) {
    out << s.name << "\nD:: " << s.D << "\nz:: " << s.z << "\ncL:: " << s.cLeft << "\ncI:: " << s.cInitLeft
        << ' ' << s.cInitRight << "\ncR:: " << s.cRight << "\na:: 0\nb:: 0\nc:: 0\nd:: 0\n";
  }
  return out.str();
}

}  // namespace cell_input
