// The worker pool serves several callers at once: every task of every set runs exactly once, and a
// caller's set never waits for another caller's tasks (a set whose task waits for a second caller's set
// to finish completes, where a pool that ran one set at a time would wait for ever).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <stage/internal/task_set.h>

namespace taviro::stage {
namespace {

using internal::runTaskSet;

struct Counts {
  std::atomic<int> runs[8] = {};
};

void countTask(void* context, int taskIndex) {
  static_cast<Counts*>(context)->runs[taskIndex].fetch_add(1);
}

TEST(TaskSet, EveryTaskOfSetsFromManyThreadsRunsOnce) {
  constexpr int kThreads = 8;
  constexpr int kSets = 200;
  std::vector<Counts> counts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counts, t] {
      for (int set = 0; set < kSets; ++set)
        runTaskSet(1 + (set + t) % 8, countTask, &counts[static_cast<std::size_t>(t)]);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int task = 0; task < 8; ++task) {
      // task k runs in every set of more than k tasks
      int expected = 0;
      for (int set = 0; set < kSets; ++set)
        expected += 1 + (set + t) % 8 > task ? 1 : 0;
      EXPECT_EQ(counts[static_cast<std::size_t>(t)].runs[task].load(), expected) << t << " " << task;
    }
  }
}

struct Waiting {
  std::shared_future<void> otherDone;
  std::atomic<bool> timedOut{false};
};

// Task 0 waits until the other caller's set has finished; the other tasks return at once.
void waitingTask(void* context, int taskIndex) {
  auto* waiting = static_cast<Waiting*>(context);
  if (taskIndex == 0 && waiting->otherDone.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    waiting->timedOut = true;
}

void quickTask(void*, int) {}

TEST(TaskSet, ASetDoesNotWaitForAnotherCallersSet) {
  std::promise<void> secondDone;
  Waiting waiting;
  waiting.otherDone = secondDone.get_future().share();
  std::promise<void> firstStarted;
  std::thread first([&] {
    firstStarted.set_value();
    runTaskSet(4, waitingTask, &waiting);
  });
  firstStarted.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the first set get under way
  runTaskSet(4, quickTask, nullptr);
  secondDone.set_value();
  first.join();
  EXPECT_FALSE(waiting.timedOut.load());
}

// Regression: a child forked after the pool's workers started (a test helper, a sweep's input check)
// ended with a crash at exit, its exit joining workers that fork had not copied.
TEST(TaskSet, AChildForkedAfterThePoolStartedExitsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer's check at the child's exit locks the allocator, which a thread of the parent may
  // have held at the fork: the child can wait for ever. The plain and the thread-sanitizer builds run it.
  GTEST_SKIP() << "a forked child's leak check can deadlock under AddressSanitizer";
#endif
  Counts counts;
  runTaskSet(4, countTask, &counts);  // the pool and its workers exist from here on
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    std::exit(7);  // static destructors and exit handlers run in the child
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace taviro::stage
