// Key presses at a terminal: the program waits for one key in raw mode without echo, and leaves the
// terminal as it found it. Runs the program on a pseudo terminal and watches its settings.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "process_helpers.h"

namespace {

// Everything the program has written to the terminal so far is appended to `seen`; returns false when
// the terminal closed. The poll timeout only guards against a hang.
bool readSome(int master, std::string& seen) {
  pollfd ready{master, POLLIN, 0};
  if (poll(&ready, 1, 30000) <= 0)
    return false;
  char buffer[4096];
  const ssize_t count = read(master, buffer, sizeof buffer);
  if (count <= 0)
    return false;
  seen.append(buffer, static_cast<std::size_t>(count));
  return true;
}

bool readUntil(int master, std::string& seen, const std::string& text) {
  while (seen.find(text) == std::string::npos) {
    if (!readSome(master, seen))
      return false;
  }
  return true;
}

// Waits until the terminal's local modes match `echoAndCanonical` (both on or both off).
bool waitForModes(int master, bool echoAndCanonical, std::string& seen) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    termios modes;
    if (tcgetattr(master, &modes) != 0)
      return false;
    const bool on = (modes.c_lflag & ECHO) && (modes.c_lflag & ICANON);
    const bool off = !(modes.c_lflag & ECHO) && !(modes.c_lflag & ICANON);
    if (echoAndCanonical ? on : off)
      return true;
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 10) > 0 && !readSome(master, seen))
      return false;
  }
  return false;
}

TEST(TerminalKeyPress, OneKeyWithoutEchoAndTheTerminalRestored) {
  TempDir dir;
  writeFile(
      dir.file("case.inp"),
      "tiny\nScales\n1 1 1 1 1\nSnapshots\n0\nConvection\n0\nCells\n10\nUniform\n0\nThickness\n1e-5\nGrid\n0 "
      "1e-7\nSpecies\n2\nconvConc\n1\nT\n298.15\neps\n6.95e-10\ntEnd\n1\n"
      "A\nD:: 1e-9\nz:: 1\ncL:: 10\ncI:: 10 1\ncR:: 1\na:: 0\nb:: 0\nc:: 0\nd:: 0\n"
      "B\nD:: 2e-9\nz:: -1\ncL:: 10\ncI:: 10 1\ncR:: 1\na:: 0\nb:: 0\nc:: 0\nd:: 0\n");
  const std::string exe = std::string(TAVIRO_EXE_DIR) + "/taviro";
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0)
    GTEST_SKIP() << "no pseudo terminal available";
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0)
      _exit(127);
    execl(exe.c_str(), "taviro", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  ASSERT_TRUE(readUntil(master, seen, "press RETURN...")) << seen;
  ASSERT_EQ(write(master, "case.inp\n", 9), 9);
  // After the grid summary: raw mode without echo; a single key, no RETURN, goes on.
  ASSERT_TRUE(readUntil(master, seen, "testd=")) << seen;
  ASSERT_TRUE(waitForModes(master, false, seen)) << seen;
  ASSERT_EQ(write(master, "q", 1), 1);
  ASSERT_TRUE(readUntil(master, seen, "Bye...")) << seen;
  ASSERT_TRUE(waitForModes(master, false, seen)) << seen;
  ASSERT_EQ(write(master, "w", 1), 1);
  while (readSome(master, seen)) {
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  // The typed name was echoed by the terminal; the two keys were not.
  EXPECT_NE(seen.find("case.inp\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find('q', seen.find("testd=")), std::string::npos) << seen;
  EXPECT_EQ(seen.find('w', seen.find("Bye...")), std::string::npos) << seen;
  termios modes;
  ASSERT_EQ(tcgetattr(master, &modes), 0);
  EXPECT_TRUE((modes.c_lflag & ECHO) && (modes.c_lflag & ICANON)) << "terminal left in raw mode";
  close(master);
}

}  // namespace
