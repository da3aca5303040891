// The program against a second build of it that factors its stage matrices with the column-by-column
// decompositions (support/reference_kernels.cpp): on a reduced copy of the example concentration cell
// both must write the same result files byte for byte, apart from the elapsed seconds in the time
// series, and print the same console transcript apart from the line with the calculation time.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../driver/process_helpers.h"

namespace taviro::linalg {
namespace {

// examples/bir2.inp with N cells instead of 200: large enough for the tiled and the concurrent paths
// (order 3 (N + 2) = 246), small enough for the sanitizer build.
constexpr int kCellCount = 80;

std::string reducedExample() {
  const std::vector<std::string> lines =
      splitLines(readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/bir2.inp"));
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool isCellCount = i > 0 && lines[i - 1].rfind("Number of cells N", 0) == 0;
    text += (isCellCount ? std::to_string(kCellCount) : lines[i]) + "\n";
  }
  return text;
}

// Et.dat without its third column, the elapsed seconds (tcalc).
std::string withoutElapsedSeconds(const std::string& timeSeries) {
  std::string result;
  for (const std::string& line : splitLines(timeSeries)) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) {
      fields.push_back(field);
    }
    if (fields.size() != 4) {
      return "unexpected row: " + line;
    }
    result += fields[0] + " " + fields[1] + " " + fields[3] + "\n";
  }
  return result;
}

std::string withoutCalculationTime(const std::string& transcript) {
  std::string result;
  for (const std::string& line : splitLines(transcript)) {
    if (line.find("calculations time") == std::string::npos) {
      result += line + "\n";
    }
  }
  return result;
}

ChildResult runProgram(const std::string& exe, const TempDir& dir) {
  writeFile(dir.file("bir2.inp"), reducedExample());
  return runInChild(dir.path(), "bir2.inp\n\n\n", [&] {
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
}

TEST(ReferenceProgram, SameResultFilesAsWithTheTiledDecompositions) {
#ifndef TAVIRO_REFERENCE_EXE
  GTEST_SKIP() << "the program is not built";
#else
  const TempDir tiledDir;
  const TempDir referenceDir;
  const ChildResult tiled = runProgram(std::string(TAVIRO_EXE_DIR) + "/" + TAVIRO_EXE, tiledDir);
  const ChildResult reference = runProgram(TAVIRO_REFERENCE_EXE, referenceDir);
  ASSERT_EQ(tiled.exitCode, 0) << tiled.out << tiled.err;
  ASSERT_EQ(reference.exitCode, 0) << reference.out << reference.err;
  EXPECT_EQ(withoutCalculationTime(tiled.out), withoutCalculationTime(reference.out));
  for (const char* name : {"Et.dat", "00wynC.dat", "00wynJE.dat", "xh.dat", "cdfi.dat"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("res.taviro/") + name;
    ASSERT_TRUE(fileExists(referenceDir.file(path)));
    const std::string expected = readFile(referenceDir.file(path));
    const std::string actual = readFile(tiledDir.file(path));
    if (std::string(name) == "Et.dat") {
      EXPECT_EQ(withoutElapsedSeconds(actual), withoutElapsedSeconds(expected));
    } else {
      EXPECT_TRUE(actual == expected) << "the files differ";
    }
  }
#endif
}

}  // namespace
}  // namespace taviro::linalg
