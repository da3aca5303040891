// The plan of a sweep: the swept values, the cases and their input files, checked before anything runs.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <driver/input.h>
#include <driver/toml_case.h>
#include <sweep/run_options.h>
#include <sweep/sweep.h>

namespace taviro::sweep {

namespace {

std::string trimmed(const std::string& text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
    ++start;
  while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(start, end - start);
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (end == std::string::npos)
      return parts;
    start = end + 1;
  }
}

// A case id becomes a folder name: letters, digits and . _ + - only, not starting with a dot.
bool isFolderName(const std::string& id) {
  if (id.empty() || id[0] == '.' || id.size() > 100)
    return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '+' && c != '-')
      return false;
  }
  return id.find(kIncompleteSuffix) == std::string::npos;
}

// The longest id that spells out its values; a longer one is cut and told apart by a hash.
constexpr std::size_t kLongestValueId = 80;
constexpr std::size_t kCutValueId = 48;

// 64-bit FNV-1a: a short, stable fingerprint of a case's values for ids that cannot spell them out
// (64 bits, so that two of the 10^7 cases a sweep may have share one with a chance of about 1e-5).
std::string fingerprint(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

// A name or value as a piece of a folder name: "cRight[Na+]" → "cRight.Na+"; false when a character
// had to be left out (the piece no longer tells it apart from others).
bool folderPiece(const std::string& text, std::string& piece) {
  bool exact = true;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' || c == '_')
      piece += c;
    else if (c == '[')
      piece += '.';
    else if (c != ']')
      exact = false;
  }
  return exact;
}

// The folder name of a case from its values: "cRight_10-temperature_298.15", one NAME_VALUE piece per
// axis (a linked group by the value name its columns share, "cRight" for cRight[Na+] and cRight[Cl-],
// else by its first name). An id that would be longer than kLongestValueId, or that lost a character
// of a name (a species heading with a blank or a quote), is cut and ends in a fingerprint of the exact
// values, so that the same values give the same folder in every sweep.
std::string valueId(const Plan& plan, const std::vector<std::size_t>& columns, const Case& c,
                    const std::string& prefix, bool& spelled) {
  std::string id = prefix;
  std::string exact = prefix;
  bool lossless = true;
  int lastAxis = -1;
  for (std::size_t i : columns) {
    const Column& column = plan.columns[i];
    if (column.axis == lastAxis)
      continue;
    lastAxis = column.axis;
    std::string name = column.name;
    bool shared = column.value.field >= 0;
    std::size_t groupSize = 0;
    for (const Column& other : plan.columns) {
      if (other.axis == column.axis) {
        ++groupSize;
        shared = shared && other.value.field == column.value.field;
      }
    }
    if (groupSize > 1 && shared)
      name = driver::inputValue(column.value.field).name;
    if (!id.empty())
      id += '-';
    lossless = folderPiece(name, id) && lossless;
    id += '_';
    lossless = folderPiece(c.values[i], id) && lossless;
    exact += "\n" + name + "=" + c.values[i];
  }
  spelled = lossless && id.size() <= kLongestValueId;
  if (spelled)
    return id;
  std::string cut = id.substr(0, kCutValueId);
  while (!cut.empty() && (cut.back() == '-' || cut.back() == '_'))
    cut.pop_back();
  return cut + "-" + fingerprint(exact);
}

// "case temperature_288.15", or with the values when the id does not spell them out:
// "case low (d=1e-5, temperature=288.15)"
std::string describe(const Plan& plan, const Case& c) {
  std::string text = "case " + c.id;
  if (c.idShowsValues)
    return text;
  text += " (";
  for (std::size_t i = 0; i < plan.columns.size(); ++i)
    text += (i > 0 ? ", " : "") + plan.columns[i].name + "=" + c.values[i];
  return text + ")";
}

// A range's value with `digits` significant digits (zero as 0, never -0).
std::string rangeValue(double value, int digits = 12) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, value == 0.0 ? 0.0 : value);
  return text;
}

