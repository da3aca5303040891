// Reading a bath protocol, and its values in time.
#include <driver/protocol.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <driver/exit_codes.h>

namespace taviro::driver {

namespace {

// The names of a protocol's own columns, beside the bath values of the record.
constexpr std::string_view kTimeColumn = "t";
constexpr std::string_view kChangeColumn = "change";
constexpr std::string_view kCurrentColumn = "current";
constexpr std::string_view kVoltageColumn = "voltage";

// Rows in the table of input values. Comparing them with the `field` of a resolved name tells
// whether it is a left or a right bath value, however the header spelled it.
const int kLeftRow = valueIndex("cLeft");
const int kRightRow = valueIndex("cRight");

// The carriage return is stripped at the end only: the file is read in binary, so a line with a
// CRLF ending still carries it here.
std::string trimmed(std::string_view text) {
  std::size_t from = 0;
  std::size_t to = text.size();
  while (from < to && (text[from] == ' ' || text[from] == '\t'))
    ++from;
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r'))
    --to;
  return std::string(text.substr(from, to - from));
}

// Splits at every comma, with no quoting. Empty fields are kept, so "0,,5" gives three and "0,"
// gives two, and field numbers stay in step with the header. The result has at least one element,
// which is why parse may read cells[0] unchecked.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> result;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = line.find(',', at);
    // At the last field `comma` is npos; the count is then far too long and substr cuts it at the
    // end of the line.
    result.push_back(trimmed(std::string_view(line).substr(at, comma - at)));
    if (comma == std::string::npos)
      return result;
    at = comma + 1;
  }
}

// A number as the input reader takes it ("%g" of the text aside); what is wrong with it otherwise.
std::string numberProblem(const std::string& text, double& value) {
  // The text is checked before strtod sees it, so the conversion needs no end pointer. On a
  // problem `value` is left as it was, and the caller must look at the returned text first.
  const std::string problem = valueTextProblem(ValueKind::real, text);
  if (problem.empty())
    value = std::strtod(text.c_str(), nullptr);
  return problem;
}

// Six significant digits, for messages only; the comparisons use the full double.
std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Turns a problem into a DriverError that reads path:line: what. As `at` does not return, the code
// behind a call may rely on the condition it has just tested.
class Refusal {
 public:
  explicit Refusal(const std::string& path) : path_(path) {}
  [[noreturn]] void at(int line, const std::string& what) const {
    throw DriverError(ExitCode::unusable, path_ + ":" + std::to_string(line) + ": " + what);
  }

 private:
  // A reference, not a copy: the string must outlive this object. parse passes the path_ of the
  // protocol it is building.
  const std::string& path_;
};

// The column a header name stands for, or the line that refuses it.
ProtocolColumn columnNamed(const std::string& name, const InputRecord& record, const Refusal& refuse,
                           int line) {
  ProtocolColumn column;
  column.header = name;
  // The two clamp names are matched before the record is asked, so they need no entry there. Their
  // columns get neither a `value` nor a `startValue` from the case.
  if (name == kCurrentColumn) {
    column.quantity = ProtocolQuantity::current;
    return column;
  }
  if (name == kVoltageColumn) {
    column.quantity = ProtocolQuantity::voltage;
    return column;
  }
  // The name without its index: "cLeft[2]" gives "cLeft". Without a bracket, find returns npos and
  // the whole name is kept.
  const std::string_view base = std::string_view(name).substr(0, name.find('['));
  const std::string_view leftName = inputValue(kLeftRow).name;
  const std::string_view rightName = inputValue(kRightRow).name;
  const bool isBath = base == leftName || base == rightName;
  ValueName value;
  try {
    value = record.resolve(name);
  } catch (const UnknownValueName&) {
    refuse.at(line, "unknown column \"" + name + "\"" +
                        closestOf(base, {kTimeColumn, kChangeColumn, kCurrentColumn, kVoltageColumn, leftName,
                                         rightName}));
  } catch (const ValueNameError& error) {
    // The record's own message, about a bad index for instance, is passed on only for a bath. For
    // another value it would invite the user to mend a column that is refused anyway.
    if (!isBath)
      refuse.at(line, "column \"" + name +
                          "\": not a value a protocol changes (it changes cLeft[...], "
                          "cRight[...], current and voltage)");
    refuse.at(line, error.what());
  }
  // The name resolved, but to a value that stays fixed during a run, such as tEnd.
  if (!isBath) {
    refuse.at(line, "column \"" + name +
                        "\": not a value a protocol changes (it changes cLeft[...], cRight[...], current and "
                        "voltage)");
  }
  column.value = value;
  // The bath value of the case holds until the first row, and a ramp in the first row starts from
  // it.
  column.startValue = record.number(value);
  return column;
}

}  // namespace

