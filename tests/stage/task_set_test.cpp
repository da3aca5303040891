// The worker pool serves several callers at once: every task of every set runs exactly once, and a
// caller's set never waits for another caller's tasks (a set whose task waits for a second caller's set
// to finish completes, where a pool that ran one set at a time would wait for ever).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <stage/internal/task_set.h>

// ThreadSanitizer, as GCC (__SANITIZE_THREAD__) and Clang (__has_feature) announce it.
#if defined(__SANITIZE_THREAD__)
#define TAVIRO_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVIRO_TEST_UNDER_TSAN 1
#endif
#endif
#ifndef TAVIRO_TEST_UNDER_TSAN
#define TAVIRO_TEST_UNDER_TSAN 0
#endif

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

// The last task of a set fails to allocate; the others count their runs. The first one, which its
// caller takes, lasts a while, so that the last one runs on a worker of the pool.
void lastTaskThrows(void* context, int taskIndex) {
  if (taskIndex == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (taskIndex == 3)
    throw std::bad_alloc();
  countTask(context, taskIndex);
}

// A task that throws on a worker thread must reach the caller (an uncaught exception on a worker
// ends the process), and the pool must go on serving sets afterwards.
TEST(TaskSet, AnExceptionOfATaskReachesTheCallerAndThePoolGoesOn) {
  for (int round = 0; round < 20; ++round) {
    Counts counts;
    EXPECT_THROW(runTaskSet(4, lastTaskThrows, &counts), std::bad_alloc);
    for (int task = 0; task < 3; ++task)
      EXPECT_EQ(counts.runs[task].load(), 1) << task;
  }
  Counts counts;
  runTaskSet(4, countTask, &counts);
  for (int task = 0; task < 4; ++task)
    EXPECT_EQ(counts.runs[task].load(), 1) << task;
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

// Task 0 and task 1 each wait until the other has started: they finish only when two threads run the
// set at once.
struct Meeting {
  std::atomic<int> arrived{0};
  std::atomic<bool> timedOut{false};
};

void meetingTask(void* context, int taskIndex) {
  auto* meeting = static_cast<Meeting*>(context);
  if (taskIndex > 1)
    return;
  meeting->arrived.fetch_add(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (meeting->arrived.load() < 2) {
    if (std::chrono::steady_clock::now() > deadline) {
      meeting->timedOut = true;
      return;
    }
    std::this_thread::yield();
  }
}

// Regression: a child forked after the pool started inherited the pool without its workers (fork
// copies the calling thread alone) and ran every set on one thread, 2.5 times slower on every solve
// after the fork. The child builds a pool of its own: its sets run on several threads again.
TEST(TaskSet, AChildForkedAfterThePoolStartedRunsSetsInParallel) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a forked child's leak check can deadlock under AddressSanitizer";
#endif
#if TAVIRO_TEST_UNDER_TSAN
  GTEST_SKIP() << "ThreadSanitizer ends a child of a threaded process that starts threads";
#endif
  if (internal::taskSetWidth() < 2)
    GTEST_SKIP() << "the pool runs one thread here (TAVIRO_TASK_THREADS=1 or a single core)";
  Meeting inParent;
  runTaskSet(4, meetingTask, &inParent);
  ASSERT_FALSE(inParent.timedOut.load());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Meeting inChild;
    runTaskSet(4, meetingTask, &inChild);
    _exit(inChild.timedOut.load() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's set ran on one thread";
}

}  // namespace
}  // namespace taviro::stage