// The fewest significant digits, 6 at least, that write every value of a range within a thousandth of
// its spacing: short texts (1.77828, -0.09, not 1.77827941004 or -0.09000000000000001) that still tell
// the values apart.
int rangeDigits(const std::vector<double>& values) {
  double spacing = 0.0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double gap = std::fabs(values[i] - values[i - 1]);
    spacing = i == 1 ? gap : std::min(spacing, gap);
  }
  for (int digits = 6; digits < 17; ++digits) {
    const bool close = std::all_of(values.begin(), values.end(), [&](double value) {
      return std::fabs(std::strtod(rangeValue(value, digits).c_str(), nullptr) - value) <= 1e-3 * spacing;
    });
    if (close)
      return digits;
  }
  return 17;
}

// The values of a range "start:stop:count" or "start:stop:count:log" in a --set list.
void expandRange(const std::string& option, const std::string& range, std::vector<std::string>& values) {
  const std::vector<std::string> parts = splitAt(range, ':');
  const auto fail = [&](const std::string& what) {
    throw SweepError("--set " + option + ": " + range + ": " + what);
  };
  if (parts.size() != 3 && parts.size() != 4)
    fail("a range is start:stop:count or start:stop:count:log");
  const bool logarithmic = parts.size() == 4;
  if (logarithmic && parts[3] != "log")
    fail("the fourth part of a range can only be log, not \"" + parts[3] + "\"");
  double ends[2] = {0.0, 0.0};
  for (int k = 0; k < 2; ++k) {
    const std::string& part = parts[static_cast<std::size_t>(k)];
    if (!driver::valueTextProblem(driver::ValueKind::real, part).empty())
      fail(std::string(k == 0 ? "start" : "stop") + " \"" + part + "\" is not a number");
    ends[k] = std::strtod(part.c_str(), nullptr);
  }
  const std::string& countText = parts[2];
  const bool digits = !countText.empty() && countText.size() <= 8 &&
                      std::all_of(countText.begin(), countText.end(),
                                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  const int count = digits ? std::stoi(countText) : 0;
  if (count < 2 || count > 10000000)
    fail("the count \"" + countText + "\" is not a whole number from 2 to 10^7");
  if (logarithmic && !(ends[0] > 0.0 && ends[1] > 0.0))
    fail("a log range needs a start and a stop above 0");
  const double last = count - 1;
  std::vector<double> exact;
  for (int i = 0; i < count; ++i) {
    // Each value from both ends (not by adding steps): the ends are exact and zero stays zero.
    const double weight = i / last;
    exact.push_back(i == 0           ? ends[0]
                    : i == count - 1 ? ends[1]
                    : logarithmic ? std::exp((1.0 - weight) * std::log(ends[0]) + weight * std::log(ends[1]))
                                  : ((last - i) * ends[0] + i * ends[1]) / last);
  }
  const int significant = rangeDigits(exact);
  for (int i = 0; i < count; ++i)
    values.push_back(i == 0           ? parts[0]
                     : i == count - 1 ? parts[1]
                                      : rangeValue(exact[static_cast<std::size_t>(i)], significant));
}

}  // namespace

std::string SetOption::label() const {
  std::string text;
  for (const std::string& name : names)
    text += (text.empty() ? "" : ",") + name;
  return text;
}

std::string unitOf(const Column& column) {
  const char* unit = column.runOption >= 0 ? kRunOptions[column.runOption].unit
                                           : driver::inputValue(column.value.field).unit;
  return std::string(unit) == "1" ? std::string() : unit;
}

std::string unitOfName(const std::string& name) {
  const std::string field = name.substr(0, name.find('['));
  for (const RunOption& option : kRunOptions) {
    if (field == option.name)
      return std::string(option.unit) == "1" ? std::string() : option.unit;
  }
  for (const driver::InputValue& value : driver::kInputValues) {
    if (field == value.name && (value.perSpecies == (field.size() < name.size())))
      return std::string(value.unit) == "1" ? std::string() : value.unit;
  }
  return "";
}