Protocol Protocol::read(const std::string& path, const InputRecord& caseRecord) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // errno is saved before the message is built, since the string work may overwrite it. If it is
    // 0, the message goes without a reason.
    const int error = errno;
    throw DriverError(ExitCode::unusable, path + ": the protocol file does not open" +
                                              (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  }
  std::ostringstream text;
  text << file.rdbuf();
  // An empty file does not end here: copying no characters marks `text` as failed, not `file` as
  // bad. parse then refuses it for its missing header.
  if (file.bad())
    throw DriverError(ExitCode::unusable, path + ": the protocol file cannot be read");
  return parse(path, text.str(), caseRecord);
}

// Reads the text in one pass: the first line that is neither blank nor a comment is the header,
// each later one a row, checked against the rows already stored. The first problem throws, so a
// caller gets a fully checked protocol or none. An index c means the same column in columns_,
// valueFields and the values of every row.
Protocol Protocol::parse(const std::string& path, const std::string& text, const InputRecord& caseRecord) {
  Protocol protocol;
  protocol.path_ = path;
  protocol.record_ = caseRecord;
  const Refusal refuse(protocol.path_);
  const double tEnd = caseRecord.number(ValueName{valueIndex("tEnd"), 0});
  protocol.endTime_ = tEnd;
  const bool convection = caseRecord.number(ValueName{valueIndex("convectionFlag"), 0}) != 0.0;

  int changeField = -1;          // the field of the change column
  // For the header "t, change, cLeft[1], voltage" this holds 2 and 3, and changeField is 1: the
  // time and change columns have no entry in columns_.
  std::vector<int> valueFields;  // the field of each column
  std::size_t fieldCount = 0;    // of the header
  int currentColumn = -1;
  int voltageColumn = -1;
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(lines, line)) {
    // Blank and comment lines count too, so that messages give the line number an editor shows.
    ++lineNumber;
    const std::string content = trimmed(line);
    if (content.empty() || content[0] == '#')
      continue;
    const std::vector<std::string> cells = fields(content);
    if (protocol.headerLine_ == 0) {
      protocol.headerLine_ = lineNumber;
      fieldCount = cells.size();
      if (cells[0] != kTimeColumn)
        refuse.at(lineNumber, "the first column is \"" + cells[0] + "\": a protocol's first column is t");
      for (std::size_t i = 1; i < cells.size(); ++i) {
        const std::string& name = cells[i];
        const int field = static_cast<int>(i);
        if (name.empty())
          refuse.at(lineNumber, "column " + std::to_string(i + 1) + " has no name");
        if (name == kChangeColumn || name == kTimeColumn) {
          // Field 0 is already known to be t, so a t found in this loop is a second one.
          if ((name == kChangeColumn && changeField >= 0) || name == kTimeColumn)
            refuse.at(lineNumber, "column \"" + name + "\" is given twice");
          changeField = field;
          continue;
        }
        ProtocolColumn column = columnNamed(name, caseRecord, refuse, lineNumber);
        // Baths are compared by the value they resolve to, not by header text, so two spellings of
        // one value still collide. For current and voltage the quantity alone decides.
        for (const ProtocolColumn& other : protocol.columns_) {
          if (other.quantity == column.quantity &&
              (column.quantity != ProtocolQuantity::bath || other.value == column.value))
            refuse.at(lineNumber, "column \"" + name + "\" sets what column \"" + other.header + "\" sets");
        }
        const int index = static_cast<int>(protocol.columns_.size());
        if (column.quantity == ProtocolQuantity::current)
          currentColumn = index;
        if (column.quantity == ProtocolQuantity::voltage)
          voltageColumn = index;
        protocol.columns_.push_back(std::move(column));
        valueFields.push_back(field);
      }
      if (currentColumn >= 0 && voltageColumn >= 0)
        refuse.at(lineNumber,
                  "columns \"current\" and \"voltage\": a run clamps the current or the voltage, "
                  "not both");
      continue;
    }

    // A row: its time, its kind of change, its values.
    if (cells.size() > fieldCount) {
      refuse.at(lineNumber, std::to_string(cells.size()) + " values, but the header names " +
                                std::to_string(fieldCount) + " columns");
    }
    ProtocolRow row;
    row.line = lineNumber;
    const auto cell = [&](std::size_t field, const std::string& name) -> const std::string& {
      if (field >= cells.size() || cells[field].empty())
        refuse.at(lineNumber, "no value for " + name + " (column " + std::to_string(field + 1) + ")");
      return cells[field];
    };
    const std::string& timeText = cell(0, "t");
    std::string problem = numberProblem(timeText, row.t);
    if (!problem.empty())
      refuse.at(lineNumber, "t: " + problem);
    if (row.t < 0.0)
      refuse.at(lineNumber, "t = " + timeText + " is negative");
    // Times must strictly increase. columnValueAt relies on it: it walks the rows in order and
    // divides by the time between two of them.
    if (!protocol.rows_.empty() && !(row.t > protocol.rows_.back().t)) {
      refuse.at(lineNumber, "t = " + timeText + " is not after the time of the row before, t = " +
                                shortNumber(protocol.rows_.back().t) + " (line " +
                                std::to_string(protocol.rows_.back().line) + ")");
    }
    // A row exactly at tEnd passes this test; further down it is accepted as a ramp and refused as
    // a step.
    if (row.t > tEnd)
      refuse.at(lineNumber,
                "t = " + timeText + " is after the end time of the case, tEnd = " + shortNumber(tEnd));
    if (changeField >= 0) {
      const std::string& kind = cell(static_cast<std::size_t>(changeField), "change");
      if (kind != "step" && kind != "ramp")
        refuse.at(lineNumber, "change = \"" + kind + "\": a change is step or ramp");
      row.ramp = kind == "ramp";
    }
    // A ramp runs from the time of the row before, or from t = 0 in the first row, up to its own
    // time. At t = 0 its length would be zero, and columnValueAt divides by that length.
    if (row.ramp && row.t == 0.0)
      refuse.at(lineNumber, "a ramp that ends at t = 0 has no time to run");
    if (!row.ramp && row.t == tEnd) {
      refuse.at(lineNumber, "t = " + timeText + ": a step at the end time of the case (tEnd = " +
                                shortNumber(tEnd) + ") would change nothing");
    }
    for (std::size_t c = 0; c < protocol.columns_.size(); ++c) {
      const ProtocolColumn& column = protocol.columns_[c];
      const std::string& valueText = cell(static_cast<std::size_t>(valueFields[c]), column.header);
      double value = 0.0;
      problem = numberProblem(valueText, value);
      if (!problem.empty())
        refuse.at(lineNumber, column.header + ": " + problem);
      if (column.quantity == ProtocolQuantity::bath) {
        if (value < 0.0)
          refuse.at(lineNumber,
                    column.header + " = " + valueText + " is negative: a concentration is at least 0");
        // `change` applies to the whole row, so a ramp meant for another column also covers the
        // left bath. It is accepted if the left bath keeps its value exactly: after 100, another
        // 100 passes and 120 is refused. The first row is compared with the value of the case.
        if (row.ramp && convection && column.value.field == kLeftRow) {
          const double before = protocol.rows_.empty() ? column.startValue : protocol.rows_.back().values[c];
          if (value != before) {
            refuse.at(lineNumber, column.header +
                                      ": a ramp of the left bath with convection on (the convective "
                                      "velocity reads the left bath): use steps");
          }
        }
      }
      row.values.push_back(value);
    }
    protocol.rows_.push_back(std::move(row));
  }
  // Line numbers start at 1, so 0 means that no header was found. A header without rows is
  // accepted here, and its bath columns then keep the values of the case.
  if (protocol.headerLine_ == 0)
    throw DriverError(ExitCode::unusable,
                      path + ": no header line (a protocol begins with t and the columns it changes)");
  // A voltage clamp holds the membrane from the start: there is no voltage "before" it to fall back on.
  if (voltageColumn >= 0 && (protocol.rows_.empty() || protocol.rows_.front().t != 0.0)) {
    refuse.at(protocol.rows_.empty() ? protocol.headerLine_ : protocol.rows_.front().line,
              "column \"voltage\": a voltage clamp holds from t = 0: give its holding potential in a row at "
              "t = 0");
  }
  protocol.text_ = text;
  return protocol;
}

