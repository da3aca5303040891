// The initial state of a run.
#include <model/model.h>

void setInitialState(const ModelParameters& p, double* y) {
  const int N = p.nCells;
  for (int i = 0; i < p.neq; ++i)
    y[i] = 0.0;
  for (int k = 1; k <= p.nSpecies; ++k) {
    // The boundary nodes hold the bath values for the whole run; each half of the membrane starts
    // with a uniform composition of its own.
    y[stateIndex(p, k, 0)] = p.cLeft[k];
    y[stateIndex(p, k, N + 1)] = p.cRight[k];
    for (int j = 1; j <= N / 2; ++j)
      y[stateIndex(p, k, j)] = p.cInitLeft[k];
    for (int j = N / 2 + 1; j <= N; ++j)
      y[stateIndex(p, k, j)] = p.cInitRight[k];
  }
}
