// The file of a run's experiment.
#include <cstdio>

#include <driver/experiment_file.h>
#include <model/output.h>

namespace taviro::driver {

void ExperimentFile::addColumn(std::string header, Value value) {
  columns_.push_back({std::move(header), std::move(value)});
}

// Header and rows loop over the same columns_, so names and values stay aligned. The comma
// precedes each added column, so no line ends in one.
void ExperimentFile::write(model::Simulation& run, const std::vector<TimeSeriesRow>& rows) const {
  std::FILE* file = openResultFile(run, "experiment.csv", "experiment.csv");
  if (file == nullptr)
    return;
  std::fputs("t [s]", file);
  for (const Column& column : columns_)
    std::fprintf(file, ",%s", column.header.c_str());
  std::fputc('\n', file);
  for (const TimeSeriesRow& row : rows) {
    // 17 significant digits are enough for a double to be read back exactly.
    std::fprintf(file, "%.17g", row.t);
    for (const Column& column : columns_)
      std::fprintf(file, ",%.17g", column.value(row));
    std::fputc('\n', file);
  }
  closeResultFile(run, file, "experiment.csv");
}

void addClampColumns(ExperimentFile& file, const model::Clamp& clamp) {
  if (!clamp.isOn())
    return;
  // The lambdas capture nothing and read only the row passed to them, so the columns do not depend
  // on the lifetime of clamp.
  file.addColumn("currentDensity [A/m2]", [](const TimeSeriesRow& row) { return row.currentDensity; });
  file.addColumn("membranePotential [V]", [](const TimeSeriesRow& row) { return row.memPot; });
  if (clamp.kind == model::ClampKind::voltage)
    file.addColumn("appliedPotential [V]", [](const TimeSeriesRow& row) { return row.appliedPotential; });
}

}  // namespace taviro::driver
