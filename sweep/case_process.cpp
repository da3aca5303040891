// The child process of one case: the program in its case folder, in a process group of its own that
// a time limit ends as a whole and that dies with the sweep.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sweep/sweep.h>

namespace sweep {

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0)
      return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

bool CaseProcess::start(const CaseCommand& command, const std::string& folder, const std::string& inputName,
                        std::string& message) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> words;
  words.push_back(command.program);
  for (const std::string& option : command.options)
    words.push_back(option);
  words.push_back(inputName);
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string transcript = folder + "/" + kTranscriptFile;
  const int output = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) {
    message = transcript + ": " + std::strerror(errno);
    return false;
  }
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    message = std::string("cannot start a process: ") + std::strerror(errno);
    close(output);
    if (input >= 0)
      close(input);
    return false;
  }
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
      _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (input >= 0)
      dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    if (chdir(folder.c_str()) == 0)
      execv(argv[0], argv.data());
    const char text[] = "taviro-sweep: cannot run the program\n";
    if (write(STDERR_FILENO, text, sizeof text - 1) < 0)
      _exit(127);
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that a kill right after start reaches the group
  close(output);
  if (input >= 0)
    close(input);
  pid_ = pid;
  startSeconds_ = monotonicSeconds();
  deadline_ = command.timeoutSeconds > 0.0 ? startSeconds_ + command.timeoutSeconds : 0.0;
  timedOut_ = false;
  return true;
}

bool CaseProcess::poll(Outcome& outcome) {
  if (pid_ <= 0)
    return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == 0) {
    if (deadline_ > 0.0 && !timedOut_ && monotonicSeconds() >= deadline_) {
      timedOut_ = true;
      kill();
    }
    return false;
  }
  outcome.wallSeconds = monotonicSeconds() - startSeconds_;
  pid_ = -1;
  if (done < 0) {
    outcome.status = CaseStatus::failed;
    outcome.exitCode = -1;
    return true;
  }
  if (timedOut_) {
    outcome.status = CaseStatus::timedOut;
    outcome.exitCode = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.status = CaseStatus::crashed;
    outcome.exitCode = -WTERMSIG(status);
  } else {
    outcome.exitCode = WEXITSTATUS(status);
    outcome.status = outcome.exitCode == 0   ? CaseStatus::ok
                     : outcome.exitCode == 2 ? CaseStatus::endedEarly
                                             : CaseStatus::failed;
  }
  return true;
}

void CaseProcess::kill() {
  if (pid_ > 0)
    ::kill(-pid_, SIGKILL);
}

const char* toString(CaseStatus status) {
  switch (status) {
    case CaseStatus::ok:
      return "ok";
    case CaseStatus::endedEarly:
      return "ended early";
    case CaseStatus::failed:
      return "failed";
    case CaseStatus::crashed:
      return "crashed";
    case CaseStatus::timedOut:
      return "timeout";
    case CaseStatus::pending:
      return "pending";
  }
  return "pending";
}

std::optional<CaseStatus> statusFromString(const std::string& text) {
  for (CaseStatus status : {CaseStatus::ok, CaseStatus::endedEarly, CaseStatus::failed, CaseStatus::crashed,
                            CaseStatus::timedOut, CaseStatus::pending}) {
    if (text == toString(status))
      return status;
  }
  return std::nullopt;
}

}  // namespace sweep
