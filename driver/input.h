// The run's input file: reading, checking and echoing it. The Debye lengths, the choice of scales, the
// scaled parameters and the allocation of the run's arrays are the model's (<model/model_parameters.h>);
// the reader calls them in the order that the checks need.
//
// The file is a fixed sequence of headings (free text, read whole and echoed), value lines (read like
// formatted input: leading white space, line breaks included, is skipped before every number and after
// every value line) and labelled lines "label:: value" (one line each, the value after the first "::").
// Input that makes no sense is refused before anything is computed, with one line naming the file, the
// line and what was expected.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <driver/exit_codes.h>
#include <model/model_parameters.h>

namespace taviro::driver {

// Longest line the line readers take, line break included.
inline constexpr int kHeadingLimit = 255;
inline constexpr int kLabeledLineLimit = 254;
// What readInputText takes at most: a line of kInputLineLimit characters (its line break aside) and a
// file of kInputFileLimit bytes. Real input files are a few kilobytes; the limits keep a device or a
// wrong file from filling the memory before the reader could refuse it.
inline constexpr std::size_t kInputLineLimit = 65536;
inline constexpr std::size_t kInputFileLimit = std::size_t{64} * 1024 * 1024;
// Size of a label buffer (at least one labelled line and its terminating zero).
inline constexpr int kLabelBufferSize = 256;

// Input the run cannot use: ends the run with ExitCode::unusable before anything is computed. what()
// is "<file>:<line>: <message>" (no line when there is none).
class InputError : public DriverError {
 public:
  explicit InputError(const std::string& message) : DriverError(ExitCode::unusable, message) {}
};

// An input file that does not open. what() is "can't open <file> file"; the program shows it on
// standard output after a line break, as the dialogue always has.
class UnopenedInput : public InputError {
 public:
  using InputError::InputError;
};

// What the reader has to say on the console: the echo of the input (for standard output, up to the
// fault when the input is refused) and the warnings, each a line of its own for standard error after
// the echo.
struct InputEcho {
  std::string text;
  std::vector<std::string> warnings;
};

// The whole text of an input file. Throws UnopenedInput when it does not open, InputError
// "<file>: cannot be read" when it opens but does not read (a directory of that name), and InputError
// naming the file (and the line) as soon as it reads beyond kInputLineLimit or kInputFileLimit.
std::string readInputText(const std::string& path);

// The text of an input file, consumed from the front like a stream, with the number of the current line.
class InputReader {
 public:
  InputReader(std::string fileName, std::string text);

  // One line of at most `limit` characters, the line break included (kept in the result).
  std::string readLine(int limit, const std::string& what);
  // One number, after skipping white space; it must end at white space (text glued to it is a typo).
  // `lineOfValues`: the line of the first value of a line of several values (the scales, the grid
  // line), whose later values may follow on the next lines; a missing one is blamed on that line.
  int readInt(const std::string& what, int lineOfValues = 0);
  double readDouble(const std::string& what, int lineOfValues = 0);
  // White space, line breaks and blank lines included.
  void skipWhitespace();
  // The end of a value line: only blanks may follow the last value on its line, then the white space
  // up to the next heading is skipped.
  void endValueLine(const std::string& what);
  // The text of line `line` (1-based) without its line break; false beyond the end of the text.
  bool lineText(int line, std::string& text) const;

  int line() const { return line_; }
  // Characters consumed so far (for tools that keep the text around the values).
  std::size_t offset() const { return pos_; }
  int lastValueLine() const { return lastValueLine_; }
  const std::string& fileName() const { return fileName_; }
  [[noreturn]] void fail(int line, const std::string& message) const;

 private:
  std::string nextToken() const;  // the text at the current position up to white space, for messages
  [[noreturn]] void failMissing(const std::string& what, const std::string& expected, int lineOfValues) const;

  std::string fileName_;
  std::string text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int lastValueLine_ = 0;
  std::vector<std::size_t> lineStarts_;  // offset of the first character of line k at [k - 1]
};

// "file:line: message" for a value of the given line.
[[noreturn]] void failAt(const std::string& fileName, int line, const std::string& message);

// One labelled line with `count` numbers after its first "::": leaves them in values[0..count) and
// the label (up to and including the character after the first "::") in `label`, a buffer of
// kLabelBufferSize chars.
void readLabeledValues(InputReader& in, char* label, double* values, int count, const std::string& what);

// Reads, checks and echoes the text of an input file into the record p, allocates its arrays and
// converts it to scaled units; the echo and the warnings go to `echo`. Throws InputError for input that
// makes no sense (`echo` then holds the echo up to the fault). bandJacobian: the workspaces are sized
// for the band of the node-major order (<driver/node_major.h>), and a case too large for the
// integrator's int sizes or for the machine's memory is refused naming the line of N.
void parseInput(model::ModelParameters& p, const std::string& fileName, const std::string& text,
                bool bandJacobian, InputEcho& echo);
// The same without the echo and the warnings.
void parseInput(model::ModelParameters& p, const std::string& fileName, const std::string& text,
                bool bandJacobian = false);

// The whole reading step of a run without its console: readInputText, then parseInput.
void readInputFile(model::ModelParameters& p, const char* name);

}  // namespace taviro::driver
