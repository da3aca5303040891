// taviro-sweep: runs many cases of one input file, each by the program itself in a folder of its own,
// and gathers one table.
//
//   taviro-sweep BASE.inp --set NAME=V1,V2,... [--set ...] [--cases FILE.csv] -o DIR [options]
//
// A name is a value of the input file (taviro-sweep BASE.inp --names) or a run option of the program
// (<sweep/run_options.h>: rtol, atol, current, voltage).
//
// Exit codes (SweepExit, <sweep/sweep.h>): 0 every case reached its end time; 1 nothing ran (a usage error, a
// value name or value that does not fit, a case the input reader refuses, an output folder that holds other
// cases); 2 some case did not end well (its status in the summary says how); 3 the summary could not be
// written; 130 interrupted (the finished cases stay, a rerun goes on from there).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <driver/toml_case.h>
#include <sweep/mpi_dispatch.h>
#include <sweep/run_options.h>
#include <sweep/sweep.h>
#include <CLI/CLI.hpp>

namespace {

namespace fs = std::filesystem;

// The program beside this one (build tree and installation alike).
std::string programBeside() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error)
    return "taviro";
  return (self.parent_path() / "taviro").string();
}

void listNames(const taviro::driver::InputRecord& record) {
  for (const taviro::driver::ValueName name : record.names()) {
    const taviro::driver::InputValue& field = taviro::driver::inputValue(name.field);
    std::string shown = record.canonicalName(name);
    if (name.species > 0)
      shown += "  " + std::string(field.name) + "[" + record.speciesWord(name.species) + "]";
    std::printf("%-40s %-14s %s\n", shown.c_str(), record.text(name).c_str(), field.meaning);
  }
  // The run options a sweep may vary too: on each case's command line, not in its input.
  for (const taviro::sweep::RunOption& option : taviro::sweep::kRunOptions)
    std::printf("%-40s %-14s %s\n", option.name, option.shown, option.meaning);
}

}  // namespace

