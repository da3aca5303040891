// Case folders: DIR/cases/<id>/ is a finished case (input, transcript, result files, the program's
// summary and the sweep's record of the case); DIR/cases/<id>.incomplete/ is a case being run or one
// whose run was cut off. A folder gets its final name by one rename after everything in it is written.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <driver/input.h>
#include <driver/json_text.h>
#include <fcntl.h>
#include <sweep/sweep.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace taviro::sweep {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Reads the file in chunks and gives up as soon as the total passes the limit, so an endless
// source costs little more than the limit in memory. If the file cannot be opened, `text` keeps
// its old content; after a later failure it holds what was read so far, so callers must look at
// the result first.
bool readText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  // No file the sweep reads is larger than an input file may be; a device (/dev/zero) is not read on.
  text.clear();
  char chunk[4096];
  // The last read usually comes up short and sets the fail bit, yet its bytes count. For 5000
  // bytes the first read gives 4096, the second fails with gcount 904 and is still appended, and
  // the third gives 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > driver::kInputFileLimit)
      return false;
  }
  return !in.bad();
}

std::optional<Json> readJsonFile(const std::string& path) {
  std::string text;
  if (!readText(path, text))
    return std::nullopt;
  // With exceptions turned off, malformed text comes back as a discarded value, which becomes
  // nullopt below.
  Json json = Json::parse(driver::utf8Replaced(text), nullptr, false);
  if (json.is_discarded())
    return std::nullopt;
  return json;
}

namespace {

bool writeText(const fs::path& path, const std::string& text, std::string& message) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    message = path.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Closing flushes the buffered bytes, so a full disk may show up only here. It is a statement of
  // its own so that the file is closed after a short write too.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    message = path.string() + ": cannot be written completely";
    return false;
  }
  return true;
}

// Accepts only an object at the top level, because the callers look up members by key, which an
// array or a plain number does not support.
std::optional<Json> readJson(const fs::path& path) {
  std::optional<Json> json = readJsonFile(path.string());
  if (!json || !json->is_object())
    return std::nullopt;
  return json;
}

}  // namespace

Folders::Folders(std::string outputDir, const Plan& plan, CaseCommand command)
    : outputDir_(std::move(outputDir)), plan_(plan), command_(std::move(command)) {}

// Closing the descriptor releases the folder lock that prepare() took; it is negative if no lock
// file was opened.
Folders::~Folders() {
  if (lockFd_ >= 0)
    close(lockFd_);
}

// The options common to all cases come first, then those of the case. prepare() compares this same
// list with the one finish() recorded, so a change of order makes finished cases look like
// different ones.
CaseCommand Folders::commandOf(const Case& c) const {
  CaseCommand command = command_;
  command.options.insert(command.options.end(), c.options.begin(), c.options.end());
  return command;
}

std::string Folders::caseDir(const Case& c) const {
  return (fs::path(outputDir_) / "cases" / c.id).string();
}

std::string Folders::tempDir(const Case& c) const {
  return caseDir(c) + kIncompleteSuffix;
}

// Only a status that claims a result is checked against the summary; failed, crashed and timed-out
// cases pass through unchanged. A mismatch turns the outcome into failed and returns false with
// the reason in `message`.
bool confirmCaseSummary(const std::string& folder, Outcome& outcome, std::string& message) {
  if (outcome.status != CaseStatus::ok && outcome.status != CaseStatus::endedEarly)
    return true;
  const fs::path path = fs::path(folder) / kCaseSummaryFile;
  const std::optional<Json> summary = readJson(path);
  const char* fault = nullptr;
  // An absent key yields a null value, which fails the integer and number tests below like a wrong
  // type. It dereferences `summary`, so it may be called only once that is known to be present.
  const auto entry = [&](const char* key) {
    const auto found = summary->find(key);
    return found == summary->end() ? Json() : *found;
  };
  if (!summary) {
    fault = "missing or not a JSON object";
  } else if (const Json exitCode = entry("exitCode");
             !exitCode.is_number_integer() || exitCode.get<int>() != outcome.exitCode) {
    fault = "its exitCode is not the exit code of the program";
  } else {
    for (const char* key : kCaseResultKeys) {
      if (!entry(key).is_number())
        fault = "a result that is not a number";
    }
  }
  if (fault == nullptr)
    return true;
  message = std::string(kCaseSummaryFile) + ": " + fault + " (exit code " + std::to_string(outcome.exitCode) +
            "): the case is failed";
  outcome.status = CaseStatus::failed;
  return false;
}

// A status text that toString() does not produce gives nullopt, so prepare() treats the folder as
// holding no finished case.
std::optional<Outcome> recordedOutcome(const std::string& caseDir) {
  const std::optional<Json> record = readJson(fs::path(caseDir) / kCaseRecordFile);
  if (!record)
    return std::nullopt;
  const std::optional<CaseStatus> status = statusFromString(record->value("status", ""));
  if (!status || !(*record)["exit_code"].is_number_integer() || !(*record)["wall_seconds"].is_number())
    return std::nullopt;
  Outcome outcome;
  outcome.status = *status;
  outcome.exitCode = (*record)["exit_code"].get<int>();
  outcome.wallSeconds = (*record)["wall_seconds"].get<double>();
  return outcome;
}

