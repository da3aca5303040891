// The file "experiment.csv" of a run that poses an experiment beyond open circuit between fixed baths:
// a row per observer call with the time and the columns the experiment adds. A clamp (<model/clamp.h>)
// adds the current density and the membrane potential; other experiments (a bath protocol) add their
// own columns through addColumn, each a header with its unit and the value of a time-series row.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <driver/batch_files.h>
#include <model/clamp.h>
#include <model/simulation.h>

namespace taviro::driver {

class ExperimentFile {
 public:
  using Value = std::function<double(const TimeSeriesRow& row)>;

  // A column after the time: its header "name [unit]" and how a row's value is found.
  void addColumn(std::string header, Value value);
  bool empty() const { return columns_.empty(); }

  // "experiment.csv" in the result directory: "t [s]" and the columns in the order added, a row per
  // time-series row; a file that cannot be written is reported as lost output.
  void write(model::Simulation& run, const std::vector<TimeSeriesRow>& rows) const;

 private:
  struct Column {
    std::string header;
    Value value;
  };
  std::vector<Column> columns_;
};

// The columns of a clamp: "currentDensity [A/m2]" and "membranePotential [V]", and under voltage clamp
// "appliedPotential [V]" (V(t), which the membrane potential follows to the rounding of the
// constraint). Nothing at open circuit.
void addClampColumns(ExperimentFile& file, const model::Clamp& clamp);

}  // namespace taviro::driver
