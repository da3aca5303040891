// The plan of a sweep: the swept values, the cases and their input files, checked before anything runs.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include <driver/input.h>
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

std::string numberedId(std::size_t index, std::size_t count) {
  std::string digits = std::to_string(index + 1);
  const std::size_t width = std::max<std::size_t>(4, std::to_string(count).size());
  return std::string(width - digits.size(), '0') + digits;
}

// "case 0003 (d=1e-5, temperature=288.15)"
std::string describe(const Plan& plan, const Case& c) {
  std::string text = "case " + c.id + " (";
  for (std::size_t i = 0; i < plan.columns.size(); ++i)
    text += (i > 0 ? ", " : "") + plan.columns[i].name + "=" + c.values[i];
  return text + ")";
}

}  // namespace

SetOption parseSetOption(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0)
    throw SweepError("--set " + text + ": expected NAME=V1,V2,...");
  SetOption option;
  option.name = trimmed(text.substr(0, equals));
  option.values = splitAt(text.substr(equals + 1), ',');
  for (const std::string& value : option.values) {
    if (value.empty())
      throw SweepError("--set " + text + ": an empty value in the list");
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
  plan.inputName = std::filesystem::path(baseFile).filename().string();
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
  const auto addColumn = [&](const std::string& name, const std::string& where) {
    driver::ValueName value;
    try {
      value = base.resolve(name);
    } catch (const driver::UnknownValueName& error) {
      throw SweepError(where + ": " + error.what() + "; taviro-sweep --names " + baseFile + " lists them");
    } catch (const driver::ValueNameError& error) {
      throw SweepError(where + ": " + error.what());
    }
    for (const Column& column : plan.columns) {
      if (column.value == value) {
        throw SweepError(where + ": " + name + " names the value " + base.canonicalName(value) +
                         " a second time (as " + column.name + ")");
      }
    }
    if (value.field == taviro::driver::valueIndex("nSpecies"))
      throw SweepError(where +
                       ": nSpecies cannot be swept: it decides how many species blocks the file holds");
    plan.columns.push_back(Column{name, value});
  };
  if (table) {
    for (std::size_t i = 0; i < table->header.size(); ++i) {
      if (table->header[i] == "id") {
        idColumn = static_cast<int>(i);
        continue;
      }
      addColumn(table->header[i], tableFile + ": column " + std::to_string(i + 1));
      tableColumn.push_back(static_cast<int>(i));
    }
  }
  for (const SetOption& set : sets)
    addColumn(set.name, "--set " + set.name);

  // Every row with every combination of the --set values, the last --set varying fastest.
  const std::size_t rowCount = table ? table->rows.size() : 1;
  std::size_t combinations = 1;
  for (const SetOption& set : sets) {
    combinations *= set.values.size();
    if (combinations * rowCount > 10000000)
      throw SweepError("more than 10^7 cases: split the sweep");
  }
  const std::size_t caseCount = rowCount * combinations;
  std::set<std::string> ids;
  for (std::size_t row = 0; row < rowCount; ++row) {
    for (std::size_t combination = 0; combination < combinations; ++combination) {
      Case c;
      std::vector<std::string> where;
      if (table) {
        const std::vector<std::string>& fields = table->rows[row];
        for (int field : tableColumn) {
          c.values.push_back(fields[static_cast<std::size_t>(field)]);
          where.push_back(tableFile + ":" + std::to_string(table->rowLines[row]));
        }
        if (idColumn >= 0) {
          c.id = fields[static_cast<std::size_t>(idColumn)];
          if (combinations > 1)
            c.id += "-" + numberedId(combination, combinations);
        }
      }
      std::size_t rest = combination;
      std::vector<std::string> setValues(sets.size());
      for (std::size_t s = sets.size(); s-- > 0;) {
        setValues[s] = sets[s].values[rest % sets[s].values.size()];
        rest /= sets[s].values.size();
      }
      for (std::size_t s = 0; s < sets.size(); ++s) {
        c.values.push_back(setValues[s]);
        where.push_back("--set " + sets[s].name);
      }
      if (c.id.empty())
        c.id = numberedId(plan.cases.size(), caseCount);
      if (!isFolderName(c.id)) {
        throw SweepError(tableFile + ":" + std::to_string(table->rowLines[row]) + ": id \"" + c.id +
                         "\" is not a folder name (letters, digits and . _ + - only)");
      }
      if (!ids.insert(c.id).second)
        throw SweepError("case id " + c.id + " appears twice");

      driver::InputRecord record = base;
      for (std::size_t i = 0; i < plan.columns.size(); ++i) {
        try {
          record.set(plan.columns[i].value, c.values[i]);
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
        if (reread.text(plan.columns[i].value) != c.values[i])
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
