// Runs the tasks of one small set of independent jobs at the same time, on a pool of worker threads
// created at the first call and kept for the life of the program: one thread per core the process may
// use, including a caller's, up to four sets' worth (the environment variable TAVIRO_TASK_THREADS, read
// once, sets the count instead). One set runs on at most kMaxParallelTasks threads; several threads may
// run sets at once, and each caller runs only tasks of its own set, so no set waits for another's.
// Without threads (the build option TAVIRO_THREADS off, a single core, or a call from inside a task) the
// tasks run one after another on the calling thread, in index order. Either way every task runs exactly
// once and the call returns when all are done; a call allocates nothing. A child forked from the
// program builds a pool of its own at its first call (fork copies no worker thread).
#pragma once

namespace taviro::stage::internal {

inline constexpr int kMaxParallelTasks = 4;

using TaskFunction = void (*)(void* context, int taskIndex);

// Runs task(context, i) for i = 0..taskCount - 1; the tasks must not depend on one another. Tasks are
// handed out in index order, so the longest ones should come first. An exception of a task (a
// std::bad_alloc of a kernel's scratch, say) reaches the caller once the set's running tasks are done.
void runTaskSet(int taskCount, TaskFunction task, void* context);

// How many tasks of one set can run at the same time: 1 without threads.
int taskSetWidth();

}  // namespace taviro::stage::internal
