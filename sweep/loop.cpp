// The loop that keeps cases running: start cases while slots are free, collect the ones that ended,
// end the ones past their time limit, show progress; an interrupt ends every running case and leaves
// its folder incomplete, so that the next run starts it again.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include <sweep/sweep.h>

namespace taviro::sweep {

// Runs a sweep's cases as child processes, at most a given number at once, and tells how the loop
// ended. runCases takes case indices from a Dispatcher, starts a process for each, polls the
// running ones and reports each outcome back; LocalQueue is the dispatcher that needs no other
// rank. Each pass collects, refills, shows progress and then sleeps until a signal or a short
// timeout. An index taken must be reported once, or the running count derived from the two stays
// too high.
LocalQueue::LocalQueue(std::vector<int> indices) : indices_(std::move(indices)) {}

int LocalQueue::take() {
  if (next_ >= indices_.size())
    return kNoMore;
  return indices_[next_++];
}

void LocalQueue::report(int, const Outcome& outcome) {
  ++done_;
  failed_ += outcome.status != CaseStatus::ok;
}

Dispatcher::Counts LocalQueue::counts() const {
  // Running is derived: with 6 indices taken and 4 reported it is 2.
  return Counts{static_cast<int>(indices_.size()), done_, failed_, static_cast<int>(next_) - done_};
}

namespace {

std::string clock(double seconds) {
  // Rounds to whole seconds before splitting, so 59.6 gives 1:00 and never 0:60; 3725 gives
  // 1:02:05.
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

class Progress {
 public:
  Progress(double plainInterval) : onTerminal_(isatty(STDERR_FILENO) != 0), plainInterval_(plainInterval) {
    start_ = monotonicSeconds();
  }
  void show(const Dispatcher::Counts& counts, bool last) {
    if (counts.total == 0)
      return;
    const double now = monotonicSeconds();
    const double interval = onTerminal_ ? 0.5 : plainInterval_;
    // The last call ignores the interval, so the final counts are shown even right after another
    // update.
    if (!last && now - shown_ < interval)
      return;
    shown_ = now;
    const double elapsed = now - start_;
    std::string line = std::to_string(counts.done) + "/" + std::to_string(counts.total) + " cases done, " +
                       std::to_string(counts.failed) + " failed, " + std::to_string(counts.running) +
                       " running, " + clock(elapsed) + " elapsed";
    if (counts.done > 0 && counts.done < counts.total) {
      // Wall time per finished case already includes the effect of parallel slots: 10 of 40 done
      // in 50 s gives 50 / 10 * 30 = 150 s, shown as 2:30.
      const double rest = elapsed / counts.done * (counts.total - counts.done);
      line += ", about " + clock(rest) + " to go";
    }
    if (onTerminal_) {
      // Returns to the line start and clears it, so a shorter text leaves no remains; the newline
      // comes only with the last one.
      std::fprintf(stderr, "\r\033[K%s%s", line.c_str(), last ? "\n" : "");
    } else {
      std::fprintf(stderr, "taviro-sweep: %s\n", line.c_str());
    }
    std::fflush(stderr);
  }

 private:
  bool onTerminal_;
  double plainInterval_;
  double start_ = 0.0;
  // Far enough in the past that the first call passes the interval test.
  double shown_ = -1e30;
};

struct Running {
  int index;
  CaseProcess process;
};

}  // namespace

LoopResult runCases(const Folders& folders, Dispatcher& dispatcher, int slots, double plainInterval) {
  const Plan& plan = folders.plan();
  // Child ends and interrupts arrive as signals that the loop waits for, never as handlers.
  sigset_t waited;
  sigemptyset(&waited);
  for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP})
    sigaddset(&waited, signal);
  sigset_t previous;
  // Blocked before the first case starts: a child that ends between its poll and the wait leaves
  // SIGCHLD pending, and the wait then returns at once.
  sigprocmask(SIG_BLOCK, &waited, &previous);

  Progress progress(plainInterval);
  std::vector<Running> running;
  bool noMore = false;
  LoopResult result = LoopResult::finished;
  for (;;) {
    // Ended cases first, so that their slots are free for the cases started right after.
    for (std::size_t i = 0; i < running.size();) {
      Outcome outcome;
      // Every entry is polled on each pass, because several children ending close together may
      // leave just one pending SIGCHLD.
      if (!running[i].process.poll(outcome)) {
        ++i;
        continue;
      }
      const Case& c = plan.cases[static_cast<std::size_t>(running[i].index)];
      std::string message;
      if (!confirmCaseSummary(folders.tempDir(c), outcome, message))
        std::fprintf(stderr, "\ntaviro-sweep: case %s: %s\n", c.id.c_str(), message.c_str());
      if (!folders.finish(c, outcome, message)) {
        std::fprintf(stderr, "\ntaviro-sweep: case %s: %s\n", c.id.c_str(), message.c_str());
        // A result that could not be recorded must not count as ok; the dispatchers here count any
        // other status as failed.
        outcome.status = CaseStatus::pending;
      }
      dispatcher.report(running[i].index, outcome);
      // The next entry moves into position i, so i stays; the index was reported before the entry
      // goes.
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Asked on every pass, even with all slots busy: on rank 0 this call also answers the other
    // ranks.
    const bool othersDone = dispatcher.othersDone();
    while (!noMore && static_cast<int>(running.size()) < slots) {
      const int index = dispatcher.take();
      if (index == Dispatcher::kNoMore) {
        noMore = true;
        break;
      }
      if (index == Dispatcher::kNothingYet)
        break;
      const Case& c = plan.cases[static_cast<std::size_t>(index)];
      std::string message;
      Running entry{index, CaseProcess{}};
      // The process starts only if begin succeeded. Either failure leaves the slot free, and the
      // inner loop goes straight on to the next case.
      if (!folders.begin(c, message) ||
          !entry.process.start(folders.commandOf(c), folders.tempDir(c), plan.inputName, message)) {
        // Not even started: recorded as failed, with the reason in the transcript when it can be.
        std::fprintf(stderr, "\ntaviro-sweep: case %s: %s\n", c.id.c_str(), message.c_str());
        Outcome outcome;
        outcome.status = CaseStatus::failed;
        outcome.exitCode = -1;
        std::string ignored;
        if (folders.finish(c, outcome, ignored))
          dispatcher.report(index, outcome);
        else
          dispatcher.report(index, Outcome{});
        continue;
      }
      running.push_back(std::move(entry));
    }

    if (dispatcher.showsProgress())
      progress.show(dispatcher.counts(), false);
    // Rank 0 may have no case left for itself and must still stay in the loop until the other
    // ranks have had their last answer.
    if (noMore && running.empty() && othersDone)
      break;

    timespec wait{};
    // 1 ms or 50 ms, in nanoseconds. MPI messages raise none of the awaited signals, so a rank
    // expecting one has to look often.
    wait.tv_nsec = dispatcher.wantsFastPolling() ? 1000000 : 50000000;
    const int signal = sigtimedwait(&waited, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
      // All are killed before any is waited for, so they end side by side; polling until each has
      // ended leaves no child behind.
      for (Running& entry : running)
        entry.process.kill();
      for (Running& entry : running) {
        Outcome ignored;
        while (!entry.process.poll(ignored))
          usleep(1000);
      }
      running.clear();
      result = LoopResult::interrupted;
      break;
    }
  }
  if (dispatcher.showsProgress())
    progress.show(dispatcher.counts(), true);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

}  // namespace taviro::sweep