// Returns -1 both for a value without a column and for a name the record cannot resolve. Baths are
// looked up by resolved value, as in the duplicate check of parse.
int Protocol::columnOf(std::string_view name) const {
  if (name == kCurrentColumn || name == kVoltageColumn) {
    const ProtocolQuantity quantity =
        name == kCurrentColumn ? ProtocolQuantity::current : ProtocolQuantity::voltage;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (columns_[c].quantity == quantity)
        return static_cast<int>(c);
    }
    return -1;
  }
  ValueName value;
  try {
    value = record_.resolve(name);
  } catch (const ValueNameError&) {
    return -1;
  }
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].quantity == ProtocolQuantity::bath && columns_[c].value == value)
      return static_cast<int>(c);
  }
  return -1;
}

// The column alone counts, even if no row follows the header.
bool Protocol::sets(ProtocolQuantity quantity) const {
  for (const ProtocolColumn& column : columns_) {
    if (column.quantity == quantity)
      return true;
  }
  return false;
}

// A row's value holds from its own time on, that time included. Take a start value of 100, a step
// to 200 at t = 10 and a ramp to 400 at t = 30. At t = 5 the result is 100. At t = 20 the step has
// set `before` to 200 and `since` to 10, giving 200 + 200 * (10 / 20) = 300. At t = 40 it is 400.
double Protocol::columnValueAt(int column, double t) const {
  const std::size_t c = static_cast<std::size_t>(column);
  double before = columns_[c].startValue;  // the value in force at the time of the row before
  double since = 0.0;                      // that time
  for (const ProtocolRow& row : rows_) {
    const double value = row.values[c];
    if (t >= row.t) {
      before = value;
      since = row.t;
      continue;
    }
    // t lies before this row: on its ramp, or still at the value before it.
    if (row.ramp)
      return before + (value - before) * ((t - since) / (row.t - since));
    return before;
  }
  // t is at or past the last row, whose value stays in force; without rows this is the start
  // value.
  return before;
}

