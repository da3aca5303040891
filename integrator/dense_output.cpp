// Dense output: the collocation polynomial of the last accepted step, evaluated anywhere near it.
// Meant for observers: between two observer calls CONT and the call's record describe the step just
// reported (the stage count of a following step is published only after the observer returns).
#include <cassert>

#include <integrator/internal/shared_state.h>
#include <integrator/radau.h>

namespace taviro::radau::internal {

namespace {

// The record of the call in progress on this thread; null outside every call, and then the copy that
// the last outermost call left behind is current.
thread_local const DenseOutputState* callInProgress = nullptr;
thread_local DenseOutputState lastFinished;

}  // namespace

const DenseOutputState& currentDenseOutput() {
  return callInProgress != nullptr ? *callInProgress : lastFinished;
}

CurrentDenseOutput::CurrentDenseOutput(const DenseOutputState& record)
    : record_(record), saved_(callInProgress) {
  callInProgress = &record;
}

CurrentDenseOutput::~CurrentDenseOutput() {
  if (saved_ == nullptr)
    lastFinished = record_;
  callInProgress = saved_;
}

}  // namespace taviro::radau::internal

double interpolateDense(int* i, double* x, double* cont, int* contLength) {
  const taviro::radau::internal::DenseOutputState& dense = taviro::radau::internal::currentDenseOutput();
  const int n = dense.n;
  const int s = dense.stageCount;
  const int component = *i;
  assert(component >= 1 && component <= n);
  assert(*contLength >= n * (s + 1));
  (void)contLength;
  // cont(i + k*n), k = 0 .. s
  auto coefficient = [&](int k) { return cont[(component - 1) + k * n]; };
  // theta = 0 at the start of the step, 1 at its end; Horner scheme of the Newton form over the nodes
  // C(s), C(s-1), ..., C(1).
  const double theta = (*x - dense.denseX) / dense.denseH + 1.0;
  double result = coefficient(s);
  for (int k = s - 1; k >= 0; --k)
    result = (theta - dense.node(s - k)) * result + coefficient(k);
  return result;
}
