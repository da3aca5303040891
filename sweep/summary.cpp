// The summary of a sweep, built from the case folders alone: DIR/summary.csv, one row per case (id,
// the swept values, status and exit code, every number of the program's own summary, wall seconds), and
// DIR/summary.json with the same cases and the program's summaries whole.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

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

void flatten(const Json& json, const std::string& prefix, std::vector<std::pair<std::string, Json>>& out) {
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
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

std::string csvValue(const Json& value) {
  if (value.is_string())
    return csvField(value.get<std::string>());
  if (value.is_null())
    return "";
  return csvField(value.dump());
}

bool writeAtomically(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".partial";
  std::FILE* file = std::fopen(temp.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "taviro-sweep: %s: %s\n", temp.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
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

int writeSummary(const Folders& folders) {
  const Plan& plan = folders.plan();
  struct Row {
    Outcome outcome;
    std::optional<Json> result;
    std::vector<std::pair<std::string, Json>> fields;
  };
  std::vector<Row> rows;
  std::vector<std::string> resultColumns;
  int notOk = 0;
  for (const Case& c : plan.cases) {
    Row row;
    const std::string dir = folders.caseDir(c);
    if (const std::optional<Outcome> outcome = recordedOutcome(dir))
      row.outcome = *outcome;
    if (row.outcome.status != CaseStatus::pending) {
      row.result = readJsonFile((fs::path(dir) / kCaseSummaryFile).string());
      if (row.result && row.result->is_object())
        flatten(*row.result, "", row.fields);
    }
    for (const auto& field : row.fields) {
      if (std::find(resultColumns.begin(), resultColumns.end(), field.first) == resultColumns.end())
        resultColumns.push_back(field.first);
    }
    notOk += row.outcome.status != CaseStatus::ok;
    rows.push_back(std::move(row));
  }

  resultColumns = orderColumns(resultColumns);
  std::string csv = "id";
  for (const Column& column : plan.columns) {
    csv += ',';
    csv += csvField(column.name);
  }
  csv += ",status,exit_code";
  for (const std::string& name : resultColumns) {
    csv += ',';
    csv += csvField(name);
  }
  csv += ",wall_seconds\n";
  Json cases = Json::array();
  for (std::size_t index = 0; index < plan.cases.size(); ++index) {
    const Case& c = plan.cases[index];
    const Row& row = rows[index];
    const bool ran = row.outcome.status != CaseStatus::pending;
    csv += csvField(c.id);
    for (const std::string& value : c.values) {
      csv += ',';
      csv += csvField(value);
    }
    csv += ',';
    csv += toString(row.outcome.status);
    csv += ',';
    if (ran)
      csv += std::to_string(row.outcome.exitCode);
    for (const std::string& name : resultColumns) {
      csv += ',';
      for (const auto& field : row.fields) {
        if (field.first == name) {
          csv += csvValue(field.second);
          break;
        }
      }
    }
    csv += ',';
    csv += (ran ? Json(row.outcome.wallSeconds).dump() : std::string()) + "\n";

    Json entry;
    entry["id"] = c.id;
    Json values = Json::object();
    for (std::size_t i = 0; i < plan.columns.size(); ++i)
      values[plan.columns[i].name] = c.values[i];
    entry["values"] = values;
    entry["status"] = toString(row.outcome.status);
    entry["exit_code"] = ran ? Json(row.outcome.exitCode) : Json();
    entry["result"] = row.result ? *row.result : Json();
    entry["wall_seconds"] = ran ? Json(row.outcome.wallSeconds) : Json();
    cases.push_back(entry);
  }
  Json summary;
  summary["base"] = plan.baseFile;
  Json columns = Json::array();
  for (const Column& column : plan.columns)
    columns.push_back(column.name);
  summary["swept"] = columns;
  summary["options"] = folders.command().options;
  summary["cases"] = cases;

  const fs::path dir(folders.outputDir());
  const bool written = writeAtomically(dir / "summary.csv", csv) &&
                       writeAtomically(dir / "summary.json", driver::jsonText(summary, 2) + "\n");
  return written ? notOk : -1;
}

}  // namespace taviro::sweep
