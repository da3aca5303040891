// An input file as a record of named values, and its writer.
//
// The record keeps every value the reader takes from the file under its documented name (the model
// record's own names: `nCells`, `d`, `temperature`, per species `diffusivity`, `cRight`, ...), as the
// text it was written with, and all the text around the values (headings, labels, white space, notes
// after a number) as it stands. Reading goes through the input reader's own line and number readers, in
// the reader's order, so every file the program accepts reads as a record, and a file whose lines the
// reader cannot take is refused with the reader's message. Whether the values make a run, and the
// fuller diagnosis of a file the program refuses, are the program reader's business (`parseInput`).
//
// Writing a record gives the file back byte for byte; a value that was set is written as the text it
// was given, so a file written from a record with some values set reads as the base file with exactly
// those values changed. Tools that make many cases from one file (taviro-sweep) use this pair.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <driver/input.h>
#include <driver/input_values.h>

namespace taviro::driver {

// A value of one record: a row of the input values (<driver/input_values.h>) and, for a per-species value,
// the species 1..M.
struct ValueName {
  int field = -1;  // the row in kInputValues
  int species = 0;
  bool operator==(const ValueName&) const = default;
};

// A name that names no value of the record, or a value text that does not parse as its kind.
class ValueNameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A name that is no value of the file at all; the message suggests the closest names.
class UnknownValueName : public ValueNameError {
 public:
  using ValueNameError::ValueNameError;
};

class InputRecord {
 public:
  // Reads the text of an input file. Throws InputError ("<file>:<line>: <message>") where the input
  // reader would refuse the syntax.
  static InputRecord read(const std::string& fileName, const std::string& text);

  // The file text of the record.
  std::string write() const;

  int speciesCount() const { return speciesCount_; }
  // The first word of the heading of species k (1..M), the name the species goes by in value names.
  std::string speciesWord(int k) const;

  // "temperature", "cRight[2]", "diffusivity[Cl-]" (by the first word of the species heading).
  ValueName resolve(std::string_view name) const;
  // The canonical spelling of a value: "temperature", "cRight[2]".
  std::string canonicalName(ValueName name) const;

  // The text of a value as it stands in the file.
  const std::string& text(ValueName name) const;
  // The line of the file (from 1) where the value stands.
  int line(ValueName name) const;
  // The value as a number (integers converted exactly).
  double number(ValueName name) const;
  // Sets a value to `text`, one number of the value's kind written as the reader takes it whole.
  // Throws ValueNameError naming the value when the text is not such a number; the count of species
  // cannot be set (it decides how many species blocks follow).
  void set(ValueName name, const std::string& text);

  // Every value of the record in file order.
  std::vector<ValueName> names() const;

 private:
  // The file as pieces: text between values, and values (field >= 0).
  struct Piece {
    std::string text;
    int field = -1;
    int species = 0;
    bool changed = false;
  };
  std::size_t pieceOf(ValueName name) const;
  void addText(std::string text);
  void addValue(int field, int species, std::string text);

  std::vector<Piece> pieces_;
  std::vector<std::string> speciesHeadings_;  // [k - 1], as read
  int speciesCount_ = 0;
};

// " (did you mean A or B?)" for the names nearest to an unknown one (a typo, a case slip, a missing
// letter), the nearest first, three at most; empty when none is near. The value names of a record
// are suggested so; other tables of names (a protocol's columns) use it too.
std::string closestOf(std::string_view unknown, const std::vector<std::string_view>& names);

// Checks that `text` is one number of the given kind that the reader takes whole (no blanks, nothing
// after it, finite, an integer within int). Returns an empty string or what is wrong with it.
std::string valueTextProblem(ValueKind kind, const std::string& text);

// The refusal of a run that ran out of memory anywhere (a std::bad_alloc caught by the program):
// "<case>:<line of N>: not enough memory for the run (its size follows N, on this line)", the line left
// out when `text` (the case's input, possibly empty) does not name it. Allocates little, and nothing
// that it cannot do without.
DriverError outOfMemoryRefusal(const std::string& casePath, const std::string& text);
// Whether a system error means memory (or, for a thread, the address space for its stack) ran out.
bool isOutOfMemory(const std::system_error& failure);

}  // namespace taviro::driver
