// The child process of one case: the program in its case folder, in a process group of its own that
// a time limit ends as a whole and that dies with the sweep.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <driver/exit_codes.h>
#include <sweep/sweep.h>

namespace taviro::sweep {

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

std::string threadShareEntry(int casesAtOnce) {
  if (std::getenv("TAVIRO_TASK_THREADS") != nullptr)
    return "";
  // One case's stage matrices are factored on up to a few threads; with every core running a case of
  // its own those threads would only take turns with the other cases.
  const int share = std::max(1, availableCores() / std::max(1, casesAtOnce));
  return "TAVIRO_TASK_THREADS=" + std::to_string(share);
}

namespace {

// Everything the child of a case needs, prepared before it starts.
struct ChildPlan {
  char** argv;
  char** envp;
  const char* folder;
  int input;   // /dev/null, or -1
  int output;  // the transcript
  pid_t parent;
};

// The child between vfork and exec: it shares the sweep's memory until exec, so it only makes system
// calls on what the plan holds, and ends by exec or _exit.
[[noreturn]] void becomeCase(const ChildPlan& plan) noexcept {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != plan.parent)
    _exit(127);
  // Handlers of the sweep (an MPI library's, say) must not run here, nor be inherited by the program;
  // ignored signals stay ignored except SIGPIPE, which the program expects at its default.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0)
      continue;
    if (signal == SIGPIPE || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
      sigaction(signal, &fallback, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.input >= 0)
    dup2(plan.input, STDIN_FILENO);
  dup2(plan.output, STDOUT_FILENO);
  dup2(plan.output, STDERR_FILENO);
  if (chdir(plan.folder) == 0)
    execve(plan.argv[0], plan.argv, plan.envp);
  const char text[] = "taviro-sweep: cannot run the program\n";
  if (write(STDERR_FILENO, text, sizeof text - 1) < 0)
    _exit(127);
  _exit(127);
}

// vfork: the sweep is suspended only until the child's exec, and no copy of its memory is made
// (a sweep under MPI maps a lot of it), so starting a case costs the same at any size of the sweep.
// Every signal stays blocked from before vfork until the child has reset the handlers: a handler of the
// sweep run in the child would run on the sweep's memory.
pid_t startChild(const ChildPlan& plan) {
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = vfork();
  if (pid == 0)
    becomeCase(plan);
  const int startError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = startError;
  return pid;
}

// The sweep's environment with `entries` in place of the variables of the same names.
std::vector<std::string> caseEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> result;
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    bool replaced = false;
    for (const std::string& own : entries)
      replaced = replaced || nameOf(own) == nameOf(entry);
    if (!replaced)
      result.push_back(entry);
  }
  result.insert(result.end(), entries.begin(), entries.end());
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> result;
  for (std::string& word : words)
    result.push_back(word.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

bool CaseProcess::start(const CaseCommand& command, const std::string& folder, const std::string& inputName,
                        std::string& message) {
  std::vector<std::string> words;
  words.push_back(command.program);
  for (const std::string& option : command.options)
    words.push_back(option);
  words.push_back(inputName);
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> environment = caseEnvironment(command.environment);
  std::vector<char*> envp = pointers(environment);
  const std::string transcript = folder + "/" + kTranscriptFile;
  const int output = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) {
    message = transcript + ": " + std::strerror(errno);
    return false;
  }
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const ChildPlan plan{argv.data(), envp.data(), folder.c_str(), input, output, getpid()};
  const pid_t pid = startChild(plan);
  const int startError = errno;
  close(output);
  if (input >= 0)
    close(input);
  if (pid < 0) {
    message = std::string("cannot start a process: ") + std::strerror(startError);
    return false;
  }
  setpgid(pid, pid);  // also here, so that a kill right after start reaches the group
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
    using taviro::driver::ExitCode;
    outcome.status = outcome.exitCode == code(ExitCode::endReached)   ? CaseStatus::ok
                     : outcome.exitCode == code(ExitCode::endedEarly) ? CaseStatus::endedEarly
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

}  // namespace taviro::sweep
