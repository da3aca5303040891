// Output directory, input copy, JSON summary and CSV files of a command-line run.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <driver/batch_files.h>
#include <driver/exit_codes.h>
#include <driver/input.h>
#include <driver/input_values.h>
#include <driver/json_text.h>
#include <model/model.h>
#include <model/model_parameters.h>
#include <model/output.h>

namespace taviro::driver {

// Works for a directory that is already there as well as for a new path: the outcome is judged by
// the error code and a last look at the path, not by whether anything was created.
void prepareOutputDirectory(const std::string& directory) {
  using taviro::driver::DriverError;
  using taviro::driver::ExitCode;
  std::error_code error;
  // The return value is false for a directory that already exists, so it is not tested; only the
  // error code tells a failure.
  std::filesystem::create_directories(directory, error);
  if (error)
    throw DriverError(ExitCode::unusable,
                      "--output " + directory + ": cannot create the directory: " + error.message());
  // With an error code passed the query does not throw; a path that cannot be examined gives false
  // and is refused like one that is not a directory.
  if (!std::filesystem::is_directory(directory, error))
    throw DriverError(ExitCode::unusable, "--output " + directory + ": exists and is not a directory");
}

namespace {

// Inode numbers are unique only within one device, so both numbers must agree. Two hard links to
// one file compare equal.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory a path names a file in ("." for a bare name).
std::string folderOf(const std::string& path) {
  // "runs/a.txt" gives "runs"; a bare "a.txt" has an empty parent, which becomes "." so that the
  // result can be handed to stat.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Whether two directories are one: by device and inode when both exist, else by resolved path.
bool sameFolder(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  // stat follows links, so a folder and a symbolic link to it count as one.
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
    return sameFile(first, second);
  std::error_code error;
  // Resolves the part of the path that exists and normalises the rest as text, so it also works
  // for a folder that has not been made yet.
  const std::filesystem::path left = std::filesystem::weakly_canonical(a, error);
  const std::filesystem::path right = std::filesystem::weakly_canonical(b, error);
  return !error && left == right;
}

// Being noreturn, it lets the checks of claimResultFolder go on below a call as if the condition
// had been met.
[[noreturn]] void refuseFolder(const std::string& folder, const std::string& why) {
  throw DriverError(ExitCode::unusable, "result folder " + folder + ": " + why);
}

}  // namespace

bool isResultFileName(const std::string& name) {
  static const char* const fixed[] = {
      "Et.dat",         "00wynC.dat",         "00wynJE.dat",        "xh.dat",
      "cdfi.dat",       "profiles_nodes.csv", "profiles_faces.csv", "timeseries.csv",
      "experiment.csv", "impedance.csv",      "protocol.csv",       kRunningMarker};
  for (const char* one : fixed) {
    if (name == one)
      return true;
  }
  // Only the two profile files are written under a temporary name, so only these two are
  // recognised with the suffix.
  const std::string suffix = model::kTemporarySuffix;
  if (name == std::string("00wynC.dat") + suffix || name == std::string("00wynJE.dat") + suffix)
    return true;
  // Snapshots "wyn%1.2e.dat": the name carries a time ("wyn1.14e+00.dat"); other wyn*.dat files are
  // not the run's.
  static const std::regex snapshot(R"(wyn-?[0-9]\.[0-9]{2}e[+-][0-9]{2,3}\.dat|wyn(-?inf|-?nan)\.dat)");
  // The whole name must match, so "wyn1.14e+00.dat.bak" and "wyn2.dat" are foreign files and
  // survive claimResultFolder. The second alternative takes the names that a time of inf or nan
  // prints.
  return std::regex_match(name, snapshot);
}

// Returns quietly when the target is acceptable and throws at the first objection. What exists at
// the target is checked first, then whether its name collides with a file of the result folder.
void checkSummaryTarget(const std::string& summaryPath, const std::string& casePath,
                        const std::string& resultDir) {
  const auto refuse = [&](const std::string& why) {
    throw DriverError(ExitCode::unusable, "--summary " + summaryPath + ": " + why);
  };
  struct stat target {};
  // lstat looks at the link itself; stat would report the file behind it and the test for a link
  // could never hold.
  if (lstat(summaryPath.c_str(), &target) == 0) {
    if (S_ISLNK(target.st_mode))
      refuse("is a symbolic link; the summary is not written through a link");
    if (!S_ISREG(target.st_mode))
      refuse("exists and is not a regular file");
    // Here stat follows links on purpose: an input named through a link is compared by the file
    // that is really read.
    struct stat input {};
    if (stat(casePath.c_str(), &input) == 0 && sameFile(target, input))
      refuse("is the input file");
  } else if (sameFolder(folderOf(summaryPath), folderOf(casePath)) &&
             std::filesystem::path(summaryPath).filename() == std::filesystem::path(casePath).filename()) {
    refuse("is the input file");
  }
  const std::string name = std::filesystem::path(summaryPath).filename().string();
  // Outside the result folder no name can collide with the run's files, so even "timeseries.csv"
  // is allowed there.
  if (!sameFolder(folderOf(summaryPath), resultDir))
    return;
  // The input's own name is refused because copyInputIntoResults writes the copy under it: with
  // input "cases/a.inp" and result folder "out", the summary "out/a.inp" would share a file with
  // the copy.
  if (isResultFileName(name) || name == std::filesystem::path(casePath).filename().string())
    refuse("is a result file of the run (" + name + " in " + resultDir + ")");
}

// Goes in three steps: check the folder, clear it, mark it. The folder must exist already, and the
// call must come before the run writes anything there, since files with result names are deleted.
// All refusals about the folder's kind and owner come before the first deletion.
void claimResultFolder(model::Simulation& run, const std::string& casePath) {
  const std::string& folder = run.resultDir;
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0)
    refuseFolder(folder, std::string("cannot be used: ") + std::strerror(errno));
  if (S_ISLNK(status.st_mode))
    refuseFolder(folder, "is a symbolic link; results are not written through a link");
  if (!S_ISDIR(status.st_mode))
    refuseFolder(folder, "exists and is not a directory");
  // The effective user is compared because it is the one under which the process creates and
  // removes files.
  if (status.st_uid != geteuid())
    refuseFolder(folder, "belongs to another user");

