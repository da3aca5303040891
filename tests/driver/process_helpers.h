// Helpers of the driver tests: a temporary working directory, file reading and writing, and running a
// piece of the driver (which may end the program) or the built program in a child process with its
// standard input given and its output captured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// A fresh directory under /tmp, removed at the end of the scope.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/taviro-driver-XXXXXX";
    if (mkdtemp(pattern) != nullptr)
      path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty())
      std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of a bundled example case, examples/NAME of the source tree.
inline std::string example(const char* name) {
  return readFile(std::string(TAVIRO_SOURCE_DIR) + "/examples/" + name);
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Standard error of a run without its warning lines ("taviro: <file>: warning: ..."): the errors alone,
// for runs whose grid draws a resolution warning before the integration.
inline std::string withoutWarnings(const std::string& err) {
  std::string kept;
  for (const std::string& line : splitLines(err))
    if (line.find(": warning: ") == std::string::npos)
      kept += line + "\n";
  return kept;
}

inline bool fileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs `body` in a forked child whose working directory is `dir`, standard input `stdinText` and
// standard output and error captured. A body that returns ends the child with exit code 0.
inline ChildResult runInChild(const std::string& dir, const std::string& stdinText,
                              const std::function<void()>& body) {
  const std::string inPath = dir + "/.stdin";
  const std::string outPath = dir + "/.stdout";
  const std::string errPath = dir + "/.stderr";
  writeFile(inPath, stdinText);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0)
      _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    body();
    std::exit(0);
  }
  ChildResult result;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

// The built program, run in `dir` with the given standard input.
inline ChildResult runTaviro(const std::string& dir, const std::string& stdinText) {
  const std::string exe = std::string(TAVIRO_EXE_DIR) + "/taviro";
  return runInChild(dir, stdinText, [&] {
    execl(exe.c_str(), "taviro", static_cast<char*>(nullptr));
    _exit(127);
  });
}

// A built program of the project (`taviro`, `taviro-sweep`) with command-line arguments, run in `dir`
// with the given standard input.
inline ChildResult runProgramWith(const std::string& dir, const std::string& program,
                                  const std::vector<std::string>& args, const std::string& stdinText = "") {
  const std::string exe = std::string(TAVIRO_EXE_DIR) + "/" + program;
  return runInChild(dir, stdinText, [&] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  });
}

// The built program with command-line arguments, run in `dir` with the given standard input.
inline ChildResult runTaviroWith(const std::string& dir, const std::vector<std::string>& args,
                                 const std::string& stdinText = "") {
  return runProgramWith(dir, "taviro", args, stdinText);
}
