// Fuzz target of the reader of taviro-sweep's --cases files: any text either reads as a table, a
// header and at least one row, each row as wide as the header, the rows' lines rising and inside the
// text, or is refused with one SweepError line naming the file ("cases.csv: ..." or
// "cases.csv:<line>: ..."). Anything else stops the fuzzer: another exception, a message of several
// lines, a table that breaks those rules, and every sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sweep/sweep.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int lines = 1;
  for (char c : text)
    lines += c == '\n';
  try {
    const taviro::sweep::CaseTable table = taviro::sweep::parseCaseTable("cases.csv", text);
    if (table.header.empty() || table.rows.empty() || table.rows.size() != table.rowLines.size())
      std::abort();
    int previous = 0;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      if (table.rows[i].size() != table.header.size() || table.rowLines[i] <= previous ||
          table.rowLines[i] > lines)
        std::abort();
      previous = table.rowLines[i];
    }
  } catch (const taviro::sweep::SweepError& error) {
    const std::string message = error.what();
    if (message.rfind("cases.csv:", 0) != 0 || message.find('\n') != std::string::npos)
      std::abort();
  }
  return 0;
}