  // The older run's files go (removed, not moved aside: the folder then holds one run only). The
  // input file may lie in the folder under a result name or as the copy: it stays.
  struct stat input {};
  // When the input cannot be examined there is no inode to compare with, and the loop below spares
  // nothing on its account.
  const bool inputKnown = stat(casePath.c_str(), &input) == 0;
  const std::string copyName = std::filesystem::path(casePath).filename().string();
  if (DIR* directory = opendir(folder.c_str())) {
    // Names are gathered first and removed after closedir, because changing a directory while it
    // is being read leaves it unspecified what readdir still returns.
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (isResultFileName(name) || name == copyName)
        stale.push_back(name);
    }
    closedir(directory);
    for (const std::string& name : stale) {
      const std::string path = folder + "/" + name;
      struct stat one {};
      // Judged by lstat, so a link to a directory counts as a link and is removed, while a real
      // directory stays. An entry that has vanished since the listing is skipped.
      if (lstat(path.c_str(), &one) != 0 || S_ISDIR(one.st_mode))
        continue;
      // Compared by inode and not by name, so the input survives under whichever result name it
      // has, also as a hard link.
      if (inputKnown && sameFile(one, input))
        continue;
      unlink(path.c_str());  // a link goes itself; what it points to is left alone
    }
  }

