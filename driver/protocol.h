// A bath protocol (--protocol FILE.csv): the bath concentrations of a run, and the applied current or
// potential of a clamp, as they change in time.
//
// The file is a table of comma-separated values. Its header names the columns: `t` first (the time of a
// change in s), then the values that change, in taviro-sweep's naming (`cRight[Na+]`, `cLeft[2]`: the
// species by the first word of its heading or by its number), optionally `change` (`step` or `ramp`),
// and `current` [A/m2] or `voltage` [V] for a clamp. Each row is one change: at its time the values of
// the row take effect, at once (`step`, the default without a `change` column) or reached by a linear
// ramp that starts at the time of the row before (at t = 0 for the first row) from the values then in
// force. Before the first row the case's own values hold, and I = 0 (open circuit) for a current; a
// voltage clamp holds from t = 0, so a `voltage` column needs a row at t = 0 (its holding potential).
// Blank lines and lines beginning with `#` are skipped; a value may stand between blanks.
//
// Reading refuses, with one line "<file>:<line>: <what>" naming the value: a column the case does not
// know (with the nearest names), a value no protocol changes, a column given twice, a time that is
// negative, not after the time of the row before, after the case's end time (or a step at it), a text
// that is not a number, a negative concentration, a row with a value missing or one too many, a ramp
// of the left bath under convection, a current together with a voltage, and a voltage without a row at
// t = 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <driver/input_record.h>

namespace taviro::driver {

// What a column of a protocol sets.
enum class ProtocolQuantity {
  bath,     // a bath concentration, mol/m3: cLeft or cRight of a species
  current,  // the current density of a current clamp, A/m2
  voltage,  // the membrane potential of a voltage clamp, V
};

struct ProtocolColumn {
  std::string header;  // as the file writes it
  ProtocolQuantity quantity = ProtocolQuantity::bath;
  ValueName value;          // a bath column: the record's cLeft or cRight of the species
  double startValue = 0.0;  // in force before the first row: the case's value (0 for a clamp)
};

struct ProtocolRow {
  int line = 0;                // in the file, from 1
  double t = 0.0;              // s
  bool ramp = false;           // reached by a linear ramp from the time of the row before
  std::vector<double> values;  // by column
};

class Protocol {
 public:
  // Reads the protocol `text` of the file `path` for the case whose record is `caseRecord` (its
  // species, its start values, its end time, its convection switch). Throws DriverError
  // (ExitCode::unusable) "<path>:<line>: <what>".
  static Protocol parse(const std::string& path, const std::string& text, const InputRecord& caseRecord);
  // The same from the file; one that does not open or read is refused "<path>: <why>".
  static Protocol read(const std::string& path, const InputRecord& caseRecord);

  const std::string& path() const { return path_; }
  const std::string& text() const { return text_; }  // the file as read
  int headerLine() const { return headerLine_; }
  double endTime() const { return endTime_; }  // the case's tEnd as it reads, s
  const std::vector<ProtocolColumn>& columns() const { return columns_; }
  const std::vector<ProtocolRow>& rows() const { return rows_; }
  // The column of a quantity given as the file or the sweep would write it ("cRight[Na+]",
  // "cRight[1]", "current"), -1 when the protocol does not set it.
  int columnOf(std::string_view name) const;
  // Whether a column sets the current (or the voltage).
  bool sets(ProtocolQuantity quantity) const;

  // The value of a column at time t [s]: the row's value from its time on (a step takes effect at its
  // time), along a ramp the linear interpolation between its ends.
  double columnValueAt(int column, double t) const;
  // The same for any bath value of the case (the case's value when no column sets it) and for a
  // clamp quantity the protocol sets; nullopt for a name that is neither.
  std::optional<double> valueAt(std::string_view name, double t) const;

 private:
  std::string path_;
  std::string text_;
  int headerLine_ = 0;
  double endTime_ = 0.0;
  InputRecord record_;
  std::vector<ProtocolColumn> columns_;
  std::vector<ProtocolRow> rows_;
};

// A clamp given on the command line (--current, --voltage) together with a protocol column of the
// same quantity: the line that refuses the run ("<path>:<line>: ..."), or empty when they agree.
std::string clampConflict(const Protocol& protocol, bool currentGiven, bool voltageGiven);

}  // namespace taviro::driver
