// The measurement file: its columns by the table of data kinds, its numbers and their checks.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fit/fit.h>

namespace taviro::fit {

namespace {

// Cuts white space at both ends by moving two indices inwards. The from < to guards make an empty
// or all-blank text come back empty.
std::string trimmed(const std::string& text) {
  std::size_t from = 0;
  std::size_t to = text.size();
  // The cast matters because std::isspace is undefined for a negative char, which a non-ASCII byte
  // can be.
  while (from < to && std::isspace(static_cast<unsigned char>(text[from])))
    ++from;
  while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1])))
    --to;
  return text.substr(from, to - from);
}

// Splits at every comma, with no quoting. Empty fields are kept, so "1,,2" gives three fields and
// a trailing comma adds an empty last one; the result holds at least one field.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = line.find(',', from);
    fields.push_back(
        trimmed(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (comma == std::string::npos)
      return fields;
    // After a trailing comma this equals line.size(), which substr still accepts, giving the empty
    // last field.
    from = comma + 1;
  }
}

// "t [s]" into the name "t" and the unit "s" (empty without brackets).
void splitUnit(const std::string& column, std::string& name, std::string& unit) {
  const std::size_t open = column.find('[');
  // An empty column has no bracket, so back() is not reached on an empty string.
  if (open == std::string::npos || column.back() != ']') {
    name = column;
    unit.clear();
    return;
  }
  name = trimmed(column.substr(0, open));
  // For "t [s]", open is 2 and the size 5, which leaves 5 - 2 - 2 = 1 character, "s".
  unit = trimmed(column.substr(open + 1, column.size() - open - 2));
}

// Every column name a data file may hold, for the message of an unknown one.
std::string knownColumns() {
  std::string text;
  for (const DataKind& kind : kDataKinds) {
    text += text.empty() ? "" : "; ";
    text += kind.abscissa;
    for (const char* observable : kind.observables) {
      if (observable != nullptr)
        text += std::string(", ") + observable;
    }
  }
  return text + "; and " + kSigmaColumn;
}

}  // namespace

