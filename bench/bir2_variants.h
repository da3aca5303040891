// The benchmarks' variants of the standard example: examples/bir2.inp read as text, and the same case
// with another number of cells and another finest width, for the cost-against-N figures.
#pragma once

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The example with some of its input lines replaced: {line number, new text} (lines counted from 1).
inline std::string bir2WithLines(std::initializer_list<std::pair<int, std::string>> replaced) {
  std::istringstream in(readFile(std::string(TAVIRO_BENCH_SOURCE_DIR) + "/examples/bir2.inp"));
  std::string out;
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    for (const auto& [number, text] : replaced) {
      if (number == lineNumber)
        line = text;
    }
    out += line + "\n";
  }
  return out;
}

// The example with N cells (input line 9) and the finest width the Debye length divided by `divisor`
// (input line 15, grid mode 2).
inline std::string bir2With(int nCells, int divisor) {
  return bir2WithLines({{9, std::to_string(nCells)}, {15, "2 " + std::to_string(divisor)}});
}

// The same case on a physically sensible grid of N cells (the guide's advice for large N): fine at
// both boundaries and at the centre (gridMode 5) with the finest width a tenth of the Debye length
// (a twentieth from N = 10^6 on, where d/N falls below a tenth: the grid must be able to grow), and
// N/1000 cells of it at each end and on both sides of the centre (at least 10).
inline std::string bir2Sensible(int nCells) {
  return bir2WithLines({{9, std::to_string(nCells)},
                        {11, std::to_string(nCells / 1000 > 10 ? nCells / 1000 : 10)},
                        {15, nCells >= 1000000 ? "5 20" : "5 10"}});
}
