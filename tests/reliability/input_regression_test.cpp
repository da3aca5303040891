// Inputs that broke the reader or what it hands on (found by fuzz/input_fuzzer.cpp): each is now
// refused with one line naming the file and the line, or read into parameters the grid can use.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <driver/grid.h>
#include <driver/input.h>
#include <model/model_parameters.h>
#include "cell_input.h"

using taviro::driver::buildGrid;
using taviro::model::ModelParameters;

namespace {

// The reader's verdict on a text: "" when it reads, otherwise the refusal. Its echo is swallowed.
std::string verdict(ModelParameters& p, const std::string& name, const std::string& text) {
  testing::internal::CaptureStdout();
  std::string message;
  try {
    taviro::driver::parseInput(p, name, text);
  } catch (const taviro::driver::InputError& error) {
    message = error.what();
  }
  testing::internal::GetCapturedStdout();
  return message;
}

// Faces from 0 to d/ls, strictly increasing.
void expectUsableGrid(ModelParameters& p) {
  buildGrid(p);
  for (int i = 1; i <= p.nCells; ++i)
    ASSERT_GT(p.xFace[i], p.xFace[i - 1]) << "face " << i;
  EXPECT_NEAR(p.xFace[p.nCells], p.d / p.ls, 1e-9 * p.d / p.ls);
}

cell_input::Cell withGrid(double d, int gridMode, double hFine) {
  cell_input::Cell cell = cell_input::kclCell();
  cell.d = d;
  cell.gridMode = gridMode;
  cell.hFine = hFine;
  return cell;
}

struct Case {
  const char* name;
  cell_input::Cell cell;
  const char* refusal;  // nullptr: the text reads
};

TEST(InputRegression, ThicknessFarBeyondTheFinestWidth) {
  // A thickness of 1e39 finest widths left the right half's boundary cells with zero width (their faces
  // are sums from the centre outwards): the right-hand side then divided by zero.
  const Case cases[] = {
      {"1e30 m of Debye-length cells", withGrid(1e30, 1, 0.0),
       "x.inp:13: d/hFine = 1.72396e+38 (d = 1e+30, hFine = 5.80061e-09) is more than 1e+10: the finest "
       "cells "
       "would lose their width to rounding"},
      {"a ratio of 2e10", withGrid(1e-5, 0, 5e-16),
       "x.inp:13: d/hFine = 2e+10 (d = 1e-05, hFine = 5e-16) is more than 1e+10: the finest cells would "
       "lose their width to rounding"},
      {"a ratio of 5e9 reads", withGrid(1e-5, 0, 2e-15), nullptr},
      {"a ratio of 1e5 reads", withGrid(1e-5, 0, 1e-10), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelParameters p;
    const std::string message = verdict(p, "x.inp", cell_input::text(c.cell));
    if (c.refusal != nullptr) {
      EXPECT_EQ(message, c.refusal);
    } else {
      ASSERT_EQ(message, "");
      expectUsableGrid(p);
    }
  }
}

std::string readText(const std::filesystem::path& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return text;
  char chunk[4096];
  for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    text.append(chunk, count);
  std::fclose(file);
  return text;
}

// Finite inputs whose scaled values overflowed: with scale mode 3 and extreme scales, or a denormal
// convConc with convection on, the model computed with infinities. Each is refused at the line of the
// input that enters.
cell_input::Cell withScales(double ls, double ts, double cs, double es) {
  cell_input::Cell cell = cell_input::kclCell();
  cell.scaleMode = 3;
  cell.scales[0] = ls;
  cell.scales[1] = ts;
  cell.scales[2] = cs;
  cell.scales[3] = es;
  return cell;
}
cell_input::Cell withEndTime(cell_input::Cell cell, double tEnd) {
  cell.tEnd = tEnd;
  return cell;
}
cell_input::Cell withConvConc(double convConc, int convectionFlag) {
  cell_input::Cell cell = cell_input::kclCell();
  cell.convectionFlag = convectionFlag;
  cell.convConc = convConc;
  return cell;
}

TEST(InputRegression, ScaledValuesThatOverflow) {
  const Case cases[] = {
      {"tEnd/ts beyond the double range", withEndTime(withScales(1.0, 1e-300, 1.0, 1.0), 1e10),
       "x.inp:25: tEnd/ts is not finite: the end time is too large for the time scale"},
      {"concentrations divided by a tiny cs", withScales(1.0, 1.0, 1e-310, 1.0),
       "x.inp:27: species 1: a concentration divided by cs is not finite: check the scales"},
      {"diffusion coefficient over a tiny ls squared", withScales(1e-160, 1.0, 1.0, 1.0),
       "x.inp:27: species 1: the scaled diffusion or migration coefficient is not finite: check D and the "
       "scales"},
      {"a denormal convConc with convection on", withConvConc(5e-324, 1),
       "x.inp:19: convConc = 4.94066e-324 makes the convective coefficients of species 1 infinite "
       "(convection on)"},
      {"a denormal convConc with convection off reads", withConvConc(5e-324, 0), nullptr},
      {"extreme scales that stay finite read", withScales(1e-9, 1e3, 1e-3, 1e6), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelParameters p;
    const std::string message = verdict(p, "x.inp", cell_input::text(c.cell));
    if (c.refusal != nullptr) {
      EXPECT_EQ(message, c.refusal);
    } else {
      EXPECT_EQ(message, "");
    }
  }
}

// Inputs the fuzzer found, kept in its seed folder, with the start of their refusal.
struct Found {
  const char* file;
  const char* refusal;
};
constexpr Found kFound[] = {
    // 1e30 m on a bi-ionic cell with gridMode 2: the grid collapse above, as found (the heading that the
    // fuzzer glued to the value now on a line of its own, since a value line holds only its numbers).
    {"collapsing-grid.inp", "collapsing-grid.inp:13: d/hFine = "},
    // convConc 1.0049e-321 with convection on: infinite convective coefficients (likewise unglued).
    {"denormal-convconc.inp", "denormal-convconc.inp:19: convConc = 1.00295e-321 makes the convective"},
};

// Every input of the fuzzer's seed folder: read with a usable grid, or refused with one line
// "<file>:<line>: <message>".
TEST(InputRegression, FuzzerInputsReadOrAreRefusedInOneLine) {
  const std::filesystem::path folder = std::filesystem::path(TAVIRO_SOURCE_DIR) / "fuzz/corpus/input";
  int files = 0;
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file())
      continue;
    ++files;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ModelParameters p;
    const std::string message = verdict(p, name, readText(entry.path()));
    for (const Found& f : kFound) {
      if (name == f.file) {
        ++found;
        EXPECT_EQ(message.rfind(f.refusal, 0), 0u) << message;
      }
    }
    if (message.empty()) {
      expectUsableGrid(p);
      continue;
    }
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.rfind(name + ":", 0), 0u) << message;
  }
  EXPECT_EQ(found, static_cast<int>(std::size(kFound)));
  EXPECT_GE(files, found);
}

}  // namespace
