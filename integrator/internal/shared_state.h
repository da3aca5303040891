// State that the step loop shares with the dense output for the duration of one RADAU call: the size
// of the system, the stage count and nodes of the last accepted step and where that step ended. The
// step loop writes n and stageCount at the start and stageCount (with the nodes C) at every change of
// the stage count, denseX and denseH before every observer call; interpolateDense only reads.
#pragma once

struct DenseOutputState {
  int n = 0;            // number of equations
  int stageCount = 0;   // s, the stage count of the coefficients in CONT
  double denseX = 0.0;  // end of the last accepted step
  double denseH = 0.0;  // its size (signed)
  double C[8] = {};     // collocation nodes C(0) .. C(s), C(k) at C[k]; C(0) = 0, C(s) = 1
  double node(int k) const { return C[k]; }
};

// One record for the whole integrator: RADAU is not re-entrant.
extern DenseOutputState denseOutputState;