SetOption parseSetOption(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0)
    throw SweepError("--set " + text +
                     ": expected NAME=V1,V2,... (or NAME1,NAME2=V1,V2,... for linked values)");
  SetOption option;
  option.names = splitAt(text.substr(0, equals), ',');
  const std::string label = trimmed(text.substr(0, equals));
  for (const std::string& name : option.names) {
    if (name.empty())
      throw SweepError("--set " + label + ": an empty name in the list of linked names");
  }
  for (const std::string& value : splitAt(text.substr(equals + 1), ',')) {
    if (value.empty())
      throw SweepError("--set " + text + ": an empty value in the list");
    if (value.find(':') != std::string::npos)
      expandRange(label, value, option.values);
    else
      option.values.push_back(value);
    if (option.values.size() > 10000000)
      throw SweepError("--set " + label + ": more than 10^7 values: split the sweep");
  }
  return option;
}

CaseTable parseCaseTable(const std::string& fileName, const std::string& text) {
  CaseTable table;
  // A spreadsheet's "CSV UTF-8" starts with a byte-order mark: not part of the first name.
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int lineNumber = 1;
  const auto fail = [&](int line, const std::string& message) {
    throw SweepError(fileName + ":" + std::to_string(line) + ": " + message);
  };
  while (at < text.size()) {
    // One record: fields separated by commas, a quoted field ("...", "" for a quote inside) may hold
    // commas and line breaks; blanks around a field are not part of it.
    const int recordLine = lineNumber;
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;    // the current field was quoted
    bool blankLine = true;  // nothing but blanks so far on this record
    bool comment = false;
    for (;;) {
      if (at >= text.size() || text[at] == '\n') {
        if (at < text.size()) {
          ++at;
          ++lineNumber;
        }
        break;
      }
      const char c = text[at];
      if (c == '"' && trimmed(field).empty() && !quoted) {
        const int openLine = lineNumber;
        field.clear();
        ++at;
        for (;;) {
          if (at >= text.size())
            fail(openLine, "a quoted field without its closing quote");
          if (text[at] == '"') {
            if (at + 1 < text.size() && text[at + 1] == '"') {
              field.push_back('"');
              at += 2;
              continue;
            }
            ++at;
            break;
          }
          if (text[at] == '\n')
            ++lineNumber;
          field.push_back(text[at++]);
        }
        quoted = true;
        blankLine = false;
        while (at < text.size() && text[at] != '\n' && text[at] != ',' &&
               std::isspace(static_cast<unsigned char>(text[at])))
          ++at;
        if (at < text.size() && text[at] != '\n' && text[at] != ',')
          fail(lineNumber, "text after the closing quote of a field (a quote inside is written \"\")");
        continue;
      }
      if (blankLine && !std::isspace(static_cast<unsigned char>(c))) {
        blankLine = false;
        comment = c == '#' && fields.empty();
      }
      ++at;
      if (c == ',' && !comment) {
        fields.push_back(quoted ? field : trimmed(field));
        field.clear();
        quoted = false;
      } else {
        field.push_back(c);
      }
    }
    if (blankLine || comment)
      continue;
    fields.push_back(quoted ? field : trimmed(field));
    if (table.header.empty()) {
      table.header = fields;
      continue;
    }
    if (fields.size() != table.header.size()) {
      fail(recordLine,
           std::to_string(fields.size()) + " fields, the header has " + std::to_string(table.header.size()));
    }
    table.rows.push_back(std::move(fields));
    table.rowLines.push_back(recordLine);
  }
  if (table.header.empty())
    throw SweepError(fileName + ": no header row of value names");
  if (table.rows.empty())
    throw SweepError(fileName + ": a header row and no cases");
  return table;
}

