// The worker pool behind runTaskSet (internal/task_set.h).
//
// One mutex guards the queue of sets that still have tasks to hand out and the counters of each set (the
// next task to hand out, how many are still running). A thread takes a task number under the mutex and
// runs the task outside it; a caller takes tasks of its own set and then waits until none of them is
// running. Any number of callers may run sets at the same time (integrations on several threads). The
// workers sleep on a condition variable between sets instead of spinning, so that on a machine with two
// cores an idle worker takes nothing from the thread that does the rest of the integration. The pool
// allocates nothing per set: a set's record lives on its caller's stack.
#include <stage/internal/task_set.h>

#if TAVIRO_THREADS
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace taviro::stage::internal {

namespace {

void runInOrder(int taskCount, TaskFunction task, void* context) {
  for (int i = 0; i < taskCount; ++i) {
    task(context, i);
  }
}

}  // namespace

#if TAVIRO_THREADS

namespace {

// The widest pool: four callers' sets of kMaxParallelTasks tasks at once.
constexpr int kMaxPoolThreads = 4 * kMaxParallelTasks;

// Set while a thread runs a task: a set started from inside a task runs in order.
thread_local bool insideTask = false;

// The cores this process may run on (its affinity mask, which a container or taskset may narrow),
// else the cores the machine reports.
int usableCores() {
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return CPU_COUNT(&allowed);
  }
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

// How many threads the pool has, including a caller's: TAVIRO_TASK_THREADS when it holds a whole number
// (clamped to 1 .. kMaxPoolThreads; tests and sanitizer runs use it to force the pool on a machine with
// few cores), else one per usable core up to kMaxPoolThreads. One set uses at most kMaxParallelTasks of
// them; more serve the sets of several callers at once (solves on several threads of one process).
int wantedWidth() {
  if (const char* forced = std::getenv("TAVIRO_TASK_THREADS")) {
    char* end = nullptr;
    const long value = std::strtol(forced, &end, 10);
    if (end != forced && *end == '\0') {
      return static_cast<int>(std::clamp<long>(value, 1, kMaxPoolThreads));
    }
  }
  return std::clamp(usableCores(), 1, kMaxPoolThreads);
}

// One set in the pool: it lives on its caller's stack for the duration of run().
struct PendingSet {
  TaskFunction task = nullptr;
  void* context = nullptr;
  int taskCount = 0;
  int next = 0;     // the next task to hand out
  int running = 0;  // tasks not yet finished
  PendingSet* later = nullptr;
  std::exception_ptr failure;  // the first exception a task of the set threw (std::bad_alloc, ...)
};

class TaskPool {
 public:
  // The pool of this process, built on first use. fork() copies the calling thread alone: a child
  // forked after the workers started has none of them, and a pool inherited so would run every set on
  // the calling thread alone (a process forked after a large solve was 2.5 times slower on each later
  // one), while its lock may have been held by a worker at the fork. So the child drops the inherited
  // pool without touching it (registerHandlers) and builds its own at its first set. A pool is destroyed
  // at exit only by the process that built it: its exit joins the workers it started.
  static TaskPool& instance() {
    TaskPool* pool = current().load(std::memory_order_acquire);
    if (pool != nullptr)
      return *pool;
    const std::lock_guard<std::mutex> lock(creation());
    pool = current().load(std::memory_order_relaxed);
    if (pool == nullptr) {
      static const bool registered = registerHandlers();
      (void)registered;
      pool = new TaskPool;
      current().store(pool, std::memory_order_release);
    }
    return *pool;
  }

  int width() const { return workerCount_ + 1; }

  // Several callers may run sets at the same time. Each caller runs tasks of its own set only and then
  // waits for those of its tasks that workers took, so one caller's set never waits for another's
  // tasks; the workers take tasks from the sets in the order the sets arrived.
  void run(int taskCount, TaskFunction task, void* context) {
    PendingSet set;
    set.task = task;
    set.context = context;
    set.taskCount = taskCount;
    set.running = taskCount;
    std::unique_lock<std::mutex> lock(mutex_);
    enqueue(set);
    // One worker woken per task beyond the caller's own: a pool wider than a set leaves the rest asleep.
    for (int i = 1; i < taskCount; ++i) {
      wake_.notify_one();
    }
    while (set.next < set.taskCount) {
      runOne(lock, set);
    }
    done_.wait(lock, [&set] { return set.running == 0; });
    // A task that threw on a worker ends the set on its caller's thread, as a set run in order would.
    if (set.failure)
      std::rethrow_exception(set.failure);
  }

 private:
  // A worker that the system refuses to start is done without: the sets then run on fewer threads.
  TaskPool() : owner_(getpid()) {
    const int wanted = wantedWidth() - 1;
    for (int i = 0; i < wanted; ++i) {
      try {
        workers_[static_cast<std::size_t>(i)] = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
      ++workerCount_;
    }
  }

  // The pool and the lock of its creation: process-wide by nature (one pool per process), reached only
  // through instance() and the fork handlers.
  static std::atomic<TaskPool*>& current() {
    static std::atomic<TaskPool*> pool{nullptr};
    return pool;
  }
  // The pool a forked child inherited, kept reachable (a leak checker at the child's exit sees it held).
  static TaskPool*& abandoned() {
    static TaskPool* pool = nullptr;
    return pool;
  }
  static std::mutex& creation() {
    static std::mutex mutex;
    return mutex;
  }

  // The creation lock is held across fork() so that the child's copy is not left locked by a thread
  // that did not come along; the child then forgets the inherited pool (its memory stays allocated:
  // its lock may be held, its workers are gone).
  static bool registerHandlers() {
    pthread_atfork([] { creation().lock(); }, [] { creation().unlock(); },
                   [] {
                     abandoned() = current().load(std::memory_order_relaxed);
                     current().store(nullptr, std::memory_order_relaxed);
                     creation().unlock();
                   });
    std::atexit([] {
      TaskPool* const pool = current().load(std::memory_order_acquire);
      if (pool != nullptr && pool->owner_ == getpid())
        delete pool;
    });
    return true;
  }

  ~TaskPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (int i = 0; i < workerCount_; ++i) {
      workers_[static_cast<std::size_t>(i)].join();
    }
  }

  // The queue holds the sets that still have tasks to hand out.
  void enqueue(PendingSet& set) {
    PendingSet** link = &first_;
    while (*link != nullptr) {
      link = &(*link)->later;
    }
    *link = &set;
  }
  void dequeue(const PendingSet& set) {
    PendingSet** link = &first_;
    while (*link != &set) {
      link = &(*link)->later;
    }
    *link = set.later;
  }

  // Hands out the next task of `set` and runs it outside the mutex; called and returning with the mutex
  // held. The set is not touched after its last task is counted off: its caller may then return.
  void runOne(std::unique_lock<std::mutex>& lock, PendingSet& set) {
    const int index = set.next++;
    if (set.next == set.taskCount) {
      dequeue(set);
    }
    const TaskFunction task = set.task;
    void* const context = set.context;
    lock.unlock();
    insideTask = true;
    std::exception_ptr failure;
    try {
      task(context, index);
    } catch (...) {
      failure = std::current_exception();
    }
    insideTask = false;
    lock.lock();
    if (failure && !set.failure)
      set.failure = failure;
    if (--set.running == 0) {
      done_.notify_all();
    }
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || first_ != nullptr; });
      if (stopping_) {
        return;
      }
      runOne(lock, *first_);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  PendingSet* first_ = nullptr;
  bool stopping_ = false;
  int workerCount_ = 0;
  pid_t owner_;
  std::array<std::thread, kMaxPoolThreads - 1> workers_;
};

}  // namespace

void runTaskSet(int taskCount, TaskFunction task, void* context) {
  if (taskCount <= 1 || insideTask || TaskPool::instance().width() == 1) {
    runInOrder(taskCount, task, context);
    return;
  }
  TaskPool::instance().run(taskCount, task, context);
}

int taskSetWidth() {
  return std::min(TaskPool::instance().width(), kMaxParallelTasks);
}

#else

void runTaskSet(int taskCount, TaskFunction task, void* context) {
  runInOrder(taskCount, task, context);
}

int taskSetWidth() {
  return 1;
}

#endif

}  // namespace taviro::stage::internal
