// Placeholder until the dense output lands.
#include <integrator/radau.h>

double interpolateDense(int*, double*, double* cont, int*) { return cont[0]; }
