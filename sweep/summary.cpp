// The summary of a sweep, built from the case folders alone: DIR/summary.csv, one row per case (id,
// the swept values, status and exit code, whether the case is one of this run, every number of the
// program's own summary, settled and the warnings, wall seconds), every quantity's unit in the header,
// and DIR/summary.json with the same cases and the program's summaries whole. Finished cases of earlier
// runs into the same folder that this run does not have keep their rows, marked not in this run.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>

#include <driver/json_text.h>
#include <sweep/sweep.h>
#include <nlohmann/json.hpp>

namespace taviro::sweep {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The entries of the program's summary that differ from case to case, as columns in this order (nested
// records as "record.key"); what every case shares (the parameters record, the file names, the exit code
// and its meaning, which the sweep's own columns hold) stays in summary.json.
constexpr const auto& kLeadingColumns = kCaseResultKeys;
constexpr const char* kTrailingColumns[] = {"returnCode", "elapsedSeconds", "message"};
constexpr const char* kLeftOut[] = {"parameters", "input",    "outputDir",
                                    "jacobian",   "exitCode", "exitMeaning"};

// The units of the program's results, for the table's header ("membranePotential [V]"); a result not
// listed here, a count or a text, has none.
struct ResultUnit {
  const char* key;
  const char* unit;
};
constexpr ResultUnit kResultUnits[] = {
    {"tEndReached", "s"},
    {"membranePotential", "V"},
    {"HenPot", "V"},
    {"elapsedSeconds", "s"},
    {"currentDensity", "A/m2"},
    {"settling.withinOnePercent", "s"},
    {"settling.withinTenthPercent", "s"},
};

// A case is settled when its potential has stayed within 0.1 % of its final value over at least the
// last half of the run: the settling time withinTenthPercent no later than this share of tEndReached.
constexpr double kSettledShare = 0.5;

// The sweep's own columns beside the results: whether a case belongs to this run of the sweep, its
// warnings (every warning line of the program's summary, joined by kWarningSeparator), and settled.
constexpr const char* kThisRunColumn = "this_run";
constexpr const char* kWarningsColumn = "warnings";
constexpr const char* kSettledColumn = "settled";
constexpr const char* kWarningSeparator = " | ";

std::string resultUnit(const std::string& key) {
  for (const ResultUnit& entry : kResultUnits) {
    if (key == entry.key)
      return entry.unit;
  }
  return "";
}

std::string withUnit(const std::string& name, const std::string& unit) {
  return unit.empty() ? name : name + " [" + unit + "]";
}

// Appends depth first, so columns follow the order of the summary's keys:
// {"statistics":{"steps":12}} becomes the pair "statistics.steps", 12. Arrays have no single cell
// and are skipped; a null is kept and later prints as an empty cell.
void flatten(const Json& json, const std::string& prefix, std::vector<std::pair<std::string, Json>>& out) {
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
    // The exclusion holds at the top level only; a nested "record.input" would still become a
    // column.
    if (prefix.empty() && std::find(std::begin(kLeftOut), std::end(kLeftOut), key) != std::end(kLeftOut))
      continue;
    if (it->is_object()) {
      flatten(*it, key, out);
    } else if (!it->is_array()) {
      out.emplace_back(key, *it);
    }
  }
}

// The columns of all rows: the leading ones, then the others in the order met, then the trailing ones.
std::vector<std::string> orderColumns(const std::vector<std::string>& met) {
  std::vector<std::string> ordered;
  // A fixed column appears only if at least one case reported it. For example, "message", "steps",
  // "HenPot" as met come out as "HenPot", "steps", "message".
  const auto has = [&](const char* name) { return std::find(met.begin(), met.end(), name) != met.end(); };
  for (const char* name : kLeadingColumns) {
    if (has(name))
      ordered.push_back(name);
  }
  for (const std::string& name : met) {
    const bool placed = std::find(std::begin(kLeadingColumns), std::end(kLeadingColumns), name) !=
                            std::end(kLeadingColumns) ||
                        std::find(std::begin(kTrailingColumns), std::end(kTrailingColumns), name) !=
                            std::end(kTrailingColumns);
    if (!placed)
      ordered.push_back(name);
  }
  for (const char* name : kTrailingColumns) {
    if (has(name))
      ordered.push_back(name);
  }
  return ordered;
}

