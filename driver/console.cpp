// Line and key input of the dialogue, and what the program shows of its input.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <termios.h>
#include <unistd.h>

#include <driver/console.h>
#include <driver/exit_codes.h>
#include <driver/input.h>

namespace taviro::driver {

FileNameResult readFileName(char* buffer, std::size_t bufferSize) {
  std::string line;
  int c = std::getchar();
  if (c == EOF)
    return FileNameResult::defaulted;
  // Read no further than a name the buffer could hold (and its CR): standard input may be a device
  // without line breaks (/dev/zero).
  while (c != EOF && c != '\n' && line.size() <= bufferSize) {
    line.push_back(static_cast<char>(c));
    c = std::getchar();
  }
  if (!line.empty() && line.back() == '\r' && (c == '\n' || c == EOF))
    line.pop_back();  // a CRLF line break is a line break too
  if (line.size() + 1 > bufferSize || (c != EOF && c != '\n'))
    return FileNameResult::tooLong;
  std::memcpy(buffer, line.c_str(), line.size() + 1);
  return FileNameResult::typed;
}

namespace {

// The terminal settings to restore, also when a signal ends the program during the wait.
termios savedTerminal;

void restoreTerminalAndRaise(int signalNumber) {
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

void waitForKey() {
  std::fflush(stdout);
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
    std::getchar();  // end of file counts as a key
    return;
  }
  termios raw = savedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  auto oldInt = std::signal(SIGINT, restoreTerminalAndRaise);
  auto oldTerm = std::signal(SIGTERM, restoreTerminalAndRaise);
  auto oldQuit = std::signal(SIGQUIT, restoreTerminalAndRaise);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  std::getchar();
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  std::signal(SIGINT, oldInt);
  std::signal(SIGTERM, oldTerm);
  std::signal(SIGQUIT, oldQuit);
}

void showInputEcho(const InputEcho& echo) {
  std::fwrite(echo.text.data(), 1, echo.text.size(), stdout);
  if (echo.warnings.empty())
    return;
  std::fflush(stdout);
  for (const std::string& warning : echo.warnings)
    std::fprintf(stderr, "%s\n", warning.c_str());
}

void showRefusal(const DriverError& error) {
  if (dynamic_cast<const UnopenedInput*>(&error) != nullptr) {
    std::printf("\n%s", error.what());
    return;
  }
  showBatchRefusal(error);
}

void showBatchRefusal(const DriverError& error) {
  std::fflush(stdout);
  std::fprintf(stderr, "taviro: %s\n", error.what());
}

}  // namespace taviro::driver
