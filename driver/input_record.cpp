// An input file as a record of named values, and its writer.
#include <driver/input_record.h>
#include <algorithm>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace taviro::driver {

namespace {

// Edit distance (insertions, deletions, substitutions, case ignored) between two names.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // One row is enough: before pass i it holds the distances from the first i - 1 characters of a
  // to every prefix of b, starting from the empty prefix, whose distance is the length of b's
  // prefix.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous pass's entry one column to the left, which the row itself has already
    // overwritten when a substitution needs it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string closestOf(std::string_view unknown, const std::vector<std::string_view>& names) {
  // Short names still allow two edits; longer ones allow a third of their length, so 4 characters
  // give 2 and 12 give 4.
  const std::size_t reach = std::max<std::size_t>(2, unknown.size() / 3);
  std::vector<std::pair<std::size_t, std::string_view>> near;
  for (const std::string_view name : names) {
    const std::size_t distance = editDistance(unknown, name);
    if (distance <= reach)
      near.emplace_back(distance, name);
  }
  // The stable sort leaves equally distant names in the order of the caller's table, so the
  // suggestion is the same on each run.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (near.size() > 3)
    near.resize(3);
  std::string text;
  // Three names join as "A, B or C", two as "A or B".
  for (std::size_t i = 0; i < near.size(); ++i)
    text += std::string(i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + std::string(near[i].second);
  // The text begins with a space so that a caller can append it straight to its message, also when
  // it is empty.
  return text.empty() ? "" : " (did you mean " + text + "?)";
}

namespace {

// closestOf among the value names of the input.
std::string closestNames(std::string_view unknown) {
  std::vector<std::string_view> names;
  for (int i = 0; i < kInputValueCount; ++i)
    names.emplace_back(inputValue(i).name);
  return closestOf(unknown, names);
}

// The match is exact, case included, while the suggestions ignore case: "Temperature" gives -1
// here and is then offered "temperature" at distance 0.
int fieldIndex(std::string_view name) {
  for (int i = 0; i < kInputValueCount; ++i) {
    if (name == inputValue(i).name)
      return i;
  }
  return -1;
}

constexpr int kSpeciesCountRow = valueIndex("nSpecies");
// The reading loops split the table at this row, so all global rows must stand before it and all
// rows of a species block from it on.
constexpr int kFirstSpeciesRow = valueIndex("diffusivity");

// Returns a count, not a position. The cast matters because isspace is undefined for a negative
// char.
std::size_t leadingSpace(const std::string& text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])))
    ++end;
  return end - from;
}

std::string firstWord(const std::string& heading) {
  std::size_t start = leadingSpace(heading, 0);
  std::size_t end = start;
  while (end < heading.size() && !std::isspace(static_cast<unsigned char>(heading[end])))
    ++end;
  return heading.substr(start, end - start);
}

}  // namespace

std::string valueTextProblem(ValueKind kind, const std::string& text) {
  if (text.empty())
    return "an empty value";
  // Blanks are refused before the conversion because strtol and strtod skip leading white space
  // themselves and would accept " 5".
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)))
      return "\"" + text + "\" holds a blank; a value is one number";
  }
  const char* start = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
  // value.
  errno = 0;
  if (kind == ValueKind::integer) {
    const long value = std::strtol(start, &end, 10);
    // The whole text must be consumed: "1.5" as an integer stops at the point and is refused.
    if (end == start || *end != '\0')
      return "\"" + text + "\" is not an integer";
    // ERANGE catches overflow of long, the comparisons a value that fits a wider long but not an
    // int.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
      return "\"" + text + "\" is out of the integer range";
    return "";
  }
  const double value = std::strtod(start, &end);
  if (end == start || *end != '\0')
    return "\"" + text + "\" is not a number";
  // Refuses "inf" and "nan", which strtod accepts, and overflow such as "1e999", which it turns
  // into infinity.
  if (!std::isfinite(value))
    return "\"" + text + "\" is not a finite number";
  return "";
}

void InputRecord::addText(std::string text) {
  // Empty text is dropped and neighbouring text merged, so a text piece is never empty and two
  // never stand side by side.
  if (text.empty())
    return;
  if (!pieces_.empty() && pieces_.back().field < 0) {
    pieces_.back().text += text;
    return;
  }
  pieces_.push_back(Piece{std::move(text)});
}

void InputRecord::addValue(int fieldNumber, int species, std::string text) {
  pieces_.push_back(Piece{std::move(text), fieldNumber, species});
}

