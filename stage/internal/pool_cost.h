// What handing a set of tasks to the worker pool costs, measured once per process, and whether a set
// of work pays for it.
#pragma once

namespace taviro::stage::internal {

// The median wall time of a few sets of two empty tasks on the pool (the wake-up of a worker and the
// wait for it), measured at the first call; 0 without threads.
double poolHandOverSeconds();

// Whether work that takes `sequentialSeconds` on the calling thread gains from the pool: it must take
// several hand-overs, so that even a split into two halves saves more than the hand-over costs. (The
// small band problems of the stiff set, order 50, take a few microseconds and stay on their thread.)
bool poolPays(double sequentialSeconds);

}  // namespace taviro::stage::internal
