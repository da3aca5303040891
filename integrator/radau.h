// Public interface of the Radau IIA stiff integrator: RADAU integrates
//
//     M y' = f(x, y),   y(X) = Y,   from X to xEnd,
//
// (M the identity unless a mass matrix is given) with an implicit Runge-Kutta method of Radau IIA type
// of 1, 3, 5 or 7 stages, variable step size and a stage count that may change from step to step.
// interpolateDense evaluates the continuous solution of the step just accepted, from an observer.
//
// What this subsystem owns and calls: the integrator keeps everything it needs in the caller's two
// work arrays WORK and IWORK and in a few records that live for one call of RADAU; it calls only the
// caller's callbacks and the linear-algebra kernels (<linalg/kernels.h>). Named slot numbers, return
// codes and a helper for the minimum work-array lengths are in <integrator/radau_slots.h>
// (taviro::radau::slots, taviro::radau::codes, taviro::radau::minimumWorkSizes); the options below are
// the rows of the option table <integrator/radau_options.h>, which the entry decodes them from.
//
// Conventions that hold for everything below:
// - Every argument is passed by pointer, scalars included; callbacks return nothing. The caller owns
//   every array; the integrator allocates nothing and keeps no pointer beyond the call.
// - Arrays are counted from 1, as written here: Y(1) is Y[0], Y(i) is Y[i - 1]; IWORK(14) is
//   IWORK[13]; cont(i + k*n) is cont[i - 1 + k*n]. Matrices are stored column by column with an
//   explicit leading dimension: A(i, j) is A[(i - 1) + (j - 1)*ld].
// - RADAU is re-entrant: calls with their own arrays may run on several threads at once, and a
//   callback may call RADAU itself. interpolateDense refers to the innermost RADAU call in progress
//   on the calling thread (after a nested call returns, the enclosing one again); after the outermost
//   call of a thread has returned, to that finished call.
// - Refused input and abnormal ends are reported as lines on standard output (listed at RADAU); the
//   integrator never stops the program.
#pragma once

// f(x, y): writes the n values of f(x, y) into f(1..n).
// - y must be left unchanged. The integrator passes scratch vectors of its own as y and f, so the
//   callee must not keep a pointer to either.
// - Calls made to difference the Jacobian (jacIsAnalytic = 0) are not counted in IWORK(14).
// - realParams, intParams: the caller's pointers given to RADAU, passed through untouched.
using RhsFunction = void (*)(int* n, double* x, double* y, double* f, double* realParams, int* intParams);

// The Jacobian df/dy at (x, y), called only when jacIsAnalytic != 0. Writes the derivatives of the
// equations m2 + 1 .. n (m2 = IWORK(9), usually 0) into jacobianOut with leading dimension
// jacobianLd (= ldJac below), r = n - m2:
// - full Jacobian: jacobianOut(i, j) = df(m2 + i)/dy(j), i = 1..r, j = 1..n, jacobianLd = r;
// - band Jacobian (lower bandwidth ml, upper mu): df(m2 + i)/dy(j) in row i - j + mu + 1 of column j,
//   for max(1, j - mu) <= i <= min(r, j + ml); jacobianLd = ml + mu + 1. With second-order structure
//   the columns fall into blocks of IWORK(10) columns and a last block of r columns, and j is then the
//   column's number inside its block.
using JacobianFunction = void (*)(int* n, double* x, double* y, double* jacobianOut, int* jacobianLd,
                                  double* realParams, int* intParams);

// The mass matrix M (constant), called once before the first step when hasMassMatrix != 0. Writes M of
// order reducedSize (= n - IWORK(9)) into massOut with leading dimension ldMas:
// - full (massLowerBandwidth = reducedSize): massOut(i, j) = M(i, j), ldMas = reducedSize;
// - band (lower mml, upper mmu): M(i, j) in row i - j + mmu + 1 of column j, for
//   max(1, j - mmu) <= i <= min(reducedSize, j + mml); ldMas = mml + mmu + 1.
using MassFunction = void (*)(int* reducedSize, double* massOut, int* ldMas, double* realParams,
                              int* intParams);