InputRecord InputRecord::read(const std::string& fileName, const std::string& text) {
  InputRecord record;
  InputReader in(fileName, text);

  // A value at the reader's position: the white space it skipped, then its text. `lineOfValues`: the
  // line of the first value of a line of several values, as the reader takes it.
  const auto value = [&](int index, int lineOfValues) {
    // The reader's offset before and after the call brackets what it consumed. For " 20" the space
    // is 1, so " " goes in as text and "20" as the value, exactly as spelled in the file.
    const std::size_t from = in.offset();
    if (inputValue(index).kind == ValueKind::integer) {
      in.readInt(inputValue(index).what, lineOfValues);
    } else {
      in.readDouble(inputValue(index).what, lineOfValues);
    }
    const std::size_t space = leadingSpace(text, from);
    record.addText(text.substr(from, space));
    record.addValue(index, 0, text.substr(from + space, in.offset() - from - space));
    return in.lastValueLine();
  };

  // The lines in the reader's order, with the reader's names of the values in its messages.
  record.addText(in.readLine(kHeadingLimit, "the first line"));
  // Each step handles one heading and its value line, then jumps to the first row of the next
  // line; the scaleMode line takes five rows at once.
  for (int first = 0; first < kFirstSpeciesRow; first = lineEnd(first)) {
    const char* heading = inputValue(first).heading;
    record.addText(in.readLine(
        kHeadingLimit, "the heading before " + std::string(heading ? heading : inputValue(first).what)));
    const int lineOfValues = value(first, 0);
    for (int i = first + 1; i < lineEnd(first); ++i)
      value(i, lineOfValues);
    // The end of the value line and the white space up to the next heading.
    const std::size_t from = in.offset();
    in.endValueLine(lineWhat(first));
    record.addText(text.substr(from, in.offset() - from));
  }

  // The count comes from the piece just recorded, so the global lines must be complete before
  // this. A count of zero or less reads no species blocks.
  record.speciesCount_ = static_cast<int>(record.number(ValueName{kSpeciesCountRow, 0}));
  for (int k = 1; k <= record.speciesCount_; ++k) {
    const std::string species = "species " + std::to_string(k);
    const std::string headingText = in.readLine(kHeadingLimit, "the heading before the lines of " + species);
    record.speciesHeadings_.push_back(headingText);
    record.addText(headingText);
    for (int first = kFirstSpeciesRow; first < kInputValueCount; first = lineEnd(first)) {
      // The reader checks the line; the record then cuts the same line into label, numbers and rest.
      const std::size_t from = in.offset();
      char label[kLabelBufferSize];
      double values[kInputValueCount];
      const int count = lineEnd(first) - first;
      readLabeledValues(in, label, values, count, species + ", " + lineWhat(first));
      const std::string lineText = text.substr(from, in.offset() - from);
      // The label piece includes the "::". For "D:: 1e-9 note" the cut is at 3, the blank is text,
      // "1e-9" is the value, and the next position is 8, where " note" begins.
      std::size_t at = lineText.find("::") + 2;
      record.addText(lineText.substr(0, at));
      for (int number = 0; number < count; ++number) {
        const char* start = lineText.c_str() + at;
        char* end = nullptr;
        // Only the end position is wanted here; the number itself is kept as text.
        std::strtod(start, &end);
        // strtod's length includes the white space it skipped, so this count is taken off to leave
        // the digits alone.
        const std::size_t space = leadingSpace(lineText, at);
        const std::size_t length = static_cast<std::size_t>(end - start);
        record.addText(lineText.substr(at, space));
        record.addValue(first + number, k, lineText.substr(at + space, length - space));
        at += length;
      }
      record.addText(lineText.substr(at));
    }
  }
  record.addText(text.substr(in.offset()));  // whatever follows the last block; the reader ignores it
  return record;
}

std::string InputRecord::write() const {
  std::string out;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    out += pieces_[i].text;
    // A value given anew is kept apart from text that followed the old one directly (a heading right
    // after the number, a note after a labelled value), so that the two never read as one number.
    if (pieces_[i].changed && i + 1 < pieces_.size() && !pieces_[i + 1].text.empty() &&
        !std::isspace(static_cast<unsigned char>(pieces_[i + 1].text[0]))) {
      // With "10mM" and the value set to 20 this gives "20 mM". The blank goes only to the output,
      // and values never set get none, which keeps an untouched record identical to its file.
      out += ' ';
    }
  }
  return out;
}

std::string InputRecord::speciesWord(int k) const {
  // A k outside 1..M throws std::out_of_range; k = 0 wraps to a huge index and is caught too.
  return firstWord(speciesHeadings_.at(static_cast<std::size_t>(k - 1)));
}

