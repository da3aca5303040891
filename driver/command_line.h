// The command line of `taviro`: a batch run of one case file with its options.
//
// `taviro` with no arguments is the console dialogue. With arguments, `taviro [options] CASE.inp` runs the
// case without asking for its name and without waiting for keys. Options (GNU style, `--` ends them):
//   --jacobian full|band|band-differences   how the integrator sees the Jacobian (default full)
//   -o, --output DIR                        result directory instead of ./res.taviro (created if missing)
//   -q, --quiet                             no progress line per step
//   --summary FILE                          a JSON summary of the run
//   --csv                                   the final profiles and the time series also as CSV files
//   --rtol R, --atol A                      the integrator's tolerances (defaults 1e-3 and 1e-9)
//   --until-steady TOL                      end the run once it is steady to TOL (<driver/steady_state.h>)
//   --verify                                the case again on a finer grid and at a tighter tolerance:
//                                           estimated errors of the answer (<driver/accuracy.h>)
//   --accuracy TOL[@TFIRST]                 N and the tolerances refined until V(t) from TFIRST on
//                                           (default 1e-7 s) is estimated within TOL relative
//   --protocol FILE.csv                     bath values (and a clamp) that change in time
//   (<driver/protocol.h>)
//   --current I                             current clamp: I A/m2 from the right bath to the left one
//   --voltage V                             voltage clamp: phi(d) - phi(0) = V volts
//   --impedance FMIN:FMAX:COUNT             the impedance spectrum at the state reached
//   --profile-every K                       the two profile files after every K-th step only (default 1)
//   --help, --version
#pragma once

#include <optional>
#include <string>

#include <driver/impedance.h>
#include <model/clamp.h>

namespace taviro::driver {

// How the integrator receives the Jacobian: the whole matrix by differences in the model's layout
// (`full`), or a band in the node-major order, analytic (`band`) or by differences in column groups
// (`bandDifferences`).
enum class JacobianMode { full, band, bandDifferences };

// The name of a mode as the command line writes it ("full", "band", "band-differences").
const char* jacobianModeName(JacobianMode mode);

// The integrator's tolerances of a run unless the command line gives others. The unknowns are scaled
// (concentrations by the largest bath value, the field by its scale), so one absolute tolerance fits all.
inline constexpr double kDefaultRtol = 1e-3;
inline constexpr double kDefaultAtol = 1e-9;
// The first time from which --verify and --accuracy judge V(t) unless --accuracy names another: the
// first nanoseconds belong to the charge relaxation that no practical grid follows to 1e-3.
inline constexpr double kDefaultAccuracyFrom = 1e-7;

struct CommandLine {
  std::string casePath;  // the input file
  JacobianMode jacobian = JacobianMode::full;
  std::string outputDir;       // empty: res.taviro in the working directory
  bool quiet = false;          // no progress line per step
  std::string summaryPath;     // empty: no summary
  bool csv = false;            // CSV copies of the final profiles and the time series
  double rtol = kDefaultRtol;  // the integrator's relative tolerance
  double atol = kDefaultAtol;  // its absolute tolerance, on the scaled unknowns
  double untilSteady = 0.0;    // positive: the relative change per step that ends the run early
  bool verify = false;         // --verify: estimated grid and time-integration errors of the run
  double accuracy = 0.0;       // --accuracy TOL: the relative error to reach (0: not asked)
  double accuracyFrom = kDefaultAccuracyFrom;  // s: V(t) is judged from this time on (--verify too)
  bool rtolGiven = false;                      // --rtol or --atol was given (it wins over the case file's)
  bool atolGiven = false;
  std::string protocolPath;                 // empty: the baths never change
  model::Clamp clamp;                       // --current or --voltage (<model/clamp.h>); open circuit without
  std::optional<ImpedanceRange> impedance;  // --impedance (<driver/impedance.h>)
  int profileEvery = 1;                     // the profile files after every K-th accepted step and at the end
};

// One line of usage, as printed on standard error after a wrong command line.
inline constexpr const char* kUsageLine =
    "usage: taviro [--jacobian full|band|band-differences] [-o DIR] [-q] [--summary FILE] [--csv] [--rtol R] "
    "[--atol A] [--until-steady TOL] [--verify | --accuracy TOL[@TFIRST]] [--current I | --voltage V] "
    "[--impedance FMIN:FMAX:COUNT] [--protocol FILE.csv] [--profile-every K] [--] CASE.inp";

// What the command line asks for: a run, or only a text for standard output (--help, --version).
struct CommandLineRequest {
  std::optional<CommandLine> run;
  std::string text;  // without a run
};

// Reads the arguments. Throws DriverError (ExitCode::unusable) with CLI11's one line for an unknown
// option, a missing or wrong value or a missing case file; the program shows it followed by kUsageLine.
CommandLineRequest parseCommandLine(int argc, const char* const* argv);

}  // namespace taviro::driver
