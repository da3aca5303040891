// The worker pool behind runTaskSet (internal/task_set.h).
//
// One mutex guards the whole state of a set: the task, its context, how many tasks there are, the next
// one to hand out and how many are still running. A thread takes a task number and the task under the
// mutex and runs it outside; the caller takes tasks too and then waits until none is running. The
// workers sleep on a condition variable between sets instead of spinning, so that on a machine with two
// cores an idle worker takes nothing from the thread that does the rest of the integration.
#include <linalg/internal/task_set.h>

#if TAVIRO_THREADS
#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace linalg_internal {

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

class TaskPool {
 public:
  static TaskPool& instance() {
    static TaskPool pool;
    return pool;
  }

  int width() const { return workerCount_ + 1; }

  void run(int taskCount, TaskFunction task, void* context) {
    const std::lock_guard<std::mutex> oneSetAtATime(callMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = task;
    context_ = context;
    taskCount_ = taskCount;
    next_ = 0;
    running_ = taskCount;
    wake_.notify_all();
    takeTasks(lock);
    done_.wait(lock, [this] { return running_ == 0; });
    taskCount_ = 0;
    next_ = 0;
  }

 private:
  // A worker that the system refuses to start is done without: the sets then run on fewer threads.
  TaskPool() {
    const int wanted = std::clamp(usableCores() - 1, 0, kMaxParallelTasks - 1);
    for (int i = 0; i < wanted; ++i) {
      try {
        workers_[static_cast<std::size_t>(i)] = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
      ++workerCount_;
    }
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

  // Runs tasks while there are some to hand out; called and returning with the mutex held.
  void takeTasks(std::unique_lock<std::mutex>& lock) {
    while (next_ < taskCount_) {
      const int index = next_++;
      const TaskFunction task = task_;
      void* const context = context_;
      lock.unlock();
      insideTask = true;
      task(context, index);
      insideTask = false;
      lock.lock();
      if (--running_ == 0) {
        done_.notify_all();
      }
    }
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || next_ < taskCount_; });
      if (stopping_) {
        return;
      }
      takeTasks(lock);
    }
  }

  std::mutex callMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  TaskFunction task_ = nullptr;
  void* context_ = nullptr;
  int taskCount_ = 0;
  int next_ = 0;
  int running_ = 0;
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

}  // namespace linalg_internal