ValueName InputRecord::resolve(std::string_view name) const {
  const std::string shown(name);
  const std::size_t open = name.find('[');
  // Without a bracket, open is npos and the base is the whole name.
  const std::string_view base = name.substr(0, open);
  const int index = fieldIndex(base);
  if (index < 0)
    throw UnknownValueName("unknown value name \"" + std::string(base) + "\"" + closestNames(base));
  const InputValue& entry = inputValue(index);
  if (open == std::string_view::npos) {
    if (entry.perSpecies) {
      throw ValueNameError("\"" + shown + "\" is a value of each species: write " + shown + "[1] .. " +
                           shown + "[" + std::to_string(speciesCount_) + "] or " + shown + "[" +
                           speciesWord(1) + "] (the first word of the species heading)");
    }
    return ValueName{index, 0};
  }
  // At least one character must stand between the brackets: "z[1]" has size 4 = 1 + 3, while "z[]"
  // falls short.
  if (name.back() != ']' || name.size() < open + 3)
    throw ValueNameError("\"" + shown + "\": a species is addressed as " + std::string(base) + "[k]");
  if (!entry.perSpecies)
    throw ValueNameError("\"" + shown + "\": " + std::string(base) + " is not a value of a species");
  const std::string key(name.substr(open + 1, name.size() - open - 2));
  // A key of digits alone is taken as a number, so a species whose heading starts with such a word
  // is reachable only by its position.
  bool allDigits = true;
  for (char c : key)
    allDigits = allDigits && std::isdigit(static_cast<unsigned char>(c));
  if (allDigits) {
    // Nine digits fit a long of any platform; longer keys become -1 and fail the range check below
    // instead of overflowing.
    const long k = key.size() > 9 ? -1 : std::strtol(key.c_str(), nullptr, 10);
    if (k < 1 || k > speciesCount_) {
      throw ValueNameError("\"" + shown + "\": species " + key + " does not exist (the file has " +
                           std::to_string(speciesCount_) + ")");
    }
    return ValueName{index, static_cast<int>(k)};
  }
  int found = 0;
  std::string words;
  // The loop goes on after a match, since a second species with the same word makes the name
  // ambiguous and must be refused.
  for (int k = 1; k <= speciesCount_; ++k) {
    const std::string word = speciesWord(k);
    words += (k > 1 ? ", " : "") + word;
    if (word != key)
      continue;
    if (found != 0) {
      throw ValueNameError("\"" + shown + "\": species " + std::to_string(found) + " and " +
                           std::to_string(k) + " are both called " + key + "; address them by number");
    }
    found = k;
  }
  if (found == 0)
    throw ValueNameError("\"" + shown + "\": no species is called " + key + " (the species are " + words +
                         ")");
  return ValueName{index, found};
}

std::string InputRecord::canonicalName(ValueName name) const {
  std::string text = inputValue(name.field).name;
  if (name.species > 0) {
    text += '[';
    text += std::to_string(name.species);
    text += ']';
  }
  return text;
}

// A linear search over the pieces. The index stays good across set, which replaces a piece's text
// without moving it.
std::size_t InputRecord::pieceOf(ValueName name) const {
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    if (pieces_[i].field == name.field && pieces_[i].species == name.species)
      return i;
  }
  throw ValueNameError("the record holds no value " + canonicalName(name));
}

const std::string& InputRecord::text(ValueName name) const {
  return pieces_[pieceOf(name)].text;
}

// Counts the line breaks in the pieces before the value. Set values hold no white space, so
// changing them does not shift the result.
int InputRecord::line(ValueName name) const {
  const std::size_t piece = pieceOf(name);
  int line = 1;
  for (std::size_t i = 0; i < piece; ++i)
    line += static_cast<int>(std::count(pieces_[i].text.begin(), pieces_[i].text.end(), '\n'));
  return line;
}

double InputRecord::number(ValueName name) const {
  return std::strtod(text(name).c_str(), nullptr);
}

void InputRecord::set(ValueName name, const std::string& text) {
  // The lookup and the checks come before the assignment, so a refused set leaves the record as it
  // was.
  const std::size_t piece = pieceOf(name);
  const InputValue& entry = inputValue(name.field);
  if (name.field == kSpeciesCountRow)
    throw ValueNameError("nSpecies cannot be set: it decides how many species blocks the file holds");
  const std::string problem = valueTextProblem(entry.kind, text);
  if (!problem.empty())
    throw ValueNameError(canonicalName(name) + ": " + problem);
  pieces_[piece].text = text;
  pieces_[piece].changed = true;
}

// The result includes nSpecies, which set refuses, so a caller cannot set every name listed here.
std::vector<ValueName> InputRecord::names() const {
  std::vector<ValueName> result;
  for (const Piece& piece : pieces_) {
    if (piece.field >= 0)
      result.push_back(ValueName{piece.field, piece.species});
  }
  return result;
}

bool isOutOfMemory(const std::system_error& failure) {
  // Comparing with std::errc goes through the portable error condition, so platform codes that map
  // to it match as well.
  return failure.code() == std::errc::not_enough_memory ||
         failure.code() == std::errc::resource_unavailable_try_again;
}

DriverError outOfMemoryRefusal(const std::string& casePath, const std::string& text) {
  // Zero means the line is unknown, as real lines count from 1. The input is read again just to
  // find it, and a failure there is swallowed so that the refusal itself still gets out.
  int nCellsLine = 0;
  try {
    if (!text.empty())
      nCellsLine = InputRecord::read(casePath, text).line(ValueName{valueIndex("nCells"), 0});
  } catch (const std::exception&) {
    nCellsLine = 0;  // no memory even for that, or an input that does not read: the file alone
  }
  if (nCellsLine <= 0)
    return DriverError(ExitCode::unusable, casePath + ": not enough memory for the run");
  return DriverError(ExitCode::unusable,
                     casePath + ":" + std::to_string(nCellsLine) +
                         ": not enough memory for the run (its size follows N, on this line)");
}

}  // namespace taviro::driver
