// The integrator's entry. RADAU does no numerical work: it decodes the option slots, refuses what it
// cannot integrate with one console line per refused input, chooses the structure of the stage
// systems, cuts the two work arrays into the pieces of the step loop, runs the step loop once and
// writes the statistics back into IWORK.
#include <integrator/internal/console.h>
#include <integrator/internal/entry.h>
#include <integrator/radau.h>
#include <integrator/radau_slots.h>
#include <linalg/matrix_view.h>

#include <algorithm>
#include <cstdio>
#include <limits>

using taviro::linalg::VectorView;
using taviro::stage::StageSystemKind;

namespace radau_entry {

namespace slots = radau_slots;

// ---------------------------------------------------------------------------------------------------
// Console lines

void printInputLine(const char* text) {
  writeConsoleLine("%s", text);
}
void printInputLine(const char* text, int value) {
  writeConsoleLine("%s %d", text, value);
}
void printInputLine(const char* text, int first, int second) {
  writeConsoleLine("%s %d %d", text, first, second);
}
void printInputLine(const char* text, int first, int second, int third) {
  writeConsoleLine("%s %d %d %d", text, first, second, third);
}
void printInputLine(const char* text, double value) {
  writeConsoleLine("%s %.15g", text, value);
}
void printInputLine(const char* text, double first, double second) {
  writeConsoleLine("%s %.15g %.15g", text, first, second);
}
void printInputLine(const char* text, std::int64_t value) {
  writeConsoleLine("%s %lld", text, static_cast<long long>(value));
}
void printToleranceLine(int component) {
  writeConsoleLine("%s %d %s", messages::vectorToleranceHead, component, messages::vectorToleranceTail);
}

namespace {

// Prints the line of a refused input and marks the call invalid; checking goes on after it.
template <class... Values>
void refuse(bool& isValid, const char* text, Values... values) {
  printInputLine(text, values...);
  isValid = false;
}

// clang-format off
// Defaults of the option slots (a slot holding 0 takes its default).
constexpr int    defaultNMAX                = 100000;
constexpr int    defaultNewtonIterations    = 7;
constexpr int    defaultMinStages           = 3;
constexpr int    defaultMaxStages           = 7;
constexpr double defaultUROUND              = 1e-16;
constexpr double defaultSafetyFactor        = 0.9;
constexpr double defaultJacobianThreshold   = 0.001;
constexpr double defaultKeepStepLow         = 1.0;
constexpr double defaultKeepStepHigh        = 1.2;
constexpr double defaultMinStepRatioInverse = 5.0;    // 1/0.2
constexpr double defaultMaxStepRatioInverse = 0.125;  // 1/8
constexpr double defaultRaiseThreshold      = 0.002;
constexpr double defaultLowerThreshold      = 0.8;
constexpr double defaultRaiseMaxRatio       = 1.2;
constexpr double defaultRaiseMinRatio       = 0.8;

// Limits of the checks.
constexpr int    maxNewtonIterationsLimit = 50;
constexpr double uroundFloor              = 1e-19;  // the method coefficients carry 20 digits
constexpr double safetyFactorFloor        = 0.001;
constexpr double toleranceFloorFactor     = 10.0;   // RTOL must exceed 10*UROUND
// clang-format on

using IntSlots = VectorView<const int>;
using RealSlots = VectorView<const double>;

int intOrDefault(int slotValue, int fallback) {
  return slotValue == 0 ? fallback : slotValue;
}
double realOrDefault(double slotValue, double fallback) {
  return slotValue == 0.0 ? fallback : slotValue;
}

// IWORK(11), IWORK(12) rounded to existing methods, IWORK(13) defaulted or tested. The workspace is
// cut for maxStages, and the step loop moves only inside [minStages, maxStages]: an empty range or a
// first stage count outside it is refused.
void decodeStageCounts(const IntSlots& iwork, DecodedOptions& decoded) {
  RadauOptions& options = decoded.options;
  const int minSlot = iwork(slots::minStages);
  const int maxSlot = iwork(slots::maxStages);
  const int initialSlot = iwork(slots::initialStages);
  options.minStages = minSlot == 0 ? defaultMinStages : roundUpStages(minSlot);
  options.maxStages = maxSlot == 0 ? defaultMaxStages : roundDownStages(maxSlot);
  options.initialStages = intOrDefault(initialSlot, options.minStages);
  const bool initialExists = isStageCount(options.initialStages);
  if (!initialExists) {
    refuse(decoded.isValid, messages::initialStages, initialSlot);
  }
  if (options.minStages > options.maxStages) {
    refuse(decoded.isValid, messages::stageRange, options.minStages, options.maxStages);
  } else if (initialExists &&
             (options.initialStages < options.minStages || options.initialStages > options.maxStages)) {
    refuse(decoded.isValid, messages::initialOutside, options.minStages, options.maxStages,
           options.initialStages);
  }
}

// IWORK(1) .. IWORK(10).
void decodeIterationAndStructure(const IntSlots& iwork, int n, DecodedOptions& decoded) {
  RadauOptions& options = decoded.options;
  decoded.hessenbergRequested = iwork(slots::hessenbergRequest) != 0;

  const int nmaxSlot = iwork(slots::NMAX);
  options.NMAX = intOrDefault(nmaxSlot, defaultNMAX);
  if (options.NMAX <= 0) {
    refuse(decoded.isValid, messages::NMAX, nmaxSlot);
  }
  const int newtonSlot = iwork(slots::maxNewtonIterations);
  options.maxNewtonIterations = intOrDefault(newtonSlot, defaultNewtonIterations);
  if (options.maxNewtonIterations < 1 || options.maxNewtonIterations > maxNewtonIterationsLimit) {
    refuse(decoded.isValid, messages::newtonIterations, newtonSlot);
  }
  options.zeroStartValues = iwork(slots::zeroStartValues) != 0;

  // Index counts of a differential-algebraic system; an ordinary one has n components of index 1. A
  // negative count is refused as well: the step loop scales SCAL over index ranges built from them.
  options.index1Count = intOrDefault(iwork(slots::index1Count), n);
  options.index2Count = iwork(slots::index2Count);
  options.index3Count = iwork(slots::index3Count);
  const Size indexSum = Size{options.index1Count} + options.index2Count + options.index3Count;
  if (indexSum != n || options.index1Count < 0 || options.index2Count < 0 || options.index3Count < 0) {
    refuse(decoded.isValid, messages::indexCounts, options.index1Count, options.index2Count,
           options.index3Count);
  }

  options.predictiveController = iwork(slots::stepControlMode) <= 1;

  // Second-order structure: without it the stride is n whatever slot 10 holds.
  const int m2 = iwork(slots::secondOrderCount);
  options.secondOrderCount = m2;
  options.secondOrderStride = m2 == 0 ? n : intOrDefault(iwork(slots::secondOrderStride), m2);
  if (m2 < 0 || options.secondOrderStride < 0 || Size{m2} + options.secondOrderStride > n) {
    refuse(decoded.isValid, messages::secondOrder, m2, options.secondOrderStride);
  }
  options.reducedSize = (m2 >= 0 && m2 <= n) ? n - m2 : n;
}

// WORK(1), then the tolerances against the rounding unit just decoded.
void decodeRoundingAndTolerances(const RealSlots& work, const OptionContext& context,
                                 DecodedOptions& decoded) {
  RadauOptions& options = decoded.options;
  options.UROUND = realOrDefault(work(slots::UROUND), defaultUROUND);
  if (!(options.UROUND > uroundFloor && options.UROUND < 1.0)) {
    refuse(decoded.isValid, messages::UROUND, options.UROUND);
  }

  // Written as "accepted if" so that a NaN is refused too.
  const double toleranceFloor = toleranceFloorFactor * options.UROUND;
  const auto tooSmall = [toleranceFloor](double rtol, double atol) {
    return !(atol > 0.0 && rtol > toleranceFloor);
  };
  if (!context.tolIsVector) {
    if (tooSmall(*context.RTOL, *context.ATOL)) {
      refuse(decoded.isValid, messages::scalarTolerances);
    }
    return;
  }
  const VectorView<const double> RTOL(context.RTOL, context.n);
  const VectorView<const double> ATOL(context.ATOL, context.n);
  for (int i = 1; i <= context.n; ++i) {
    if (tooSmall(RTOL(i), ATOL(i))) {
      printToleranceLine(i);
      decoded.isValid = false;
    }
  }
}

// WORK(2) .. WORK(13); WORK(4) is 0 unless the robust rule for index-2/3 systems is asked for. The
// step ratio bounds are kept as reciprocals: the step loop bounds old step / new step by them.
void decodeStepControl(const RealSlots& work, const OptionContext& context, DecodedOptions& decoded) {
  RadauOptions& options = decoded.options;
  options.safetyFactor = realOrDefault(work(slots::safetyFactor), defaultSafetyFactor);
  if (!(options.safetyFactor > safetyFactorFloor && options.safetyFactor < 1.0)) {
    refuse(decoded.isValid, messages::safetyFactor, options.safetyFactor);
  }
  options.jacobianRecomputeThreshold =
      realOrDefault(work(slots::jacobianRecomputeThreshold), defaultJacobianThreshold);
  if (!(options.jacobianRecomputeThreshold < 1.0)) {
    refuse(decoded.isValid, messages::jacobianThreshold, options.jacobianRecomputeThreshold);
  }
  options.robustDaeRateFloor = work(slots::robustDaeRateFloor);
  if (!(options.robustDaeRateFloor >= 0.0 && options.robustDaeRateFloor < 1.0)) {
    refuse(decoded.isValid, messages::robustDaeRateFloor, options.robustDaeRateFloor);
  }
  options.keepStepLow = realOrDefault(work(slots::keepStepLow), defaultKeepStepLow);
  options.keepStepHigh = realOrDefault(work(slots::keepStepHigh), defaultKeepStepHigh);
  if (!(options.keepStepLow <= 1.0 && options.keepStepHigh >= 1.0)) {
    refuse(decoded.isValid, messages::keepWindow, options.keepStepLow, options.keepStepHigh);
  }
  options.maxStepSize = realOrDefault(work(slots::maxStepSize), context.xEnd - context.X);

  const double minRatioSlot = work(slots::minStepRatio);
  const double maxRatioSlot = work(slots::maxStepRatio);
  options.minStepRatioInverse = minRatioSlot == 0.0 ? defaultMinStepRatioInverse : 1.0 / minRatioSlot;
  options.maxStepRatioInverse = maxRatioSlot == 0.0 ? defaultMaxStepRatioInverse : 1.0 / maxRatioSlot;
  if (!(options.minStepRatioInverse >= 1.0 && options.maxStepRatioInverse <= 1.0)) {
    refuse(decoded.isValid, messages::stepRatios, minRatioSlot, maxRatioSlot);
  }

  options.raiseStagesThreshold = realOrDefault(work(slots::raiseStagesThreshold), defaultRaiseThreshold);
  options.lowerStagesThreshold = realOrDefault(work(slots::lowerStagesThreshold), defaultLowerThreshold);
  options.raiseStagesMaxRatio = realOrDefault(work(slots::raiseStagesMaxRatio), defaultRaiseMaxRatio);
  options.raiseStagesMinRatio = realOrDefault(work(slots::raiseStagesMinRatio), defaultRaiseMinRatio);
}

}  // namespace

DecodedOptions decodeOptions(const OptionContext& context, const int* IWORK, const double* WORK) {
  const IntSlots iwork(IWORK, slots::lastOptionSlot);
  const RealSlots work(WORK, slots::lastOptionSlot);
  DecodedOptions decoded;
  decodeStageCounts(iwork, decoded);
  decodeIterationAndStructure(iwork, context.n, decoded);
  decodeRoundingAndTolerances(work, context, decoded);
  decodeStepControl(work, context, decoded);
  return decoded;
}

// ---------------------------------------------------------------------------------------------------
// Structure and workspace

constexpr Size sizeLimit = std::numeric_limits<Size>::max();

Size sizeSum(Size a, Size b) {
  return a > sizeLimit - b ? sizeLimit : a + b;
}
Size sizeProduct(Size a, Size b) {
  return (a != 0 && b > sizeLimit / a) ? sizeLimit : a * b;
}

StructureChoice chooseStructure(const StructureRequest& request) {
  const int r = request.reducedSize;
  StructureChoice choice;
  choice.isBanded = request.jacLowerBandwidth < r;
  choice.jacLowerBandwidth = choice.isBanded ? request.jacLowerBandwidth : r;
  choice.jacUpperBandwidth = choice.isBanded ? request.jacUpperBandwidth : r;
  const Size ml = choice.jacLowerBandwidth;
  const Size mu = choice.jacUpperBandwidth;
  // A band E1 needs ml rows of fill-in space above the band of the Jacobian.
  choice.ldJac = choice.isBanded ? ml + mu + 1 : r;
  choice.ldE = choice.isBanded ? 2 * ml + mu + 1 : r;

  if (!request.hasMassMatrix) {
    if (choice.isBanded) {
      choice.stageKind = StageSystemKind::bandJacobian;
    } else {
      // A Hessenberg form pays off only from order 3 on; below it the request is ignored.
      const bool useHessenberg = request.hessenbergRequested && request.n >= 3;
      choice.stageKind = useHessenberg ? StageSystemKind::hessenberg : StageSystemKind::fullJacobian;
    }
    choice.ldMas = 0;
    return choice;
  }
  choice.isFullMass = request.massLowerBandwidth == r;
  choice.ldMas =
      choice.isFullMass ? Size{r} : Size{request.massLowerBandwidth} + request.massUpperBandwidth + 1;
  if (choice.isBanded) {
    // (a full mass matrix with a band Jacobian is refused by the bandwidth test of the entry)
    choice.stageKind = StageSystemKind::bandJacobianBandMass;
  } else {
    choice.stageKind =
        choice.isFullMass ? StageSystemKind::fullJacobianFullMass : StageSystemKind::fullJacobianBandMass;
  }
  return choice;
}

WorkspaceCut cutWorkspace(const WorkspaceShape& shape, double* WORK, int LWORK, int* IWORK, int LIWORK) {
  assert(shape.n >= 0 && shape.reducedSize >= 0 && isStageCount(shape.maxStages));
  assert(shape.ldJac >= 0 && shape.ldE >= 0 && shape.ldMas >= 0);
  const Size n = shape.n;
  const Size r = shape.reducedSize;
  const Size s = shape.maxStages;
  const Size complexPairCount = (s - 1) / 2;

  WorkspaceCut cut;
  WorkspacePlan& plan = cut.plan;
  // Slots 1..20 hold the options and statistics; each piece starts right after the previous one.
  Size usedSlots = slots::firstWorkspaceSlot - 1;
  const auto place = [&usedSlots](Size length) {
    const PieceExtent piece{sizeSum(usedSlots, 1), length};
    usedSlots = sizeSum(usedSlots, length);
    return piece;
  };
  plan.ZZ = place(sizeProduct(s, n));
  plan.Y0 = place(n);
  plan.SCAL = place(n);
  plan.FF = place(sizeProduct(std::max<Size>(s, 2), n));  // the error estimate needs two blocks
  plan.CONT = place(sizeProduct(s + 1, n));
  plan.FJAC = place(sizeProduct(shape.ldJac, n));
  plan.FMAS = place(sizeProduct(shape.ldMas, r));
  plan.E1 = place(sizeProduct(shape.ldE, r));
  plan.EE2 = place(sizeProduct(2 * complexPairCount, sizeProduct(shape.ldE, r)));
  plan.minimumLWORK = usedSlots;

  usedSlots = slots::firstWorkspaceSlot - 1;
  plan.realPivots = place(r);
  plan.IP2 = place(sizeProduct(complexPairCount, r));
  plan.IPHES = place(r);
  plan.minimumLIWORK = usedSlots;

  cut.workFits = LWORK >= plan.minimumLWORK;
  cut.iworkFits = LIWORK >= plan.minimumLIWORK;
  if (!cut.workFits || !cut.iworkFits) {
    return cut;
  }
  const auto realPiece = [WORK](PieceExtent piece) { return WORK + (piece.firstSlot - 1); };
  const auto intPiece = [IWORK](PieceExtent piece) { return IWORK + (piece.firstSlot - 1); };
  RadauWorkspace& pieces = cut.pieces;
  pieces.ZZ = realPiece(plan.ZZ);
  pieces.Y0 = realPiece(plan.Y0);
  pieces.SCAL = realPiece(plan.SCAL);
  pieces.FF = realPiece(plan.FF);
  pieces.CONT = realPiece(plan.CONT);
  pieces.FJAC = realPiece(plan.FJAC);
  pieces.FMAS = realPiece(plan.FMAS);
  pieces.E1 = realPiece(plan.E1);
  const Size pairSize = sizeProduct(shape.ldE, r);
  for (Size pair = 1; pair <= complexPairCount; ++pair) {
    ComplexStagePieces& complexStage = pieces.complexStage[pair - 1];
    complexStage.E2R = realPiece(plan.EE2) + (2 * pair - 2) * pairSize;
    complexStage.E2I = complexStage.E2R + pairSize;
    complexStage.pivots = intPiece(plan.IP2) + (pair - 1) * r;
  }
  pieces.realPivots = intPiece(plan.realPivots);
  pieces.IPHES = intPiece(plan.IPHES);
  return cut;
}

// ---------------------------------------------------------------------------------------------------
// The whole preparation

PreparedCall prepareCall(const RadauCall& call) {
  PreparedCall prepared;
  const int n = *call.n;
  if (n < 1) {
    // Without equations no other input can be judged; nothing of the caller's is touched.
    printInputLine(messages::problemSize, n);
    return prepared;
  }
  const bool tolIsVector = *call.tolIsVector != 0;
  const OptionContext context{n, *call.X, *call.xEnd, call.RTOL, call.ATOL, tolIsVector};
  const DecodedOptions decoded = decodeOptions(context, call.IWORK, call.WORK);
  const RadauOptions& options = decoded.options;
  bool isValid = decoded.isValid;

  // Structure of the stage systems. A full Jacobian is reported back as reducedSize in both
  // bandwidths, whatever else was refused.
  const bool hasMass = *call.hasMassMatrix != 0;
  const int massLower = *call.massLowerBandwidth;
  const int massUpper = *call.massUpperBandwidth;
  StructureRequest request;
  request.n = n;
  request.reducedSize = options.reducedSize;
  request.hessenbergRequested = decoded.hessenbergRequested;
  request.hasMassMatrix = hasMass;
  request.jacLowerBandwidth = *call.jacLowerBandwidth;
  request.jacUpperBandwidth = *call.jacUpperBandwidth;
  request.massLowerBandwidth = massLower;
  request.massUpperBandwidth = massUpper;
  const StructureChoice structure = chooseStructure(request);
  if (!structure.isBanded) {
    *call.jacLowerBandwidth = structure.jacLowerBandwidth;
    *call.jacUpperBandwidth = structure.jacUpperBandwidth;
  }
  // Negative bandwidths describe no storage at all; without a layout the storage test is skipped.
  bool hasLayout = true;
  if (structure.isBanded && (structure.jacLowerBandwidth < 0 || structure.jacUpperBandwidth < 0)) {
    refuse(isValid, messages::jacBandwidths, structure.jacLowerBandwidth, structure.jacUpperBandwidth);
    hasLayout = false;
  }
  if (hasMass && !structure.isFullMass && (massLower < 0 || massUpper < 0)) {
    refuse(isValid, messages::masBandwidths, massLower, massUpper);
    hasLayout = false;
  }
  if (hasMass && (massLower > structure.jacLowerBandwidth || massUpper > structure.jacUpperBandwidth)) {
    refuse(isValid, messages::massBandwidth);
  }
  if (decoded.hessenbergRequested && (structure.isBanded || hasMass)) {
    refuse(isValid, messages::hessenberg);
  }
  // The stage routines have no Hessenberg form of the reduced second-order system.
  if (structure.stageKind == StageSystemKind::hessenberg && options.secondOrderCount > 0) {
    refuse(isValid, messages::hessenbergSecondOrder, options.secondOrderCount);
  }

  WorkspaceCut cut;
  if (hasLayout) {
    const WorkspaceShape shape{
        n, options.reducedSize, options.maxStages, structure.ldJac, structure.ldE, structure.ldMas};
    cut = cutWorkspace(shape, call.WORK, *call.LWORK, call.IWORK, *call.LIWORK);
    if (!cut.workFits) {
      refuse(isValid, messages::insufficientWork, cut.plan.minimumLWORK);
    }
    if (!cut.iworkFits) {
      refuse(isValid, messages::insufficientIwork, cut.plan.minimumLIWORK);
    }
    prepared.plan = cut.plan;
  }
  if (!isValid) {
    return prepared;
  }

  RadauProblem& problem = prepared.problem;
  problem.n = n;
  problem.rhs = call.rhs;
  problem.xEnd = *call.xEnd;
  problem.RTOL = call.RTOL;
  problem.ATOL = call.ATOL;
  problem.tolIsVector = tolIsVector;
  problem.JAC = call.JAC;
  problem.jacIsAnalytic = *call.jacIsAnalytic != 0;
  problem.jacLowerBandwidth = structure.jacLowerBandwidth;
  problem.jacUpperBandwidth = structure.jacUpperBandwidth;
  problem.MAS = call.MAS;
  problem.hasMassMatrix = hasMass;
  problem.massLowerBandwidth = massLower;
  problem.massUpperBandwidth = massUpper;
  problem.observer = call.observer;
  problem.callObserver = *call.callObserver != 0;
  problem.realParams = call.realParams;
  problem.intParams = call.intParams;

  // Every size fits the storage the caller gave, so each leading dimension fits an int.
  RadauLayout& layout = prepared.layout;
  layout.stageKind = structure.stageKind;
  layout.isBanded = structure.isBanded;
  layout.hasMass = hasMass;
  layout.ldJac = static_cast<int>(structure.ldJac);
  layout.ldE = static_cast<int>(structure.ldE);
  layout.ldMas = std::max(1, static_cast<int>(structure.ldMas));

  prepared.options = options;
  prepared.work = cut.pieces;
  prepared.isValid = true;
  return prepared;
}

void writeStatistics(int* IWORK, int stageCount, const RadauStatistics& statistics) {
  const VectorView<int> iwork(IWORK, slots::lastStatisticSlot);
  iwork(slots::stagesInUse) = stageCount;
  iwork(slots::rhsCount) = statistics.rhsCount;
  iwork(slots::jacobianCount) = statistics.jacobianCount;
  iwork(slots::stepCount) = statistics.stepCount;
  iwork(slots::acceptedCount) = statistics.acceptedCount;
  iwork(slots::rejectedCount) = statistics.rejectedCount;
  iwork(slots::decompositionCount) = statistics.decompositionCount;
  iwork(slots::solveCount) = statistics.solveCount;
}

void integrate(const RadauCall& call, int& returnCode, const radau_core::StepTracer* tracer) {
  const PreparedCall prepared = prepareCall(call);
  if (!prepared.isValid) {
    returnCode = radau_codes::invalidInput;
    return;
  }
  int stageCount = prepared.options.initialStages;
  RadauStatistics statistics;
  radauCore(prepared.problem, prepared.options, prepared.layout, prepared.work, *call.X, call.Y, *call.H,
            stageCount, statistics, returnCode, tracer);
  writeStatistics(call.IWORK, stageCount, statistics);
}

}  // namespace radau_entry