// Called when callObserver != 0: once at the start and once after every accepted step.
// - callNumber: 1 at the start; IWORK(17) + 1 after each accepted step (1 + the steps accepted so far).
// - stepStart, x: start and end of the step just accepted (both X at the start call); y(1..n): the
//   solution at x.
// - cont(1 .. contLength), contLength = n*(s + 1) with s the stage count of that step: the dense-output
//   coefficients of the step, for interpolateDense. At the start call only cont(1..n) (= y) holds data.
// - stopRequest: 1 before the first call and not reset afterwards. Set it negative to stop the
//   integration (RADAU returns 2); any other value lets it go on.
// The integrator continues from y and cont as they are after the call: leave them alone unless the
// change is meant.
using SolutionObserver = void (*)(int* callNumber, double* stepStart, double* x, double* y, double* cont,
                                  int* contLength, int* n, double* realParams, int* intParams,
                                  int* stopRequest);

// RADAU: integrates from *X to *xEnd in one call.
//
// Arguments (in/out: written by RADAU):
//   n                   number of equations, >= 1.
//   rhs                 the right-hand side f.
//   X        in/out     start of the interval; on return the point reached.
//   Y(1..n)  in/out     initial values; on return the solution at X.
//   xEnd                end of the interval; xEnd < X integrates backwards.
//   H        in/out     guess of the first step size (0 or anything with |H| <= 10*UROUND starts with
//                       1e-6); on return the step size proposed for a further step.
//   RTOL, ATOL          relative and absolute tolerances: scalars, or n entries with tolIsVector != 0.
//                       The local error of component i is kept below about ATOL + RTOL*|Y(i)|.
//                       Required: ATOL > 0 and RTOL > 10*UROUND (each component).
//   tolIsVector         0: RTOL, ATOL are scalars; otherwise vectors RTOL(1..n), ATOL(1..n).
//   JAC                 analytic Jacobian, called only with jacIsAnalytic != 0 (may be null otherwise).
//   jacIsAnalytic       0: the Jacobian is formed by finite differences of rhs; otherwise JAC is called.
//   jacLowerBandwidth   in/out: lower bandwidth ml of the Jacobian. ml >= reducedSize means a full
//                       Jacobian, and then this and jacUpperBandwidth are overwritten with reducedSize
//                       (also when the call is refused). reducedSize = n - IWORK(9), normally n.
//   jacUpperBandwidth   in/out: upper bandwidth mu of a band Jacobian (>= 0).
//   MAS                 mass matrix, called only with hasMassMatrix != 0 (may be null otherwise).
//   hasMassMatrix       0: M is the identity; otherwise MAS supplies M.
//   massLowerBandwidth  lower bandwidth mml of M: equal to reducedSize means a full M. With a mass
//                       matrix, mml <= ml and mmu <= mu are required (after the full-Jacobian
//                       overwrite), so a full M needs a full Jacobian.
//   massUpperBandwidth  upper bandwidth mmu of a band M (>= 0).
//   observer            called at the start and after every accepted step if callObserver != 0.
//   callObserver        0: the observer is never called (may be null).
//   WORK(1..LWORK)      in/out: WORK(1..13) options (table below), WORK(21..) workspace.
//   LWORK               length of WORK, at least the minimum below.
//   IWORK(1..LIWORK)    in/out: IWORK(1..13) options, IWORK(14..20) statistics on return,
//                       IWORK(21..) workspace. IWORK(13) is overwritten on return.
//   LIWORK              length of IWORK, at least the minimum below.
//   realParams, intParams  passed untouched to every callback (may be null).
//   returnCode  out     outcome, see below.
//
// Option slots of IWORK (a slot holding 0 takes the default):
//   IWORK(1)  Hessenberg request, default 0. Nonzero: a full Jacobian without mass matrix is reduced to
//             Hessenberg form before the decompositions (pays off for large n). Ignored for n < 3.
//             Refused with a band Jacobian, a mass matrix, or (n >= 3) second-order structure.
//   IWORK(2)  NMAX, the maximum number of step attempts: default 100000, must be > 0.
//   IWORK(3)  Newton iterations per step: default 7, valid 1 .. 50.
//   IWORK(4)  nonzero: every Newton iteration starts from zero instead of the extrapolated
//             collocation polynomial. Default 0.
//   IWORK(5), IWORK(6), IWORK(7)  numbers of components of index 1, 2 and 3 (differential-algebraic
//             systems, components ordered by index): defaults n, 0, 0; none negative and the sum = n.
//   IWORK(8)  step-size controller: <= 1 predictive (default), >= 2 classical.
//   IWORK(9)  m2 >= 0, default 0: second-order structure, y'(i) = y(i + m1) for i = 1 .. m2. The
//             Jacobian and mass matrix then describe only the equations m2 + 1 .. n (reducedSize).
//   IWORK(10) m1 >= 0: the stride above. Defaults: n when m2 = 0 (whatever the slot holds), m2 when the
//             slot is 0. Required: m1 + m2 <= n, and m2 a multiple of m1 (not checked).
//   IWORK(11) smallest stage count, default 3; rounded up to 1, 3, 5, 7 (<= 1 -> 1, 2-3 -> 3,
//             4-5 -> 5, >= 6 -> 7).
//   IWORK(12) largest stage count, default 7; rounded down (>= 7 -> 7, 5-6 -> 5, 3-4 -> 3, <= 2 -> 1).
//             After rounding IWORK(11) <= IWORK(12) is required. The workspace is sized for it.
//   IWORK(13) stage count of the first step, default IWORK(11); must be 1, 3, 5 or 7 and lie within
//             [IWORK(11), IWORK(12)] after rounding. On return: the stage count in use at the end.
//
// Option slots of WORK (a slot holding 0 takes the default):
//   WORK(1)   UROUND, the rounding unit: default 1e-16, valid 1e-19 < UROUND < 1.
//   WORK(2)   safety factor of the step-size prediction: default 0.9, valid 0.001 < value < 1.
//   WORK(3)   Newton contraction rate above which the Jacobian is re-evaluated after a step: default
//             0.001, valid < 1. A negative value forces a new Jacobian after every accepted step.
//   WORK(4)   robust rule for systems with index-2 or index-3 components (IWORK(6) + IWORK(7) > 0):
//             default 0, the classical rule; valid 0 <= value < 1. A value in (0, 1) asks for the
//             robust rule: the Newton iteration of a step never stops after its first iteration, and
//             its first stopping judgment takes the contraction rate as at least WORK(4) (0.1 is a
//             good value; the rate that decides on Jacobian reuse and stage counts is not changed);
//             after a change of the stage count the next attempt weights the index-2/3 components by
//             the powers of the step size itself. Ordinary differential equations and index-1
//             systems run exactly as with 0.
//   WORK(5), WORK(6)  keep window: when new step / old step lies in [WORK(5), WORK(6)] (and the
//             Jacobian is still good) the step size and the decomposed matrices are kept. Defaults
//             1.0 and 1.2; required WORK(5) <= 1 and WORK(6) >= 1. WORK(5) also decides when the step
//             before xEnd is stretched to end there.
//   WORK(7)   largest step magnitude: default |xEnd - X|; its magnitude is used.
//   WORK(8), WORK(9)  bounds of new step / old step: defaults 0.2 and 8. The test is made on the
//             reciprocals, which the step loop uses: 1/WORK(8) >= 1 and 1/WORK(9) <= 1 are required,
//             i.e. 0 < WORK(8) <= 1 and WORK(9) >= 1 (a negative WORK(9) passes the test; don't).
//   WORK(10)  smoothed Newton rate at or below which the stage count may rise: default 0.002.
//   WORK(11)  smoothed Newton rate at or above which the stage count falls: default 0.8.
//   WORK(12), WORK(13)  the stage count rises only for WORK(13) < new step / old step < WORK(12):
//             defaults 1.2 and 0.8.
//   WORK(10) .. WORK(13) are not checked.
//
// Statistics written on every return after the step loop has run (not on a refused call); each counts
// this call only:
//   IWORK(14) rhs calls, without those that difference the Jacobian.
//   IWORK(15) Jacobian evaluations (analytic or by differences).
//   IWORK(16) step attempts.
//   IWORK(17) accepted steps.
//   IWORK(18) steps rejected by the error test once a step had been accepted.
//   IWORK(19) sets of stage-matrix decompositions (one real and all complex matrices).
//   IWORK(20) sets of stage-system solves (one per Newton iteration).
// and IWORK(13) = the stage count in use at the end.
//
// Minimum lengths, with s = IWORK(12) after rounding, r = reducedSize = n - IWORK(9):
//   LWORK  >= 20 + 3*(s + 1)*n + ldJac*n + ldMas*r + s*ldE*r, plus n more when s = 1,
//   LIWORK >= 20 + r*(s + 3)/2,
// where ldJac = r (full Jacobian) or ml + mu + 1 (band), ldE = r (full) or 2*ml + mu + 1 (band), and
// ldMas = 0 without a mass matrix, r for a full one, mml + mmu + 1 for a band one. With every option
// at its default, a full Jacobian and no mass matrix: LWORK >= 8n^2 + 24n + 20, LIWORK >= 5n + 20.
// taviro::radau::minimumWorkSizes() in <integrator/radau_slots.h> computes both. Either array needs its 20
// option and statistic slots in any case.
//
// returnCode:
//    1  xEnd reached.
//    2  stopped by the observer (stopRequest < 0); X, Y at the point just reported.
//   -1  input refused; nothing integrated, X, Y, H and IWORK(13..20) left as they were.
//   -2  more than NMAX steps needed;          X, Y at the last accepted point.
//   -3  the step size became too small for X;  X, Y at the last accepted point.
//   -4  the stage matrix was singular for the fifth time; X, Y at the last accepted point.
// Before the codes 2, -2, -3, -4 the line " EXIT OF RADAU AT X=" with X is printed, and for -2, -3, -4
// a second line with the reason: " MORE THAN NMAX = ... STEPS ARE NEEDED", " STEP SIZE T0O SMALL, H=",
// " MATRIX IS REPEATEDLY SINGULAR, IER=".
//
// Refused input: every check runs, each failing one prints its line (the text, then the values behind
// single blanks), and the call returns -1. In the order of checking:
//   " WRONG INPUT N=" n                                 n < 1 (then nothing else is checked)
//   " WRONG INPUT IWORK(13)=" value                     not 1, 3, 5 or 7
//   " CURIOUS INPUT FOR IWORK(11,12)=" min max          rounded min > rounded max
//   " CURIOUS INPUT FOR IWORK(11,12,13)=" min max first first stage count outside [min, max]
//   " WRONG INPUT IWORK(2)=" value
//   " CURIOUS INPUT IWORK(3)=" value
//   " CURIOUS INPUT FOR IWORK(5,6,7)=" the three counts (IWORK(5) after defaulting)
//   " CURIOUS INPUT FOR IWORK(9,10)=" m2 m1 (after defaulting)
//   " COEFFICIENTS HAVE 20 DIGITS, UROUND=" value
//   " TOLERANCES ARE TOO SMALL"                         scalar tolerances
//   " TOLERANCES( i ) ARE TOO SMALL"                    one line per failing component i
//   " CURIOUS INPUT FOR WORK(2)=" value
//   " CURIOUS INPUT FOR WORK(3)=" value
//   " CURIOUS INPUT FOR WORK(4)=" value                 negative or >= 1
//   " CURIOUS INPUT FOR WORK(5,6)=" both values (after defaulting)
//   " CURIOUS INPUT WORK(8,9)=" both slots as set
//   " CURIOUS INPUT FOR BANDWIDTHS OF \"JAC\"=" ml mu    negative bandwidth of a band Jacobian
//   " CURIOUS INPUT FOR BANDWIDTHS OF \"MAS\"=" mml mmu  negative bandwidth of a band mass matrix
//   "BANDWITH OF \"MAS\" NOT SMALLER THAN BANDWITH OF \"JAC\""
//   " HESSENBERG OPTION ONLY FOR EXPLICIT EQUATIONS WITH FULL JACOBIAN"
//   " HESSENBERG OPTION NOT FOR SECOND ORDER SYSTEMS, IWORK(9)=" m2
//   " INSUFFICIENT STORAGE FOR WORK, MIN. LWORK=" minimum
//   " INSUFF. STORAGE FOR IWORK, MIN. LIWORK=" minimum  (no storage lines after a negative bandwidth)
// (\" stands for a double quote that is part of the line.) Doubles are printed with up to 15
// significant digits.
void RADAU(int* n, RhsFunction rhs, double* X, double* Y, double* xEnd, double* H, double* RTOL, double* ATOL,
           int* tolIsVector, JacobianFunction JAC, int* jacIsAnalytic, int* jacLowerBandwidth,
           int* jacUpperBandwidth, MassFunction MAS, int* hasMassMatrix, int* massLowerBandwidth,
           int* massUpperBandwidth, SolutionObserver observer, int* callObserver, double* WORK, int* LWORK,
           int* IWORK, int* LIWORK, double* realParams, int* intParams, int* returnCode);