  const std::string marker = folder + "/" + kRunningMarker;
  // O_EXCL demands a new file. A marker left by an older run is no obstacle, since
  // isResultFileName knows its name and the loop above has removed it; if that removal failed, the
  // open fails and the folder is refused.
  const int descriptor = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0)
    refuseFolder(folder, std::string("cannot be written: ") + std::strerror(errno));
  const std::string text = "a run of " + casePath + " writes this folder; a complete run removes this file\n";
  // A short write counts as a failure too.
  const bool written = write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Saved before close, which may change errno.
  const int writeError = errno;
  close(descriptor);
  if (!written)
    refuseFolder(folder, std::string("cannot be written: ") + std::strerror(writeError));
}

// To be called last, after the run's files are written: a run that ends without it leaves the
// marker behind, which shows the folder to be incomplete until the next claimResultFolder. The
// result of unlink is ignored, so a missing marker does no harm.
void releaseResultFolder(model::Simulation& run) {
  const std::string marker = run.resultDir + "/" + kRunningMarker;
  unlink(marker.c_str());
}

// Must follow claimResultFolder, which would delete the copy as a leftover of an older run. The
// text comes from the caller and is not read from disk again.
void copyInputIntoResults(model::Simulation& run, const std::string& casePath, const std::string& text) {
  const std::string name = std::filesystem::path(casePath).filename().string();
  const std::string copy = run.resultDir + "/" + name;
  std::error_code error;
  // When the copy does not exist yet the comparison gives false, error or not, and the copy is
  // written.
  if (std::filesystem::equivalent(casePath, copy, error))
    return;  // the input file lies in the result directory already: writing it would only truncate it
  std::FILE* file = openResultFile(run, name.c_str(), name.c_str());
  if (file == nullptr)
    return;
  std::fwrite(text.data(), 1, text.size(), file);
  closeResultFile(run, file, name.c_str());
}

