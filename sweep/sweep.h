// taviro-sweep: many cases of one input file, each run by the program itself in a folder of its own.
//
// What this library owns: the plan of a sweep (the swept values, the cases and their input files), the
// case folders under DIR/cases/ (written under a temporary name and renamed when complete, so a folder
// of that name is always a finished case), the child process of each case with its time limit, the loop
// that keeps a number of cases running, and the summary table built from the case folders. It may call
// the driver's input record and reader (<driver/input_record.h>, <driver/input.h>); it runs the program
// only as a child process.
//
// Conventions: every error that stops a sweep before it runs is a SweepError with one line that names
// the case and the value; cases are numbered 0.. in plan order (`index`), and known to the user by
// their id (their folder's name, spelt from their values, so that the same values find the same folder
// in every sweep into one output folder).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <driver/input_record.h>
#include <nlohmann/json_fwd.hpp>

namespace taviro::sweep {

class SweepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exit codes of taviro-sweep itself (a case's own exit code is taviro's, <driver/exit_codes.h>).
enum class SweepExit : int {
  allOk = 0,          // every case reached its end time
  nothingRan = 1,     // a usage error, a value name or value that does not fit, a refused case, an
                      // output folder that holds other cases
  notAllOk = 2,       // some case did not end well (its status in the summary says how)
  summaryLost = 3,    // the summary could not be written
  interrupted = 130,  // the finished cases stay; a rerun goes on from there
};
inline constexpr int code(SweepExit e) {
  return static_cast<int>(e);
}

// The whole text of a file (binary); false when it does not open or does not read.
bool readText(const std::string& path, std::string& text);

// The JSON document in a file, its bytes that are not UTF-8 read as U+FFFD (a summary written by
// anything else parses the same way); nullopt when the file does not read or holds no JSON.
std::optional<nlohmann::ordered_json> readJsonFile(const std::string& path);

// ---- The plan ---------------------------------------------------------------------------------

// A swept value: the name as the user wrote it (the column of the summary) and the value it names,
// a value of the input file or a run option of the program (<sweep/run_options.h>).
struct Column {
  std::string name;
  driver::ValueName value;  // the input value; field -1 for a run option
  int runOption = -1;       // the row in kRunOptions of a run option, else -1
  int axis = 0;             // columns of one --set (linked values) share an axis; a table's are their own
};

// The SI unit of a column's value ("m", "mol/m3"), empty for a pure number.
std::string unitOf(const Column& column);
// The unit of a value name without a base file: the input value or run option it names
// ("cRight[Na+]" → "mol/m3"), empty when it is a pure number or no name known.
std::string unitOfName(const std::string& name);

struct Case {
  std::string id;                    // folder name under DIR/cases/
  std::vector<std::string> values;   // one text per column
  std::string input;                 // the case's input file: the base with the values set
  std::vector<std::string> options;  // the case's run options on the program's command line
  bool idShowsValues = false;        // the id spells out the values (messages need not repeat them)
};

struct Plan {
  std::string baseFile;   // as given
  std::string inputName;  // file name of every case's input (the base's own name)
  std::vector<Column> columns;
  std::vector<Case> cases;
};

// "NAME=V1,V2,..." as given to --set; several names before "=" (NAME1,NAME2=...) are linked: they take
// the same value in every case. A value may be a range, start:stop:count (evenly spaced, both ends
// included) or start:stop:count:log (evenly spaced in the logarithm); the ends as given, the values
// between with the fewest significant digits (6 at least) that keep them within 1e-3 of their spacing.
struct SetOption {
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::string label() const;  // the names as given, "cRight[Na+],cRight[Cl-]"
};
SetOption parseSetOption(const std::string& text);

// A table of cases: a header row of value names (and optionally "id"), then one row per case.
struct CaseTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> rowLines;  // line of each row in the file, for messages
};
CaseTable parseCaseTable(const std::string& fileName, const std::string& text);

// The cases: every row of the table (when there is one) combined with every combination of the --set
// values, the first --set varying slowest. Each case's input is written from the base record and read
// back; with `checkWithReader` the program's own reader must accept it. Throws
// SweepError naming the case and the value.
Plan makePlan(const std::string& baseFile, const std::string& baseText, const std::vector<SetOption>& sets,
              const std::optional<CaseTable>& table, const std::string& tableFile,
              bool checkWithReader = true);

// Runs the program's input reader on `text` (its echo discarded); returns its one-line refusal, or an
// empty string when it accepts the text.
std::string readerRefusal(const std::string& fileName, const std::string& text);

// ---- One case ---------------------------------------------------------------------------------

enum class CaseStatus { ok, endedEarly, failed, crashed, timedOut, pending };
const char* toString(CaseStatus status);
std::optional<CaseStatus> statusFromString(const std::string& text);

struct Outcome {
  CaseStatus status = CaseStatus::pending;
  int exitCode = 0;  // of the program; for a crash the negative signal number
  double wallSeconds = 0.0;
};

// How a case is run: the program and the options that go before the input file's name.
struct CaseCommand {
  std::string program;
  std::vector<std::string> options;
  double timeoutSeconds = 0.0;  // 0: no limit
  // "NAME=VALUE" entries the case's environment has instead of (or beside) the sweep's own.
  std::vector<std::string> environment;
};

