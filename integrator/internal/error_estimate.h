// Local error estimate of a converged Radau IIA step: the scaled RMS norm of
//   e = E1^-1 (f(X, Y) + M * (sum_k DD(k) Z_k)/H),
// refined once by a second application with f(X, Y + e) on the first step and after a rejection when
// the first estimate would reject the step. The structural arguments (sizes, bandwidths, FJAC, FMAS,
// kind, IPHES) come in the StageStructure record of the stage routines.
#pragma once

#include <integrator/radau.h>
#include <stage/stage.h>

// Smallest errorNorm returned: keeps the step-size formula away from a zero error.
inline constexpr double kErrorNormFloor = 1.0e-10;

// errorNorm is +infinity when the error vector is not finite (NaN or overflow).

// One, five or seven stages: weights DD(1..stageCount) (DD(k) at DD[k - 1]), ZZ with stageCount
// blocks; FF provides two blocks of scratch. errorNorm >= kErrorNormFloor on return.
void estimateErrorMultiStage(const taviro::stage::StageStructure& structure, double H, const double* DD,
                             RhsFunction rhs, int& rhsCount, const double* Y0, const double* Y, double X,
                             int stageCount, const double* E1, int ldE, const double* ZZ, double* CONT,
                             double* FF, const int* realPivots, const double* SCAL, double& errorNorm,
                             bool firstStep, bool lastRejected, double realShift, double* realParams,
                             int* intParams);

// Three stages with the weights as scalars; F1, F2 are the two scratch vectors.
void estimateErrorThreeStage(const taviro::stage::StageStructure& structure, double H, double errCoeff1,
                             double errCoeff2, double errCoeff3, RhsFunction rhs, int& rhsCount,
                             const double* Y0, const double* Y, double X, const double* E1, int ldE,
                             const double* Z1, const double* Z2, const double* Z3, double* CONT, double* F1,
                             double* F2, const int* realPivots, const double* SCAL, double& errorNorm,
                             bool firstStep, bool lastRejected, double realShift, double* realParams,
                             int* intParams);