// Returns indices into plan_.cases in plan order. The lock has to be held before the loop, which
// deletes incomplete folders.
std::vector<int> Folders::prepare(bool rerunFailed) const {
  std::error_code error;
  fs::create_directories(fs::path(outputDir_) / "cases", error);
  if (error)
    throw SweepError(outputDir_ + "/cases: " + error.message());
  // A second sweep into the same folder would take the first one's incomplete cases for leftovers.
  const std::string lockPath = (fs::path(outputDir_) / ".taviro-sweep.lock").string();
  // The lock belongs to the open file, so a case program that inherited the descriptor would keep
  // it held after the sweep ended; O_CLOEXEC prevents that.
  lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0)
    throw SweepError(lockPath + ": " + std::strerror(errno));
  if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
    throw SweepError(outputDir_ + ": another taviro-sweep is running into this folder");
  std::vector<int> toRun;
  for (std::size_t index = 0; index < plan_.cases.size(); ++index) {
    const Case& c = plan_.cases[index];
    fs::remove_all(tempDir(c), error);  // cut off by an interrupted run: it starts again
    if (error)
      throw SweepError(tempDir(c) + ": cannot be removed: " + error.message());
    const fs::path folder = caseDir(c);
    if (!fs::exists(folder)) {
      toRun.push_back(static_cast<int>(index));
      continue;
    }
    // A complete folder must be this very case: the same input and the same options of the program.
    const std::optional<Json> record = readJson(folder / kCaseRecordFile);
    std::string input;
    const bool sameInput = readText((folder / plan_.inputName).string(), input) && input == c.input;
    const bool sameOptions =
        record && record->contains("options") && (*record)["options"] == Json(commandOf(c).options);
    const std::optional<Outcome> outcome = recordedOutcome(folder.string());
    if (!record || !outcome || !sameInput || !sameOptions) {
      throw SweepError(folder.string() + " holds " +
                       (!record || !outcome ? "no finished case" : "another case") + " (" +
                       (!sameInput ? "its input differs" : "its program options differ") +
                       "): give another output folder, or move that folder away");
    }
    // Cases that ended early run again here as well, not just failed ones. The old folder stays in
    // place until finish() has a complete replacement.
    if (rerunFailed && outcome->status != CaseStatus::ok)
      toRun.push_back(static_cast<int>(index));
  }
  return toRun;
}

bool Folders::begin(const Case& c, std::string& message) const {
  std::error_code error;
  const fs::path temp = tempDir(c);
  fs::remove_all(temp, error);
  // create_directory returns false without setting an error when the directory is already there,
  // hence the separate text.
  if (!fs::create_directory(temp, error)) {
    message = temp.string() + ": " + (error ? error.message() : "exists");
    return false;
  }
  return writeText(temp / plan_.inputName, c.input, message);
}

// The record is written last, into the temporary folder, and the rename then publishes the case.
// On failure the folder keeps its incomplete name, and the next prepare() removes it.
bool Folders::finish(const Case& c, const Outcome& outcome, std::string& message) const {
  const fs::path temp = tempDir(c);
  Json record;
  record["id"] = c.id;
  Json values = Json::object();
  // Values pair with columns by position, so a case needs at least as many values as the plan has
  // columns.
  for (std::size_t i = 0; i < plan_.columns.size(); ++i)
    values[plan_.columns[i].name] = c.values[i];
  record["values"] = values;
  record["input"] = plan_.inputName;
  record["options"] = commandOf(c).options;
  record["status"] = toString(outcome.status);
  record["exit_code"] = outcome.exitCode;
  // Rounds to whole microseconds: 12.3456789 becomes 12345679 after scaling and is stored as
  // 12.345679.
  record["wall_seconds"] = std::round(outcome.wallSeconds * 1e6) / 1e6;
  if (!writeText(temp / kCaseRecordFile, driver::jsonText(record, 2) + "\n", message))
    return false;
  // A case run again (--rerun-failed) replaces its old folder; the new one is complete by now.
  std::error_code error;
  const fs::path final = caseDir(c);
  if (fs::exists(final)) {
    // A directory cannot be renamed onto one that is not empty, so the old folder first moves
    // aside.
    const fs::path old = final.string() + ".replaced";
    fs::remove_all(old, error);
    fs::rename(final, old, error);
    if (!error)
      fs::remove_all(old, error);
  }
  // This call sets `error` afresh, so trouble in deleting the old folder does not fail the case.
  // If the old folder could not be moved aside, this rename fails and reports it.
  fs::rename(temp, final, error);
  if (error) {
    message = final.string() + ": " + error.message();
    return false;
  }
  return true;
}

}  // namespace taviro::sweep