// Quotes a field only when it holds a comma, quote or line break, and doubles inner quotes: 5"
// tube becomes "5"" tube".
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos)
    return text;
  std::string quoted(1, '"');
  for (char c : text) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool isNumber(const std::string& text) {
  if (text.empty())
    return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

// A text field: one that a spreadsheet would take for a formula (starting with = + - @, a tab or a
// carriage return) is written in quotes with an apostrophe before it, so that it shows as the text it
// is; numbers (-0.001) stay numbers.
std::string csvText(const std::string& text) {
  if (text.empty() || std::string_view("=+-@\t\r").find(text[0]) == std::string_view::npos || isNumber(text))
    return csvField(text);
  std::string quoted = "\"'";
  for (char c : text) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string csvValue(const Json& value) {
  if (value.is_string())
    return csvText(value.get<std::string>());
  if (value.is_null())
    return "";
  return csvField(value.dump());
}

// "yes", "no", or empty when the summary has no settling record.
std::string settled(const Json& summary) {
  const auto settling = summary.find("settling");
  if (settling == summary.end() || !settling->is_object())
    return "";
  const auto tenth = settling->find("withinTenthPercent");
  const auto end = summary.find("tEndReached");
  if (tenth == settling->end() || end == summary.end() || !end->is_number())
    return "";
  return tenth->is_number() && tenth->get<double>() <= kSettledShare * end->get<double>() ? "yes" : "no";
}

std::string warnings(const Json& summary) {
  std::string text;
  const auto list = summary.find("warnings");
  if (list == summary.end() || !list->is_array())
    return text;
  for (const Json& line : *list) {
    if (line.is_string())
      text += (text.empty() ? "" : kWarningSeparator) + line.get<std::string>();
  }
  return text;
}

// The temporary file sits beside its target, so the rename stays within one directory and a failed
// write leaves an earlier summary at `path` untouched.
bool writeAtomically(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".partial";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "taviro-sweep: %s: %s\n", temp.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first in the condition so that the file is closed even after a short write; it
  // also flushes buffered data, so a full disk may show up only here.
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "taviro-sweep: %s: cannot be written completely\n", temp.c_str());
    return false;
  }
  std::error_code error;
  fs::rename(temp, path, error);
  if (error) {
    std::fprintf(stderr, "taviro-sweep: %s: %s\n", path.c_str(), error.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

namespace {

// One row of the table: a case of the plan, or a finished case in DIR/cases that this run of the sweep
// does not have (an earlier run with other values), kept so that the table never loses a case silently.
struct Row {
  std::string id;
  std::vector<std::pair<std::string, std::string>> values;  // (name, text)
  bool inThisRun = true;
  Outcome outcome;
  std::optional<Json> result;
  std::vector<std::pair<std::string, Json>> fields;
};

// The finished case folders of DIR/cases that are no case of the plan, in the order of their names.
std::vector<Row> otherCases(const Folders& folders) {
  std::set<std::string> planned;
  for (const Case& c : folders.plan().cases)
    planned.insert(c.id);
  std::vector<Row> rows;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(folders.outputDir()) / "cases", error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory(error) || planned.count(name) > 0 || name.find('.') == 0 ||
        name.find(kIncompleteSuffix) != std::string::npos || name.find(".replaced") != std::string::npos)
      continue;
    const std::optional<Outcome> outcome = recordedOutcome(entry.path().string());
    const std::optional<Json> record = readJsonFile((entry.path() / kCaseRecordFile).string());
    if (!outcome || !record || !record->is_object())
      continue;
    Row row;
    row.id = name;
    row.inThisRun = false;
    row.outcome = *outcome;
    if (const auto values = record->find("values"); values != record->end() && values->is_object()) {
      for (auto it = values->begin(); it != values->end(); ++it)
        row.values.emplace_back(it.key(), it->is_string() ? it->get<std::string>() : it->dump());
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  return rows;
}

const std::string* valueOf(const Row& row, const std::string& name) {
  for (const auto& [key, text] : row.values) {
    if (key == name)
      return &text;
  }
  return nullptr;
}

}  // namespace

int writeSummary(const Folders& folders) {
  const Plan& plan = folders.plan();
  std::vector<Row> rows;
  int notOk = 0;
  for (const Case& c : plan.cases) {
    Row row;
    row.id = c.id;
    for (std::size_t i = 0; i < plan.columns.size(); ++i)
      row.values.emplace_back(plan.columns[i].name, c.values[i]);
    if (const std::optional<Outcome> outcome = recordedOutcome(folders.caseDir(c)))
      row.outcome = *outcome;
    notOk += row.outcome.status != CaseStatus::ok;
    rows.push_back(std::move(row));
  }
  std::vector<Row> others = otherCases(folders);
  rows.insert(rows.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));

  // The swept columns: the plan's, then the names only earlier runs swept.
  std::vector<std::string> swept;
  std::vector<std::string> sweptUnits;
  for (const Column& column : plan.columns) {
    swept.push_back(column.name);
    sweptUnits.push_back(unitOf(column));
  }
  std::vector<std::string> resultColumns;
  for (Row& row : rows) {
    for (const auto& value : row.values) {
      if (std::find(swept.begin(), swept.end(), value.first) == swept.end()) {
        swept.push_back(value.first);
        sweptUnits.push_back(unitOfName(value.first));
      }
    }
    if (row.outcome.status != CaseStatus::pending) {
      row.result =
          readJsonFile((fs::path(folders.outputDir()) / "cases" / row.id / kCaseSummaryFile).string());
      if (row.result && row.result->is_object())
        flatten(*row.result, "", row.fields);
    }
    for (const auto& field : row.fields) {
      if (std::find(resultColumns.begin(), resultColumns.end(), field.first) == resultColumns.end())
        resultColumns.push_back(field.first);
    }
  }

  // The header: every quantity with its unit; the sweep's own columns where they read best (settled
  // beside the results it judges, the warnings beside the message).
  // A run option swept (rtol) is in the program's summary too: its swept column holds it once.
  resultColumns.erase(std::remove_if(resultColumns.begin(), resultColumns.end(),
                                     [&](const std::string& name) {
                                       return std::find(swept.begin(), swept.end(), name) != swept.end();
                                     }),
                      resultColumns.end());
  resultColumns = orderColumns(resultColumns);
  const std::size_t leadingCount = static_cast<std::size_t>(
      std::count_if(resultColumns.begin(), resultColumns.end(), [](const std::string& name) {
        return std::find(std::begin(kLeadingColumns), std::end(kLeadingColumns), name) !=
               std::end(kLeadingColumns);
      }));
  const std::size_t messageAt = static_cast<std::size_t>(
      std::find(resultColumns.begin(), resultColumns.end(), std::string("message")) - resultColumns.begin());
  enum class Own { none, settled, warnings };
  std::vector<std::pair<std::string, Own>> columns;  // the result columns with the sweep's own among them
  for (std::size_t i = 0; i <= resultColumns.size(); ++i) {
    if (i == leadingCount)
      columns.emplace_back(kSettledColumn, Own::settled);
    if (i == std::min(messageAt, resultColumns.size()))
      columns.emplace_back(kWarningsColumn, Own::warnings);
    if (i < resultColumns.size())
      columns.emplace_back(resultColumns[i], Own::none);
  }
  std::string csv = "id";
  for (std::size_t i = 0; i < swept.size(); ++i) {
    csv += ',';
    csv += csvText(withUnit(swept[i], sweptUnits[i]));
  }
  csv += ",status,exit_code,";
  csv += kThisRunColumn;
  for (const auto& [name, own] : columns) {
    csv += ',';
    csv += csvText(own == Own::none ? withUnit(name, resultUnit(name)) : name);
  }
  csv += ",wall_seconds [s]\n";

  Json cases = Json::array();
  for (const Row& row : rows) {
    const bool ran = row.outcome.status != CaseStatus::pending;
    const Json none = Json::object();
    const Json& result = row.result && row.result->is_object() ? *row.result : none;
    csv += csvText(row.id);
    for (const std::string& name : swept) {
      csv += ',';
      if (const std::string* text = valueOf(row, name))
        csv += csvText(*text);
    }
    csv += ',';
    csv += toString(row.outcome.status);
    csv += ',';
    if (ran)
      csv += std::to_string(row.outcome.exitCode);
    csv += ',';
    csv += row.inThisRun ? "yes" : "no";
    for (const auto& [name, own] : columns) {
      csv += ',';
      if (own == Own::settled) {
        csv += settled(result);
      } else if (own == Own::warnings) {
        csv += csvText(warnings(result));
      } else {
        for (const auto& field : row.fields) {
          if (field.first == name) {
            csv += csvValue(field.second);
            break;
          }
        }
      }
    }
    csv += ',';
    csv += (ran ? Json(row.outcome.wallSeconds).dump() : std::string()) + "\n";

    Json entry;
    entry["id"] = row.id;
    Json values = Json::object();
    for (const auto& [name, text] : row.values)
      values[name] = text;
    entry["values"] = values;
    entry["status"] = toString(row.outcome.status);
    entry["exit_code"] = ran ? Json(row.outcome.exitCode) : Json();
    entry["in_this_run"] = row.inThisRun;
    entry["result"] = row.result ? *row.result : Json();
    entry["wall_seconds"] = ran ? Json(row.outcome.wallSeconds) : Json();
    cases.push_back(entry);
  }
  Json summary;
  summary["base"] = plan.baseFile;
  summary["swept"] = swept;
  // The axes of the plan: the columns of one --set (linked values) form one axis.
  Json axes = Json::array();
  for (std::size_t i = 0; i < plan.columns.size(); ++i) {
    if (i == 0 || plan.columns[i].axis != plan.columns[i - 1].axis)
      axes.push_back(Json::array());
    axes.back().push_back(plan.columns[i].name);
  }
  summary["axes"] = axes;
  Json units = Json::object();
  for (std::size_t i = 0; i < swept.size(); ++i)
    units[swept[i]] = sweptUnits[i];
  for (const std::string& name : resultColumns)
    units[name] = resultUnit(name);
  summary["units"] = units;
  summary["options"] = folders.command().options;
  summary["cases"] = cases;

  const fs::path dir(folders.outputDir());
  const bool written = writeAtomically(dir / "summary.csv", csv) &&
                       writeAtomically(dir / "summary.json", driver::jsonText(summary, 2) + "\n");
  return written ? notOk : -1;
}

}  // namespace taviro::sweep