DataSet readDataFile(const std::string& fileName, const std::string& text, bool abscissaOnly) {
  DataSet data;
  data.fileName = fileName;
  // Throws and so never returns: the code after a failed check relies on that, for instance when
  // it dereferences data.kind.
  const auto fail = [&](int line, const std::string& message) {
    throw FitError(fileName + ":" + std::to_string(line) + ": " + message);
  };
  // The columns of the header: which holds the abscissa, the measurement, sigma.
  int abscissaColumn = -1;
  // An index of -1 means the header lacks that column.
  int valueColumns[2] = {-1, -1};  // the kind's observables
  int sigmaColumn = -1;
  std::size_t columnCount = 0;
  double previous = 0.0;
  int lineNumber = 0;
  // Left in place, the mark would become part of the first column's name.
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a spreadsheet's byte-order mark
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    ++lineNumber;
    // Trimming also drops the '\r' of Windows line ends. Skipped lines have been counted by now,
    // so messages give the line's place in the file.
    line = trimmed(line);
    if (line.empty() || line[0] == '#')
      continue;
    const std::vector<std::string> fields = fieldsOf(line);
    // A null kind means that the header is still to come: the first line that is neither blank nor
    // a comment is taken as the header.
    if (data.kind == nullptr) {
      // The header: the kind is the one whose abscissa it names.
      std::vector<std::string> names(fields.size());
      std::vector<std::string> units(fields.size());
      for (std::size_t c = 0; c < fields.size(); ++c) {
        splitUnit(fields[c], names[c], units[c]);
        // Names are compared without their units, so "t [s], t" counts as a repeat.
        for (std::size_t e = 0; e < c; ++e) {
          if (names[e] == names[c])
            fail(lineNumber, "the column " + names[c] + " stands twice");
        }
      }
      // With two abscissae in the header the later kind of the table wins, and the loop over the
      // columns below then refuses the other one as unknown. The pointer stays valid after the
      // return, since the table is a constant of static storage.
      for (const DataKind& kind : kDataKinds) {
        for (std::size_t c = 0; c < names.size(); ++c) {
          if (names[c] == kind.abscissa)
            data.kind = &kind;
        }
      }
      if (data.kind == nullptr) {
        fail(lineNumber, "no column names the abscissa (" + std::string(kDataKinds[0].abscissa) +
                             " for a transient); the columns a data file may have: " + knownColumns());
      }
      if (data.kind->missing != nullptr)
        fail(lineNumber, "a column " + std::string(data.kind->abscissa) + ": " + data.kind->missing);
      for (std::size_t c = 0; c < names.size(); ++c) {
        const int column = static_cast<int>(c);
        const char* unit = nullptr;
        if (names[c] == data.kind->abscissa) {
          abscissaColumn = column;
          unit = data.kind->abscissaUnit;
        } else if (names[c] == data.kind->observables[0]) {
          valueColumns[0] = column;
          unit = data.kind->unit;
        } else if (data.kind->observables[1] != nullptr && names[c] == data.kind->observables[1]) {
          valueColumns[1] = column;
          unit = data.kind->unit;
        } else if (names[c] == kSigmaColumn) {
          sigmaColumn = column;
          unit = data.kind->unit;
        } else {
          std::string columns = std::string(data.kind->abscissa) + ", " + data.kind->observables[0];
          if (data.kind->observables[1] != nullptr)
            columns.append(", ").append(data.kind->observables[1]);
          fail(lineNumber, "unknown column \"" + names[c] + "\" (the columns of a " + data.kind->abscissa +
                               " file: " + columns + ", " + kSigmaColumn + ")");
        }
        // Units are compared as text and nothing is converted: "t [ms]" is refused, while a bare
        // "t" is taken to be in seconds.
        if (!units[c].empty() && units[c] != unit)
          fail(lineNumber, "the column " + names[c] + " is in " + unit + ", not " + units[c]);
      }
      for (std::size_t o = 0; o < data.kind->observableCount(); ++o) {
        if (valueColumns[o] < 0 && !abscissaOnly)
          fail(lineNumber, "no column " + std::string(data.kind->observables[o]) + " of measured values");
      }
      columnCount = fields.size();
      continue;
    }
    if (fields.size() != columnCount) {
      fail(lineNumber,
           std::to_string(fields.size()) + " fields, the header has " + std::to_string(columnCount));
    }
    // Slots 1 and 2 follow the order of the kind's observables, not that of the file's columns. A
    // slot whose column is absent keeps its 0.
    double row[4] = {0.0, 0.0, 0.0, 0.0};  // abscissa, the values, sigma
    const int columns[4] = {abscissaColumn, valueColumns[0], valueColumns[1], sigmaColumn};
    for (int which = 0; which < 4; ++which) {
      if (columns[which] < 0)
        continue;
      const std::string& field = fields[static_cast<std::size_t>(columns[which])];
      char* stop = nullptr;
      errno = 0;
      const double value = std::strtod(field.c_str(), &stop);
      // strtod stops at the first character it cannot use, so "1.5x" leaves stop at the x. An
      // empty field needs its own test, because there stop already points at the terminator.
      if (field.empty() || *stop != '\0')
        fail(lineNumber, "\"" + field + "\" is not a number");
      // strtod accepts "nan" and "inf" and turns "1e999" into infinity; all three end here.
      if (!std::isfinite(value))
        fail(lineNumber, "\"" + field + "\" is not a finite number");
      row[which] = value;
    }
    if (sigmaColumn >= 0 && !(row[3] > 0.0))
      fail(lineNumber, "sigma " + fields[static_cast<std::size_t>(sigmaColumn)] + " is not positive");
    // The first point has no predecessor to compare with. Equal abscissae are refused too: 0, 1, 1
    // fails at the third point.
    if (!data.x.empty() && !(row[0] > previous)) {
      fail(lineNumber, std::string(data.kind->abscissa) + " = " +
                           fields[static_cast<std::size_t>(abscissaColumn)] +
                           " does not increase (the rows must be sorted by " + data.kind->abscissa + ")");
    }
    previous = row[0];
    data.x.push_back(row[0]);
    // Values are interleaved by point: for two observables, point 1 fills y[2] and y[3]. Absent
    // measured columns, possible only with abscissaOnly, add zeros, so y keeps its full length.
    for (std::size_t o = 0; o < data.kind->observableCount(); ++o)
      data.y.push_back(row[1 + o]);
    if (sigmaColumn >= 0)
      data.sigma.push_back(row[3]);
    data.lines.push_back(lineNumber);
  }
  if (data.kind == nullptr)
    throw FitError(fileName + ": no header row naming the columns");
  if (data.x.empty())
    throw FitError(fileName + ": a header row and no points");
  // Without abscissaOnly the header check has already required this column, so false can arise
  // only with it.
  data.hasMeasurement = valueColumns[0] >= 0;
  return data;
}

}  // namespace taviro::fit