namespace {

// A species by the heading of its input block (its number when the heading is blank).
std::string speciesName(const model::ModelParameters& p, int k) {
  // Species count from 1, the headings from 0. A list shorter than the number of species is
  // allowed: species 3 without a heading becomes "species 3".
  const std::size_t at = static_cast<std::size_t>(k - 1);
  const bool named = at < p.speciesHeadings.size() && !p.speciesHeadings[at].empty();
  return named ? p.speciesHeadings[at] : "species " + std::to_string(k);
}

// The factor that takes a value of the record back to the unit of the input file (exactly 1 for the
// values the record keeps as read).
double unitFactor(const model::ModelParameters& p, taviro::driver::SummaryScale scale) {
  // The record holds times and concentrations divided by their scales: a stored concentration of
  // 0.5 with cs = 100 goes out as 50.
  switch (scale) {
    case taviro::driver::SummaryScale::time:
      return p.ts;
    case taviro::driver::SummaryScale::concentration:
      return p.cs;
    case taviro::driver::SummaryScale::none:
      break;
  }
  return 1.0;
}

// The input values the summary holds (<driver/input_values.h>), by their summary rank, the global ones
// with the derived number of equations among them, then a record per species with its name.
nlohmann::ordered_json parametersOfRun(const model::ModelParameters& p) {
  using taviro::driver::inputValue;
  using taviro::driver::InputValue;
  using taviro::driver::kInputValueCount;
  // Picks the table rows of one kind, global or per species. A negative summary rank keeps a value
  // out of the summary.
  const auto byRank = [](bool perSpecies) {
    std::vector<int> rows;
    for (int i = 0; i < kInputValueCount; ++i) {
      if (inputValue(i).perSpecies == perSpecies && inputValue(i).summaryRank >= 0)
        rows.push_back(i);
    }
    // The stable sort leaves rows of equal rank in table order, so the order of the keys is the
    // same from run to run.
    std::stable_sort(rows.begin(), rows.end(),
                     [](int a, int b) { return inputValue(a).summaryRank < inputValue(b).summaryRank; });
    return rows;
  };
  // The ordered type keeps keys as inserted; the sorting by rank would be lost with the plain json
  // type, which orders them by name.
  nlohmann::ordered_json parameters;
  bool neqShown = false;
  for (const int i : byRank(false)) {
    const InputValue& row = inputValue(i);
    // neq has no table row and goes in before the first row ranked above its constant: with ranks
    // 1, 2, 4 and a constant of 2 it lands between 2 and 4.
    if (!neqShown && row.summaryRank > taviro::driver::kSummaryRankOfNeq) {
      parameters["neq"] = p.neq;
      neqShown = true;
    }
    // A global row without an integer field must have a real one, as realField is then used
    // unchecked. Integers are never scaled.
    if (row.intField != nullptr) {
      parameters[row.name] = p.*row.intField;
    } else {
      parameters[row.name] = p.*row.realField * unitFactor(p, row.summaryScale);
    }
  }
  // Reached with neq still missing when no row ranks above it; it then comes last.
  if (!neqShown)
    parameters["neq"] = p.neq;
  nlohmann::ordered_json species = nlohmann::ordered_json::array();
  const std::vector<int> speciesRows = byRank(true);
  for (int k = 1; k <= p.nSpecies; ++k) {
    nlohmann::ordered_json one;
    one["name"] = speciesName(p, k);
    for (const int i : speciesRows) {
      const InputValue& row = inputValue(i);
      // The per-species arrays are indexed from 1 like k, and each row chosen here must have its
      // speciesField set.
      one[row.name] = (p.*row.speciesField)[k] * unitFactor(p, row.summaryScale);
    }
    species.push_back(one);
  }
  parameters["species"] = species;
  return parameters;
}

// A time of the summary, null when it is not known.
nlohmann::ordered_json jsonTime(const std::optional<double>& t) {
  return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Serves three stages with one function: at the start (running), after an end without integration,
// and after the integration. The keys present depend on the stage, so a reader must not expect
// "parameters" or "exitCode" in each summary.
bool writeRunSummary(model::Simulation& run, const std::string& path, const RunSummary& summary) {
  nlohmann::ordered_json json;
  json["input"] = summary.casePath;
  json["jacobian"] = jacobianModeName(summary.jacobian);
  json["rtol"] = summary.rtol;
  json["atol"] = summary.atol;
  json["outputDir"] = run.resultDir;
  if (summary.running) {
    // The run has not ended: a summary read now (or left by a killed run) claims nothing.
    json["status"] = "running";
  } else if (summary.integrated) {
    json["parameters"] = parametersOfRun(run.model);
    json["tEndReached"] = summary.tReached;
    json["membranePotential"] = summary.membranePotential;
    json["HenPot"] = summary.henPot;
    // The order must match that of RunSummary::statistics, which holds seven counts without names.
    const char* const names[] = {"fcn", "jac", "step", "accpt", "rejct", "dec", "sol"};
    nlohmann::ordered_json statistics;
    for (std::size_t i = 0; i < summary.statistics.size(); ++i)
      statistics[names[i]] = summary.statistics[i];
    json["statistics"] = statistics;
    json["elapsedSeconds"] = summary.elapsedSeconds;
    json["returnCode"] = summary.returnCode;
    // Parsed so that it nests as an object and not as a quoted string; text that is not valid JSON
    // makes parse throw.
    if (!summary.accuracyJson.empty())
      json["accuracy"] = nlohmann::ordered_json::parse(summary.accuracyJson);
    if (!summary.clamp.empty()) {
      json["clamp"] = summary.clamp;
      json["currentDensity"] = summary.currentDensity;
    }
    if (!summary.protocolFile.empty()) {
      nlohmann::ordered_json protocol;
      protocol["file"] = summary.protocolFile;
      protocol["changes"] = summary.protocolChanges;
      json["protocol"] = protocol;
    }
  }
  // Replaces "running" if that was set. A summary that is neither running nor interrupted has no
  // "status" key.
  if (!summary.stopSignal.empty()) {
    json["status"] = "interrupted";
    json["signal"] = summary.stopSignal;
  }
  if (summary.integrated) {
    nlohmann::ordered_json settling;
    settling["withinOnePercent"] = jsonTime(summary.settling.withinOnePercent);
    settling["withinTenthPercent"] = jsonTime(summary.settling.withinTenthPercent);
    json["settling"] = settling;
  }
  if (summary.untilSteady > 0.0) {
    nlohmann::ordered_json untilSteady;
    untilSteady["tolerance"] = summary.untilSteady;
    // A negative steadyAt means never steady and becomes null; 0 is a valid time.
    untilSteady["steadyAt"] =
        jsonTime(summary.steadyAt >= 0.0 ? std::optional<double>(summary.steadyAt) : std::nullopt);
    json["untilSteady"] = untilSteady;
  }
  if (!summary.running) {
    json["exitCode"] = summary.exitCode;
    // A steady stop shares its exit code with reaching the end time, so steadyAt is needed to word
    // the two apart.
    json["exitMeaning"] = summary.steadyAt >= 0.0 && summary.exitCode == code(ExitCode::endReached)
                              ? "the integration reached a steady state before the end time"
                              : taviro::driver::exitCodeMeaning(summary.exitCode);
  }
  if (!summary.message.empty())
    json["message"] = summary.message;
  if (!summary.running)
    json["warnings"] = run.warnings;

  // Written under a temporary name and renamed: a summary that exists is complete. The temporary file
  // is created anew (what a killed run left is removed first) and never through a link; the rename
  // never replaces anything but a regular file.
  const std::string partial = path + ".part";
  const std::string text = jsonText(json, 2) + "\n";
  unlink(partial.c_str());
  // A short write sets no errno; cleared here, it cannot be reported with the reason of an
  // earlier, unrelated failure such as the unlink above.
  errno = 0;
  const int descriptor = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  bool written = descriptor >= 0;
  if (written) {
    written = write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first so that it runs even after a failed write; it can also be the call that
    // reports a delayed write error.
    written = close(descriptor) == 0 && written;
  }
  struct stat target {};
  // A missing target is fine: lstat fails and the rename creates it.
  if (written && lstat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    written = false;
    // No call has failed here, so the reason for the report is set by hand.
    errno = EEXIST;
  }
  // The rename is tried only after a full write. The temporary name lies in the same directory, so
  // the rename replaces the old summary in one step; on a failure the old one stays as it was.
  if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
    // Saved before unlink, which may change errno.
    const int error = errno;
    unlink(partial.c_str());
    reportLostOutput(run, path.c_str(), error);
    return false;
  }
  return true;
}

// ---- CSV ------------------------------------------------------------------------------------------

namespace {

// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos)
    return text;
  // A quote inside the field is doubled: 3" tube becomes "3"" tube".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void writeHeader(std::FILE* file, const std::vector<std::string>& columns) {
  // Column names go through csvField because the species headings come from the input file and may
  // hold commas.
  for (std::size_t i = 0; i < columns.size(); ++i)
    std::fprintf(file, "%s%s", i == 0 ? "" : ",", csvField(columns[i]).c_str());
  std::fputc('\n', file);
}

void writeRow(std::FILE* file, const std::vector<double>& values) {
  // Seventeen significant digits are enough to read back exactly the same double.
  for (std::size_t i = 0; i < values.size(); ++i)
    std::fprintf(file, "%s%.17g", i == 0 ? "" : ",", values[i]);
  std::fputc('\n', file);
}

}  // namespace