// The threads each case may use when `casesAtOnce` cases share this machine's cores: the
// environment's TAVIRO_TASK_THREADS when set (the user's choice), else the cores this process may use
// divided among the cases, at least 1, as a "TAVIRO_TASK_THREADS=<n>" entry for
// CaseCommand::environment (empty when the environment has its own).
std::string threadShareEntry(int casesAtOnce);

// The child process of one case, in its own process group (a time limit ends the whole group) that
// dies with the sweep.
class CaseProcess {
 public:
  // Starts `command` in `folder` with the input file `inputName`, its standard output and error into
  // the folder's transcript. Returns false (and a message) when the process cannot be started.
  bool start(const CaseCommand& command, const std::string& folder, const std::string& inputName,
             std::string& message);
  // Checks the child without waiting; true once it has ended (then `outcome` is set).
  bool poll(Outcome& outcome);
  void kill();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  double startSeconds_ = 0.0;
  double deadline_ = 0.0;
  bool timedOut_ = false;
};

double monotonicSeconds();

// ---- Case folders -----------------------------------------------------------------------------

inline constexpr const char* kCaseRecordFile = "case.json";
inline constexpr const char* kTranscriptFile = "transcript.txt";
inline constexpr const char* kCaseSummaryFile = "summary.json";
// The results in a case's summary: numbers in every case that ended well, and the leading columns of
// the sweep's summary in this order.
inline constexpr const char* kCaseResultKeys[] = {"tEndReached", "membranePotential", "HenPot"};
inline constexpr const char* kIncompleteSuffix = ".incomplete";

class Folders {
 public:
  Folders(std::string outputDir, const Plan& plan, CaseCommand command);
  ~Folders();
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;
  std::string caseDir(const Case& c) const;
  std::string tempDir(const Case& c) const;

  // Takes the folder's lock (one sweep at a time in DIR, held until the process ends), creates
  // DIR/cases, removes the incomplete folders of an interrupted run and returns the indices of
  // the cases still to run: every case without a complete folder (and, with `rerunFailed`, every case
  // whose folder records a failure). A complete folder of another case (its input or the program's
  // options differ) stops the sweep with a SweepError before anything runs.
  std::vector<int> prepare(bool rerunFailed) const;

  // A fresh incomplete folder with the case's input; false and a message when it cannot be written.
  bool begin(const Case& c, std::string& message) const;
  // Records the outcome and renames the folder to its final name.
  bool finish(const Case& c, const Outcome& outcome, std::string& message) const;

  const Plan& plan() const { return plan_; }
  const CaseCommand& command() const { return command_; }
  // The command of one case: the sweep's options, then the case's run options.
  CaseCommand commandOf(const Case& c) const;
  const std::string& outputDir() const { return outputDir_; }

 private:
  std::string outputDir_;
  const Plan& plan_;
  CaseCommand command_;
  mutable int lockFd_ = -1;
};

// The recorded outcome of a complete case folder, if it is one.
std::optional<Outcome> recordedOutcome(const std::string& caseDir);

// A case whose exit code says it ended well (ok or ended early) must have left the program's summary in
// its folder: a JSON object whose exitCode is the process's and whose results are numbers. Without one
// (missing, cut off, not an object, a result that is no number) the case is failed; returns false and
// says why in `message`.
bool confirmCaseSummary(const std::string& folder, Outcome& outcome, std::string& message);

// DIR/summary.csv and DIR/summary.json from the case folders (cases without a folder as pending),
// each written under a temporary name and renamed. Returns the number of cases that are not ok.
int writeSummary(const Folders& folders);

// ---- The loop ---------------------------------------------------------------------------------

// Where the cases to run come from and where their outcomes go: a local queue, or the cases handed
// out over MPI.
class Dispatcher {
 public:
  static constexpr int kNothingYet = -1;  // ask again later
  static constexpr int kNoMore = -2;      // no case will come
  virtual ~Dispatcher() = default;
  virtual int take() = 0;
  virtual void report(int index, const Outcome& outcome) = 0;
  // Services messages; true when every rank is done (the local loop ends once this holds too).
  virtual bool othersDone() { return true; }
  // Whether the loop should come back quickly (messages to answer) rather than sleep.
  virtual bool wantsFastPolling() const { return false; }
  // Counts for the progress line.
  struct Counts {
    int total = 0;
    int done = 0;
    int failed = 0;
    int running = 0;
  };
  virtual Counts counts() const = 0;
  virtual bool showsProgress() const { return true; }
};

class LocalQueue : public Dispatcher {
 public:
  explicit LocalQueue(std::vector<int> indices);
  int take() override;
  void report(int index, const Outcome& outcome) override;
  Counts counts() const override;

 private:
  std::vector<int> indices_;
  std::size_t next_ = 0;
  int done_ = 0;
  int failed_ = 0;
};

enum class LoopResult { finished, interrupted };

// Keeps up to `slots` cases running until the dispatcher has no more; a progress line on standard
// error (rewritten in place on a terminal, a plain line every `plainInterval` seconds otherwise).
LoopResult runCases(const Folders& folders, Dispatcher& dispatcher, int slots, double plainInterval = 10.0);

// The cores this process may run on.
int availableCores();

}  // namespace taviro::sweep
