// Public interface of the Radau IIA stiff integrator (1, 3, 5 or 7 stages, variable step size and
// stage count). Declarations only; the argument-by-argument documentation follows below each entry.
// (Full documentation of every option slot, statistic and return code: see the comments below and
// <integrator/radau_slots.h>.)
#pragma once

using RhsFunction = void (*)(int* n, double* x, double* y, double* f, double* realParams, int* intParams);
using JacobianFunction = void (*)(int* n, double* x, double* y, double* jacobianOut, int* jacobianLd,
                                  double* realParams, int* intParams);
using MassFunction = void (*)(int* reducedSize, double* massOut, int* ldMas, double* realParams, int* intParams);
using SolutionObserver = void (*)(int* callNumber, double* stepStart, double* x, double* y, double* cont,
                                  int* contLength, int* n, double* realParams, int* intParams, int* stopRequest);

void RADAU(int* n, RhsFunction rhs, double* X, double* Y, double* xEnd, double* H, double* RTOL, double* ATOL,
           int* tolIsVector, JacobianFunction JAC, int* jacIsAnalytic, int* jacLowerBandwidth,
           int* jacUpperBandwidth, MassFunction MAS, int* hasMassMatrix, int* massLowerBandwidth,
           int* massUpperBandwidth, SolutionObserver observer, int* callObserver, double* WORK, int* LWORK,
           int* IWORK, int* LIWORK, double* realParams, int* intParams, int* returnCode);

double interpolateDense(int* i, double* x, double* cont, int* contLength);
