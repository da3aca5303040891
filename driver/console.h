// The console side of the dialogue: the banner, the file-name prompt and key presses.
//
// From a terminal a key press is one key read in raw mode without echo; otherwise one byte of standard
// input, and end of file counts as a key, so a run can be driven from a pipe or a file of answers.
#pragma once

#include <cstddef>

namespace taviro::driver {

// Size of the file-name buffer: at most kFileNameBufferSize - 1 characters and the terminating zero.
inline constexpr std::size_t kFileNameBufferSize = 127;

// The banner printed before the dialogue and again before the integration.
inline constexpr const char* kBanner = "\n**********\n* TAVIRO (v.18.06.2007)  *\n**********\n\n";

enum class FileNameResult { typed, defaulted, tooLong };

// Reads one line of standard input into `buffer` (without the line break). If standard input ends
// before a single character, the buffer keeps its contents (the default name). A line longer than the
// buffer holds is refused and the buffer keeps its contents.
FileNameResult readFileName(char* buffer, std::size_t bufferSize);

// Waits for one key press without echo (flushes the console first).
void waitForKey();

class DriverError;
struct InputEcho;

// The reader's echo on standard output, then its warnings on standard error, each a line of its own
// (standard output flushed first, so that a shared terminal or file shows them after the echo).
void showInputEcho(const InputEcho& echo);

// An error that ends the run as the program shows it: a file that does not open on standard output
// after a line break, as the dialogue always did; any other as one line "taviro: <message>" on
// standard error, after the console so far.
void showRefusal(const DriverError& error);
// The same for a run of the command line: every error, a file that does not open included, as one line
// "taviro: <message>" on standard error.
void showBatchRefusal(const DriverError& error);

}  // namespace taviro::driver