// Each file is opened and written on its own, so one that cannot be opened does not keep the
// others from being written. The state y is in scaled units, and each value is multiplied by its
// scale on the way out.
void writeCsvFiles(model::Simulation& run, const std::vector<TimeSeriesRow>& series) {
  const model::ModelParameters& p = run.model;
  const double* y = run.workspace.y;
  const int N = p.nCells;
  const int M = p.nSpecies;
  // A flux is a concentration times a length per time, hence cs·ls/ts.
  const double fluxUnit = p.cs * p.ls / p.ts;

  if (std::FILE* file = openResultFile(run, "profiles_nodes.csv", "profiles_nodes.csv")) {
    std::vector<std::string> columns = {"x [m]", "x/d [1]"};
    for (int k = 1; k <= M; ++k)
      columns.push_back("c " + speciesName(p, k) + " [mol/m3]");
    columns.push_back("zcSum [mol/m3]");
    writeHeader(file, columns);
    // Both boundary nodes, 0 and N + 1, are included: N = 100 gives 102 node rows but 101 face
    // rows.
    for (int i = 0; i <= N + 1; ++i) {
      std::vector<double> row = {p.xNode[i] * p.ls, p.xNode[i] / p.xNode[N + 1]};
      double zcSum = 0.0;
      for (int k = 1; k <= M; ++k) {
        row.push_back(y[stateIndex(p, k, i)] * p.cs);
        // The sum of valence times concentration shows the departure from electroneutrality: a 1:1
        // salt with 10 mol/m3 of each ion gives 10 − 10 = 0.
        zcSum += p.z[k] * y[stateIndex(p, k, i)] * p.cs;
      }
      row.push_back(zcSum);
      writeRow(file, row);
    }
    closeResultFile(run, file, "profiles_nodes.csv");
  }

  if (std::FILE* file = openResultFile(run, "profiles_faces.csv", "profiles_faces.csv")) {
    // Computed once for the whole profile and then read by face index.
    const std::vector<double> phi = potentialProfile(p, y);
    std::vector<std::string> columns = {"x [m]", "x/d [1]", "E [V/m]", "phi [V]"};
    for (int k = 1; k <= M; ++k)
      columns.push_back("J " + speciesName(p, k) + " [mol/(m2 s)]");
    columns.push_back("zJSum [mol/(m2 s)]");
    writeHeader(file, columns);
    for (int i = 0; i <= N; ++i) {
      // The field is stored as component M + 1, after the species. The potential is a field times
      // a length, so its scale is es·ls.
      std::vector<double> row = {p.xFace[i] * p.ls, p.xFace[i] / p.xFace[N],
                                 y[stateIndex(p, M + 1, i)] * p.es,
                                 phi[static_cast<std::size_t>(i)] * p.es * p.ls};
      double zjSum = 0.0;
      for (int k = 1; k <= M; ++k) {
        const double J = faceFlux(p, y, stateIndex(p, k, i)) * fluxUnit;
        row.push_back(J);
        // Weighted by valence; times the Faraday constant this sum is the ionic current density.
        zjSum += p.z[k] * J;
      }
      row.push_back(zjSum);
      writeRow(file, row);
    }
    closeResultFile(run, file, "profiles_faces.csv");
  }

  if (std::FILE* file = openResultFile(run, "timeseries.csv", "timeseries.csv")) {
    // A clamped run adds the current density and the applied potential (<model/clamp.h>).
    const bool clamped = run.clamp.isOn();
    std::vector<std::string> columns = {"t [s]", "mempot [V]", "tcalc [s]", "E(0) [V/m]"};
    if (clamped) {
      columns.push_back("currentDensity [A/m2]");
      columns.push_back("appliedPotential [V]");
    }
    writeHeader(file, columns);
    // An empty series leaves a file with the header only.
    for (const TimeSeriesRow& row : series) {
      std::vector<double> values = {row.t, row.memPot, row.tcalc, row.E0};
      if (clamped) {
        values.push_back(row.currentDensity);
        values.push_back(row.appliedPotential);
      }
      writeRow(file, values);
    }
    closeResultFile(run, file, "timeseries.csv");
  }
}

}  // namespace taviro::driver
