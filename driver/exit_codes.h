// The exit codes of the programs `taviro` and `taviro-sweep`'s cases, named once: the program's `main`
// chooses one, the summary states its meaning, taviro-sweep classifies a case by it, and the guide's
// "Exit codes" lists the same five. And the driver's one kind of error: what the libraries cannot go on
// with is thrown as a `DriverError` carrying its exit code and its one-line message; only a program's
// `main` prints it and ends the process.
#pragma once

#include <stdexcept>
#include <string>

namespace taviro::driver {

enum class ExitCode : int {
  endReached = 0,   // the integration reached the end time
  unusable = 1,     // the input file or the command line could not be used; nothing was computed
  endedEarly = 2,   // the integrator stopped before the end time; the files hold the state it returned
  outputLost = 3,   // a result file or the console could not be written completely (wins over 2)
  interrupted = 4,  // SIGTERM, SIGINT or SIGHUP stopped the run at a step boundary (wins over 2 and 3)
};

inline constexpr int code(ExitCode e) {
  return static_cast<int>(e);
}

// The summary's "exitMeaning" of an exit code; "unknown" for any other number.
inline const char* exitCodeMeaning(int exitCode) {
  switch (exitCode) {
    case code(ExitCode::endReached):
      return "the integration reached the end time";
    case code(ExitCode::unusable):
      return "the input file or the command line could not be used; nothing was computed";
    case code(ExitCode::endedEarly):
      return "the integration ended early; the result files hold the state reached";
    case code(ExitCode::outputLost):
      return "a result file or the console could not be written completely";
    case code(ExitCode::interrupted):
      return "the run was interrupted by a signal; the result files hold the last step reached";
    default:
      return "unknown";
  }
}

// An error that ends a run: its message is the one line the program prints (without "taviro: " and
// without the line break), its code the exit code it ends with.
class DriverError : public std::runtime_error {
 public:
  DriverError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

}  // namespace taviro::driver