// RADAU for a bordered band Jacobian: the same arguments after borderCount, whose trailing
// borderCount components are coupled to every other one (an algebraic constraint on all of the
// state, a parameter that every equation reads). Their rows and columns of the Jacobian are dense;
// the rest is a band of the given widths, and each stage matrix is factored by the band kernels
// and a dense Schur complement of the border, so the cost stays that of the band. Needs an analytic
// band Jacobian (jacIsAnalytic != 0, jacLowerBandwidth < n) without second-order structure, and a
// mass matrix, if any, banded with no entry in the border rows and columns but their diagonal.
// The Jacobian callback writes the band as for RADAU (its entries in border rows and columns are not
// read) and then, at jacobianOut + jacobianLd*n, the borderCount columns df(1..n)/dy(m + c) one after
// the other and the borderCount rows df(m + r)/dy(1..n), n values each (m = n - borderCount). LWORK grows by
// (s + 2)*borderCount*n for s = IWORK(12) stages at most (radau::minimumWorkSizes with its borderCount);
// *borderCount = 0 is RADAU itself. Refused besides RADAU's lines: " CURIOUS INPUT FOR THE BORDER COUNT="
// count (not 0 <= count < n) and " A BORDER NEEDS AN ANALYTIC BAND JACOBIAN WITHOUT SECOND ORDER STRUCTURE".
void RADAU_BORDERED(int* borderCount, int* n, RhsFunction rhs, double* X, double* Y, double* xEnd, double* H,
                    double* RTOL, double* ATOL, int* tolIsVector, JacobianFunction JAC, int* jacIsAnalytic,
                    int* jacLowerBandwidth, int* jacUpperBandwidth, MassFunction MAS, int* hasMassMatrix,
                    int* massLowerBandwidth, int* massUpperBandwidth, SolutionObserver observer,
                    int* callObserver, double* WORK, int* LWORK, int* IWORK, int* LIWORK, double* realParams,
                    int* intParams, int* returnCode);

// The continuous solution of component i (1 <= i <= n) at the point x, from the dense-output
// coefficients cont(1 .. contLength) that the observer received. Call it only from inside an observer
// call (after the start call, which describes no step yet): it evaluates the collocation polynomial of
// the step just accepted, meant for points between the observer's stepStart and x (at x it returns
// cont(i), the solution there); farther out it extrapolates. Reads cont(i + k*n), k = 0 .. s, only and
// changes nothing.
double interpolateDense(int* i, double* x, double* cont, int* contLength);