int main(int argc, char** argv) {
  taviro::sweep::MpiSession session(argc, argv);
  const bool speaks = session.rank() == 0;

  CLI::App app{
      "Runs many cases of one taviro input file, each in DIR/cases/<id>/, and writes DIR/summary.csv "
      "and DIR/summary.json.",
      "taviro-sweep"};
  std::string baseFile;
  std::vector<std::string> setTexts;
  std::string casesFile;
  std::string outputDir;
  int jobs = 0;
  double timeout = 0.0;
  std::string jacobian;
  std::string program;
  bool rerunFailed = false;
  bool keepSteps = false;
  bool names = false;
  app.add_option("BASE", baseFile, "the input file every case starts from")->required();
  app.add_option("--set", setTexts,
                 "NAME=V1,V2,...: sweep a value over a list (several --set: every combination); "
                 "NAME1,NAME2=...: linked values, set together; a value START:STOP:COUNT[:log] is a range")
      ->type_name("NAME=V1,V2,...");
  app.add_option("--cases", casesFile,
                 "a CSV file: a header row of value names (and optionally id), one case per row")
      ->type_name("FILE.csv");
  app.add_option("-o,--output", outputDir, "the sweep's folder (created if missing)")->type_name("DIR");
  app.add_option("-j,--jobs", jobs,
                 "cases at a time (default: the cores this process may use; under MPI 1 per rank)")
      ->check(CLI::PositiveNumber);
  app.add_option("--timeout", timeout, "time limit of each case in seconds (default: none)")
      ->check(CLI::PositiveNumber);
  app.add_option("--jacobian", jacobian, "passed to every case: full, band or band-differences")
      ->check(CLI::IsMember({"full", "band", "band-differences"}));
  app.add_flag("--rerun-failed", rerunFailed, "run again the cases whose folders record a failure");
  app.add_flag("--steps", keepSteps,
               "keep the per-step lines in each case's transcript (the cases run without -q)");
  app.add_option("--program", program, "the taviro program to run (default: the one beside taviro-sweep)");
  app.add_flag("--names", names, "list the value names of BASE with their values, and stop");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (speaks) {
      if (error.get_exit_code() == 0) {
        std::printf("%s", app.help().c_str());
      } else {
        std::fprintf(stderr,
                     "taviro-sweep: %s\nusage: taviro-sweep BASE.inp --set NAME=V1,V2,... -o DIR "
                     "[options] (see --help)\n",
                     error.what());
      }
    }
    return error.get_exit_code() == 0 ? code(taviro::sweep::SweepExit::allOk)
                                      : code(taviro::sweep::SweepExit::nothingRan);
  }

  const auto refuse = [&](const std::string& message) {
    if (speaks)
      std::fprintf(stderr, "taviro-sweep: %s\n", message.c_str());
    session.agree(false);
    return code(taviro::sweep::SweepExit::nothingRan);
  };

  std::string baseText;
  if (!taviro::sweep::readText(baseFile, baseText))
    return refuse(baseFile + ": cannot be read");
  // Its cases would be input files under the TOML case's name, without the tolerances it sets.
  if (taviro::driver::isTomlCase(baseFile))
    return refuse(baseFile +
                  ": a keyword case as the base is not taken yet: convert it with `taviro convert` into an "
                  "input file and sweep that");
  if (names) {
    if (!speaks)
      return code(taviro::sweep::SweepExit::allOk);
    try {
      listNames(taviro::driver::InputRecord::read(baseFile, baseText));
    } catch (const taviro::driver::InputError& error) {
      std::fprintf(stderr, "taviro-sweep: %s\n", error.what());
      return code(taviro::sweep::SweepExit::nothingRan);
    }
    return code(taviro::sweep::SweepExit::allOk);
  }
  if (outputDir.empty())
    return refuse("give the sweep's folder with -o DIR");

  // The plan: only rank 0 checks each case with the program's reader; the others take its verdict.
  taviro::sweep::Plan plan;
  std::vector<int> toRun;
  taviro::sweep::CaseCommand command;
  command.program = program.empty() ? programBeside() : fs::absolute(program).string();
  if (!keepSteps)
    command.options.push_back("-q");
  if (!jacobian.empty()) {
    command.options.push_back("--jacobian");
    command.options.push_back(jacobian);
  }
  command.options.insert(command.options.end(), {"-o", ".", "--summary", taviro::sweep::kCaseSummaryFile});
  command.timeoutSeconds = timeout;
  const int slots = jobs > 0 ? jobs : session.active() ? 1 : taviro::sweep::availableCores();
  std::unique_ptr<taviro::sweep::Folders> folders;
  try {
    std::vector<taviro::sweep::SetOption> sets;
    for (const std::string& text : setTexts)
      sets.push_back(taviro::sweep::parseSetOption(text));
    std::optional<taviro::sweep::CaseTable> table;
    if (!casesFile.empty()) {
      std::string tableText;
      if (!taviro::sweep::readText(casesFile, tableText))
        throw taviro::sweep::SweepError(casesFile + ": cannot be read");
      table = taviro::sweep::parseCaseTable(casesFile, tableText);
    }
    plan = taviro::sweep::makePlan(baseFile, baseText, sets, table, casesFile, speaks);
    // The cases that run at once on this machine share its cores: every rank on it runs `slots`, and
    // never more at once than the sweep has cases.
    const std::size_t atOnce =
        std::min(static_cast<std::size_t>(slots * session.ranksOnThisNode()), plan.cases.size());
    if (const std::string share = taviro::sweep::threadShareEntry(static_cast<int>(atOnce)); !share.empty())
      command.environment.push_back(share);
    if (access(command.program.c_str(), X_OK) != 0)
      throw taviro::sweep::SweepError(command.program + ": no program to run (give --program PATH)");
    folders = std::make_unique<taviro::sweep::Folders>(outputDir, plan, command);
    if (speaks)
      toRun = folders->prepare(rerunFailed);
  } catch (const taviro::sweep::SweepError& error) {
    return refuse(error.what());
  }
  if (!session.agree(true))
    return code(taviro::sweep::SweepExit::nothingRan);

  if (speaks) {
    const std::size_t skipped = plan.cases.size() - toRun.size();
    std::fprintf(stderr, "taviro-sweep: %zu cases", plan.cases.size());
    if (skipped > 0)
      std::fprintf(stderr, ", %zu done before, %zu to run", skipped, toRun.size());
    std::fprintf(stderr, "\n");
  }
  const std::size_t runCount = toRun.size();
  std::unique_ptr<taviro::sweep::Dispatcher> dispatcher =
      taviro::sweep::makeDispatcher(session, std::move(toRun));
  const double started = taviro::sweep::monotonicSeconds();
  const taviro::sweep::LoopResult result = taviro::sweep::runCases(*folders, *dispatcher, slots);
  if (result == taviro::sweep::LoopResult::interrupted) {
    if (speaks)
      taviro::sweep::writeSummary(*folders);
    if (speaks)
      std::fprintf(stderr, "taviro-sweep: interrupted; run the same command again to go on\n");
    session.abort(code(taviro::sweep::SweepExit::interrupted));
  }
  session.barrier();
  if (!speaks)
    return code(taviro::sweep::SweepExit::allOk);
  const int notOk = taviro::sweep::writeSummary(*folders);
  if (notOk < 0)
    return code(taviro::sweep::SweepExit::summaryLost);
  std::fprintf(stderr, "taviro-sweep: %s/summary.csv: %zu cases, %d not ok; %zu run in %.3f s\n",
               outputDir.c_str(), plan.cases.size(), notOk, runCount,
               taviro::sweep::monotonicSeconds() - started);
  return notOk > 0 ? code(taviro::sweep::SweepExit::notAllOk) : code(taviro::sweep::SweepExit::allOk);
}