Plan makePlan(const std::string& baseFile, const std::string& baseText, const std::vector<SetOption>& sets,
              const std::optional<CaseTable>& table, const std::string& tableFile, bool checkWithReader) {
  Plan plan;
  plan.baseFile = baseFile;
  // The cases are input files: a keyword case's translation is named as one.
  std::filesystem::path inputName = std::filesystem::path(baseFile).filename();
  if (driver::isTomlCase(baseFile))
    inputName.replace_extension(".inp");
  plan.inputName = inputName.string();
  if (sets.empty() && !table)
    throw SweepError("nothing to sweep: give --set NAME=V1,V2,... or --cases FILE.csv");
  // The program's own message first: it diagnoses a faulty file best.
  const std::string baseRefusal = checkWithReader ? readerRefusal(baseFile, baseText) : "";
  if (!baseRefusal.empty())
    throw SweepError(baseRefusal);
  driver::InputRecord base;
  try {
    base = driver::InputRecord::read(baseFile, baseText);
  } catch (const driver::InputError& error) {
    throw SweepError(error.what());
  }

  // The columns: the table's (its "id" column aside), then the --set names, each value once.
  int idColumn = -1;
  std::vector<int> tableColumn;  // table field of each table column of the plan
  int axis = 0;
  const auto addColumn = [&](const std::string& name, const std::string& where) {
    Column column{name, driver::ValueName{}, runOptionIndex(name), axis};
    if (column.runOption < 0) {
      try {
        column.value = base.resolve(name);
      } catch (const driver::UnknownValueName& error) {
        throw SweepError(where + ": " + error.what() + "; taviro-sweep --names " + baseFile + " lists them");
      } catch (const driver::ValueNameError& error) {
        throw SweepError(where + ": " + error.what());
      }
      if (column.value.field == taviro::driver::valueIndex("nSpecies"))
        throw SweepError(where +
                         ": nSpecies cannot be swept: it decides how many species blocks the file holds");
    }
    for (const Column& other : plan.columns) {
      if (column.runOption >= 0 ? other.runOption == column.runOption
                                : other.runOption < 0 && other.value == column.value) {
        throw SweepError(where + ": " + name + " names the value " +
                         (column.runOption >= 0 ? name : base.canonicalName(column.value)) +
                         " a second time (as " + other.name + ")");
      }
    }
    plan.columns.push_back(column);
  };
  if (table) {
    for (std::size_t i = 0; i < table->header.size(); ++i) {
      if (table->header[i] == "id") {
        idColumn = static_cast<int>(i);
        continue;
      }
      addColumn(table->header[i], tableFile + ": column " + std::to_string(i + 1));
      tableColumn.push_back(static_cast<int>(i));
      ++axis;
    }
  }
  const std::size_t setColumnsFrom = plan.columns.size();
  for (const SetOption& set : sets) {
    for (const std::string& name : set.names)
      addColumn(name, "--set " + set.label());
    ++axis;
  }
  // A case is one experiment: it clamps the current or the voltage, not both.
  const auto swept = [&](const char* name) {
    return std::any_of(plan.columns.begin(), plan.columns.end(),
                       [&](const Column& column) { return column.name == name; });
  };
  if (swept("current") && swept("voltage"))
    throw SweepError("current and voltage cannot both be swept: a case clamps one of them");

  // Every row with every combination of the --set values, the last --set varying fastest.
  const std::size_t rowCount = table ? table->rows.size() : 1;
  std::size_t combinations = 1;
  for (const SetOption& set : sets) {
    combinations *= set.values.size();
    if (combinations * rowCount > 10000000)
      throw SweepError("more than 10^7 cases: split the sweep");
  }
  std::vector<std::size_t> allColumns(plan.columns.size());
  for (std::size_t i = 0; i < allColumns.size(); ++i)
    allColumns[i] = i;
  std::vector<std::size_t> setColumns(allColumns.begin() + static_cast<std::ptrdiff_t>(setColumnsFrom),
                                      allColumns.end());
  std::set<std::string> ids;
  for (std::size_t row = 0; row < rowCount; ++row) {
    for (std::size_t combination = 0; combination < combinations; ++combination) {
      Case c;
      std::vector<std::string> where;
      std::string userId;
      if (table) {
        const std::vector<std::string>& fields = table->rows[row];
        for (int field : tableColumn) {
          c.values.push_back(fields[static_cast<std::size_t>(field)]);
          where.push_back(tableFile + ":" + std::to_string(table->rowLines[row]));
        }
        if (idColumn >= 0)
          userId = fields[static_cast<std::size_t>(idColumn)];
      }
      std::size_t rest = combination;
      std::vector<std::string> setValues(sets.size());
      for (std::size_t s = sets.size(); s-- > 0;) {
        setValues[s] = sets[s].values[rest % sets[s].values.size()];
        rest /= sets[s].values.size();
      }
      for (std::size_t s = 0; s < sets.size(); ++s) {
        for (std::size_t n = 0; n < sets[s].names.size(); ++n) {
          c.values.push_back(setValues[s]);
          where.push_back("--set " + sets[s].label());
        }
      }
      if (idColumn >= 0 && !isFolderName(userId)) {
        throw SweepError(tableFile + ":" + std::to_string(table->rowLines[row]) + ": id \"" + userId +
                         "\" is not a folder name (letters, digits and . _ + - only)");
      }
      // The user's id names the row; the --set values that vary it within the row follow it.
      bool spelled = false;
      c.id = idColumn < 0       ? valueId(plan, allColumns, c, "", spelled)
             : combinations > 1 ? valueId(plan, setColumns, c, userId, spelled)
                                : userId;
      c.idShowsValues = spelled && idColumn < 0;
      if (!isFolderName(c.id))
        throw SweepError("case id " + c.id + " is not a folder name (letters, digits and . _ + - only)");
      if (!ids.insert(c.id).second)
        throw SweepError("case id " + c.id + " appears twice");

      driver::InputRecord record = base;
      for (std::size_t i = 0; i < plan.columns.size(); ++i) {
        const Column& column = plan.columns[i];
        if (column.runOption >= 0) {
          const RunOption& option = kRunOptions[column.runOption];
          const std::string problem = driver::valueTextProblem(driver::ValueKind::real, c.values[i]);
          const double value = problem.empty() ? std::strtod(c.values[i].c_str(), nullptr) : 0.0;
          if (!problem.empty())
            throw SweepError(where[i] + ": case " + c.id + ": " + column.name + ": " + problem);
          if (option.bounded && !(value > option.low && value < option.high)) {
            throw SweepError(where[i] + ": case " + c.id + ": " + column.name + " = " + c.values[i] +
                             " is not in (" + rangeValue(option.low) + ", " + rangeValue(option.high) + ")");
          }
          c.options.insert(c.options.end(), {option.option, c.values[i]});
          continue;
        }
        try {
          record.set(column.value, c.values[i]);
        } catch (const driver::ValueNameError& error) {
          throw SweepError(where[i] + ": case " + c.id + ": " + error.what());
        }
      }
      c.input = record.write();
      plan.cases.push_back(std::move(c));
    }
  }

  // Each input read back as written, then by the program's reader, in case order.
  for (const Case& c : plan.cases) {
    try {
      const driver::InputRecord reread = driver::InputRecord::read(plan.inputName, c.input);
      for (std::size_t i = 0; i < plan.columns.size(); ++i) {
        if (plan.columns[i].runOption < 0 && reread.text(plan.columns[i].value) != c.values[i])
          throw SweepError(describe(plan, c) + ": " + plan.columns[i].name +
                           " does not read back as written");
      }
    } catch (const driver::InputError& error) {
      throw SweepError(describe(plan, c) + ": " + error.what());
    }
    const std::string refusal = checkWithReader ? readerRefusal(plan.inputName, c.input) : "";
    if (!refusal.empty())
      throw SweepError(describe(plan, c) + ": " + refusal);
  }
  return plan;
}

std::string readerRefusal(const std::string& fileName, const std::string& text) {
  // The reader's echo and warnings are the program's console; only its refusal matters here.
  model::ModelParameters parameters;
  driver::InputEcho echo;
  try {
    driver::parseInput(parameters, fileName, text, false, echo);
  } catch (const driver::InputError& error) {
    return error.what();
  } catch (const std::exception&) {
    return fileName + ": the input reader ended abnormally";
  }
  return "";
}

}  // namespace taviro::sweep
