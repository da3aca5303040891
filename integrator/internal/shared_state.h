// The record that the step loop shares with the dense output for the duration of one RADAU call: the
// size of the system, the stage count and nodes of the last accepted step and where that step ended.
// The step loop writes n and stageCount at the start and stageCount (with the nodes C) at every change
// of the stage count, denseX and denseH before every observer call; interpolateDense only reads.
//
// Every call has a record of its own. interpolateDense finds it as the current record of its thread:
// a call makes its record current while it runs and restores the one it found on return, so a RADAU
// called from inside an observer leaves the enclosing call's record current again, and calls on
// different threads never see each other's records. When the outermost call of a thread returns, a
// copy of its record stays current on that thread, so the CONT of a finished call can still be
// evaluated there.
#pragma once

namespace taviro::radau::internal {

struct DenseOutputState {
  int n = 0;            // number of equations
  int stageCount = 0;   // s, the stage count of the coefficients in CONT
  double denseX = 0.0;  // end of the last accepted step
  double denseH = 0.0;  // its size (signed)
  double C[8] = {};     // collocation nodes C(0) .. C(s), C(k) at C[k]; C(0) = 0, C(s) = 1
  double node(int k) const { return C[k]; }
};

// The record interpolateDense reads on the calling thread.
const DenseOutputState& currentDenseOutput();

// Makes `record` current on this thread for the guard's lifetime and restores the previous record
// afterwards (also when a callback throws through the call).
class CurrentDenseOutput {
 public:
  explicit CurrentDenseOutput(const DenseOutputState& record);
  ~CurrentDenseOutput();
  CurrentDenseOutput(const CurrentDenseOutput&) = delete;
  CurrentDenseOutput& operator=(const CurrentDenseOutput&) = delete;

 private:
  const DenseOutputState& record_;
  const DenseOutputState* saved_;
};

}  // namespace taviro::radau::internal