RadauWorkSizes minimumWorkSizes(int n, int jacLowerBandwidth, int jacUpperBandwidth, int hasMassMatrix,
                                int massLowerBandwidth, int massUpperBandwidth, int maxStagesSlot,
                                int secondOrderCount) {
  using namespace radau_entry;
  const int equationCount = std::max(0, n);
  const int reducedSize =
      static_cast<int>(std::clamp<Size>(Size{equationCount} - secondOrderCount, 0, equationCount));
  StructureRequest request;
  request.n = equationCount;
  request.reducedSize = reducedSize;
  request.hasMassMatrix = hasMassMatrix != 0;
  request.jacLowerBandwidth = std::max(0, jacLowerBandwidth);
  request.jacUpperBandwidth = std::max(0, jacUpperBandwidth);
  request.massLowerBandwidth = std::max(0, massLowerBandwidth);
  request.massUpperBandwidth = std::max(0, massUpperBandwidth);
  const StructureChoice structure = chooseStructure(request);
  const int maxStages = maxStagesSlot == 0 ? 7 : roundDownStages(maxStagesSlot);
  const WorkspaceShape shape{equationCount,   reducedSize,   maxStages,
                             structure.ldJac, structure.ldE, structure.ldMas};
  const WorkspacePlan plan = cutWorkspace(shape, nullptr, 0, nullptr, 0).plan;
  return RadauWorkSizes{plan.minimumLWORK, plan.minimumLIWORK};
}

void RADAU(int* n, RhsFunction rhs, double* X, double* Y, double* xEnd, double* H, double* RTOL, double* ATOL,
           int* tolIsVector, JacobianFunction JAC, int* jacIsAnalytic, int* jacLowerBandwidth,
           int* jacUpperBandwidth, MassFunction MAS, int* hasMassMatrix, int* massLowerBandwidth,
           int* massUpperBandwidth, SolutionObserver observer, int* callObserver, double* WORK, int* LWORK,
           int* IWORK, int* LIWORK, double* realParams, int* intParams, int* returnCode) {
  using namespace radau_entry;
  // clang-format off
  const RadauCall call{n, rhs, X, Y, xEnd, H, RTOL, ATOL, tolIsVector,
                       JAC, jacIsAnalytic, jacLowerBandwidth, jacUpperBandwidth,
                       MAS, hasMassMatrix, massLowerBandwidth, massUpperBandwidth,
                       observer, callObserver, WORK, LWORK, IWORK, LIWORK, realParams, intParams};
  // clang-format on
  integrate(call, *returnCode, nullptr);
}