// A bath without a column has the constant value of the case. The result is empty for a clamp
// without a column, for a name that does not resolve and for any value other than a bath.
std::optional<double> Protocol::valueAt(std::string_view name, double t) const {
  const int column = columnOf(name);
  if (column >= 0)
    return columnValueAt(column, t);
  // Without a column the protocol does not set this clamp, and the case record is not asked for
  // it.
  if (name == kCurrentColumn || name == kVoltageColumn)
    return std::nullopt;
  try {
    const ValueName value = record_.resolve(name);
    if (value.field == kLeftRow || value.field == kRightRow)
      return record_.number(value);
  } catch (const ValueNameError&) {
  }
  return std::nullopt;
}

// An empty result means no conflict. The tests for one quantity set twice come first: with a
// voltage column and both options given, the message is about the doubled voltage, not about
// mixing the clamps. parse admits at most one of the two columns, so at most one pair of tests can
// apply.
std::string clampConflict(const Protocol& protocol, bool currentGiven, bool voltageGiven) {
  const std::string where = protocol.path() + ":" + std::to_string(protocol.headerLine()) + ": ";
  if (currentGiven && protocol.sets(ProtocolQuantity::current))
    return where + "column \"current\" and --current both set the current: give it one way";
  if (voltageGiven && protocol.sets(ProtocolQuantity::voltage))
    return where + "column \"voltage\" and --voltage both set the voltage: give it one way";
  if (currentGiven && protocol.sets(ProtocolQuantity::voltage))
    return where + "column \"voltage\" with --current: a run clamps the current or the voltage, not both";
  if (voltageGiven && protocol.sets(ProtocolQuantity::current))
    return where + "column \"current\" with --voltage: a run clamps the current or the voltage, not both";
  return "";
}

}  // namespace taviro::driver
