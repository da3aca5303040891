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
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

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

// How many threads a set may use, including the caller's: TAVIRO_TASK_THREADS when it holds a whole
// number (clamped to 1 .. kMaxParallelTasks; tests and sanitizer runs use it to force the pool on a
// machine with few cores), else one per usable core up to kMaxParallelTasks.
int wantedWidth() {
  if (const char* forced = std::getenv("TAVIRO_TASK_THREADS")) {
    char* end = nullptr;
    const long value = std::strtol(forced, &end, 10);
    if (end != forced && *end == '\0') {
      return static_cast<int>(std::clamp<long>(value, 1, kMaxParallelTasks));
    }
  }
  return std::clamp(usableCores(), 1, kMaxParallelTasks);
}

// One set in the pool: it lives on its caller's stack for the duration of run().
struct PendingSet {
  TaskFunction task = nullptr;
  void* context = nullptr;
  int taskCount = 0;
  int next = 0;     // the next task to hand out
  int running = 0;  // tasks not yet finished
  PendingSet* later = nullptr;
};

class TaskPool {
 public:
  // Built on first use and destroyed at exit only by the process that built it. fork() copies the
  // calling thread alone: a child forked after the workers started has none of them, so its exit must
  // neither join them nor take the pool's lock (a worker may have held it at the fork). The child's
  // pool stays allocated, reachable from here, until the child ends.
  static TaskPool& instance() {
    static TaskPool* const pool = create();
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
    wake_.notify_all();
    while (set.next < set.taskCount) {
      runOne(lock, set);
    }
    done_.wait(lock, [&set] { return set.running == 0; });
  }

 private:
  // A worker that the system refuses to start is done without: the sets then run on fewer threads.
  TaskPool() {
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

  static TaskPool* create() {
    static TaskPool* const pool = new TaskPool;
    static const pid_t ownerProcess = getpid();
    std::atexit([] {
      if (getpid() == ownerProcess)
        delete pool;
    });
    return pool;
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
    task(context, index);
    insideTask = false;
    lock.lock();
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
  std::array<std::thread, kMaxParallelTasks - 1> workers_;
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
  return TaskPool::instance().width();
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
