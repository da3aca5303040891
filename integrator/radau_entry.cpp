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
#include <string>
#include <type_traits>

namespace taviro::radau::internal {
using taviro::linalg::VectorView;
using taviro::stage::StageSystemKind;

// ---------------------------------------------------------------------------------------------------
// Console lines

void printInputLine(const char* text) {
  // The text goes in as an argument, not as the format, so a percent sign in a message would print
  // literally.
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
  // Fifteen significant digits at most, without trailing zeros: the default rounding unit prints
  // as 1e-16 and 0.9 as 0.9.
  writeConsoleLine("%s %.15g", text, value);
}
void printInputLine(const char* text, double first, double second) {
  writeConsoleLine("%s %.15g %.15g", text, first, second);
}
void printInputLine(const char* text, std::int64_t value) {
  // The type behind std::int64_t differs between platforms, while %lld requires a long long, hence
  // the cast.
  writeConsoleLine("%s %lld", text, static_cast<long long>(value));
}
void printToleranceLine(int component) {
  writeConsoleLine("%s %d %s", messages::vectorToleranceHead, component, messages::vectorToleranceTail);
}

namespace {

// Prints the line of a refused input and marks the call invalid; checking goes on after it.
template <class... Values>
void refuse(bool& isValid, const char* text, Values... values) {
  // The number and types of the values select the printInputLine overload; with no values the text
  // is printed alone. The flag is only ever lowered here, so a later passing check cannot undo an
  // earlier refusal.
  printInputLine(text, values...);
  isValid = false;
}

// The tolerances must lie above ten times the rounding unit.
constexpr double toleranceFloorFactor = 10.0;

using IntSlots = VectorView<const int>;
using RealSlots = VectorView<const double>;

// The rule every row follows: a 0 takes the default (the stage-count rows round instead), and a value
// its check refuses prints the row's line with the value. Joint rows are finished by finishJoint.
template <class T>
void decodeRow(const OptionRow& row, T slotValue, T fallback, T& field, bool& isValid) {
  if constexpr (std::is_same_v<T, int>) {
    if (row.check == Check::roundUp || row.check == Check::roundDown) {
      field = slotValue == 0
                  ? fallback
                  : (row.check == Check::roundUp ? roundUpStages(slotValue) : roundDownStages(slotValue));
      return;
    }
  }
  field = slotValue == T{} ? fallback : slotValue;
  if (!passesCheck(row, static_cast<double>(field))) {
    refuse(isValid, row.message, field);
  }
}

// The rows whose default depends on others, whose check spans several rows, or from which the record
// derives a value, once the row itself is decoded. The workspace is cut for maxStages, and the step
// loop moves only inside [minStages, maxStages]: an empty range or a first stage count outside it is
// refused.
void finishRow(Option option, const IntSlots& iwork, const RealSlots& work, const OptionContext& context,
               DecodedOptions& decoded) {
  RadauOptions& options = decoded.options;
  const int n = context.n;
  switch (option) {
    case Option::initialStages: {
      const int initialSlot = iwork(slots::initialStages);
      options.initialStages = initialSlot == 0 ? options.minStages : initialSlot;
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
      break;
    }
    case Option::hessenbergRequest:
      decoded.hessenbergRequested = options.hessenbergRequest != 0;
      break;
    case Option::index3Count: {
      // Index counts of a differential-algebraic system; an ordinary one has n components of index 1.
      // A negative count is refused as well: the step loop scales SCAL over index ranges built from them.
      if (iwork(slots::index1Count) == 0) {
        options.index1Count = n;
      }
      const Size indexSum = Size{options.index1Count} + options.index2Count + options.index3Count;
      if (indexSum != n || options.index1Count < 0 || options.index2Count < 0 || options.index3Count < 0) {
        refuse(decoded.isValid, messages::indexCounts, options.index1Count, options.index2Count,
               options.index3Count);
      }
      break;
    }
    case Option::stepControlMode:
      options.predictiveController = options.stepControlMode <= 1;
      break;
    case Option::secondOrderStride: {
      // Second-order structure: without it the stride is n whatever slot 10 holds.
      const int m2 = options.secondOrderCount;
      const int strideSlot = iwork(slots::secondOrderStride);
      options.secondOrderStride = m2 == 0 ? n : (strideSlot == 0 ? m2 : strideSlot);
      if (m2 < 0 || options.secondOrderStride < 0 || Size{m2} + options.secondOrderStride > n) {
        refuse(decoded.isValid, messages::secondOrder, m2, options.secondOrderStride);
      }
      options.reducedSize = (m2 >= 0 && m2 <= n) ? n - m2 : n;
      break;
    }
    case Option::UROUND: {
      // The tolerances, against the rounding unit just decoded; written as "accepted if" so that a
      // NaN is refused too.
      const double toleranceFloor = toleranceFloorFactor * options.UROUND;
      const auto tooSmall = [toleranceFloor](double rtol, double atol) {
        return !(atol > 0.0 && rtol > toleranceFloor);
      };
      if (!context.tolIsVector) {
        if (tooSmall(*context.RTOL, *context.ATOL)) {
          refuse(decoded.isValid, messages::scalarTolerances);
        }
        break;
      }
      const VectorView<const double> RTOL(context.RTOL, context.n);
      const VectorView<const double> ATOL(context.ATOL, context.n);
      for (int i = 1; i <= context.n; ++i) {
        if (tooSmall(RTOL(i), ATOL(i))) {
          printToleranceLine(i);
          decoded.isValid = false;
        }
      }
      break;
    }
    case Option::keepStepHigh:
      if (!(options.keepStepLow <= 1.0 && options.keepStepHigh >= 1.0)) {
        refuse(decoded.isValid, messages::keepWindow, options.keepStepLow, options.keepStepHigh);
      }
      break;
    case Option::maxStepSize:
      if (work(slots::maxStepSize) == 0.0) {
        options.maxStepSize = context.xEnd - context.X;
      }
      break;
    case Option::maxStepRatio:
      // Kept as reciprocals (the step loop bounds old step / new step by them) and tested on them;
      // the line prints the slots as the caller set them.
      options.minStepRatioInverse = 1.0 / options.minStepRatio;
      options.maxStepRatioInverse = 1.0 / options.maxStepRatio;
      if (!(options.minStepRatioInverse >= 1.0 && options.maxStepRatioInverse <= 1.0)) {
        refuse(decoded.isValid, messages::stepRatios, work(slots::minStepRatio), work(slots::maxStepRatio));
      }
      break;
    default:
      break;
  }
}

}  // namespace

DecodedOptions decodeOptions(const OptionContext& context, const int* IWORK, const double* WORK) {
  const IntSlots iwork(IWORK, slots::lastOptionSlot);
  const RealSlots work(WORK, slots::lastOptionSlot);
  DecodedOptions decoded;
  // Every row in the table's order, which is the order of checking.
#define TAVIRO_RADAU_DECODE_ROW(name, array, slot, ...)                                                      \
  decodeRow(rowOf(Option::name), array##Slots(slot), defaults::name, decoded.options.name, decoded.isValid); \
  finishRow(Option::name, iwork, work, context, decoded);
  const IntSlots& IWORKSlots = iwork;
  const RealSlots& WORKSlots = work;
  TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_DECODE_ROW)
#undef TAVIRO_RADAU_DECODE_ROW
  return decoded;
}

// ---------------------------------------------------------------------------------------------------
// Structure and workspace

constexpr Size sizeLimit = std::numeric_limits<Size>::max();

// Adds two sizes, stopping at the largest value instead of overflowing. The comparison is
// rearranged so that it cannot overflow itself, which holds only for b >= 0. A saturated total
// exceeds any int array length, so cutWorkspace reports it as not fitting.
Size sizeSum(Size a, Size b) {
  return a > sizeLimit - b ? sizeLimit : a + b;
}
Size sizeProduct(Size a, Size b) {
  // The test on a guards the division. A factor of 0 yields 0 even beside a saturated one, as an
  // empty piece takes no room.
  return (a != 0 && b > sizeLimit / a) ? sizeLimit : a * b;
}

// Derives the kind of stage system and the leading dimensions from the bandwidths. It refuses
// nothing: negative bandwidths pass through, and the caller must reject or clamp them before using
// the dimensions. RADAU and minimumWorkSizes both go through it, which keeps their storage figures
// equal.
StructureChoice chooseStructure(const StructureRequest& request) {
  const int r = request.reducedSize;
  StructureChoice choice;
  choice.isBanded = request.jacLowerBandwidth < r;
  // For a full Jacobian both bandwidths become r, whatever the caller gave for the upper one.
  // prepareCall reports these values back and compares the mass bandwidths with them, so a full
  // mass matrix with mml = r passes beside a full Jacobian.
  choice.jacLowerBandwidth = choice.isBanded ? request.jacLowerBandwidth : r;
  choice.jacUpperBandwidth = choice.isBanded ? request.jacUpperBandwidth : r;
  const Size ml = choice.jacLowerBandwidth;
  const Size mu = choice.jacUpperBandwidth;
  // A band E1 needs ml rows of fill-in space above the band of the Jacobian.
  choice.ldJac = choice.isBanded ? ml + mu + 1 : r;
  // With ml = 2 and mu = 1 the Jacobian takes 4 rows and each factored stage matrix 6.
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
  // Only equality means full. A larger value is treated as a band here and then refused by
  // prepareCall, because the Jacobian's lower bandwidth is at most r.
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
  // A border adds its rows and columns to FJAC and the Schur complement behind each stage matrix.
  const Size border = shape.borderCount;
  const Size matrixSize = sizeSum(sizeProduct(shape.ldE, r), stage::borderedExtent(n, border));
  plan.FJAC = place(sizeSum(sizeProduct(shape.ldJac, n), sizeProduct(2 * border, n)));
  plan.FMAS = place(sizeProduct(shape.ldMas, r));
  plan.E1 = place(matrixSize);
  plan.EE2 = place(sizeProduct(2 * complexPairCount, matrixSize));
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
  const Size pairSize = matrixSize;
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

  const int border = call.borderCount;
  if (border != 0) {
    if (border < 0 || border >= n) {
      refuse(isValid, messages::borderCount, border);
    } else if (!structure.isBanded || *call.jacIsAnalytic == 0 || options.secondOrderCount > 0 ||
               (hasMass && structure.isFullMass)) {
      refuse(isValid, messages::borderStructure);
    }
  }

  WorkspaceCut cut;
  if (hasLayout) {
    const WorkspaceShape shape{n,
                               options.reducedSize,
                               options.maxStages,
                               structure.ldJac,
                               structure.ldE,
                               structure.ldMas,
                               border > 0 && border < n ? border : 0};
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
  layout.borderCount = border;

  prepared.options = options;
  prepared.work = cut.pieces;
  prepared.isValid = true;
  return prepared;
}

void writeStatistics(int* IWORK, int stageCount, const RadauStatistics& statistics) {
  const VectorView<int> iwork(IWORK, slots::lastStatisticSlot);
  // This overwrites an option slot: a further call with the same IWORK starts with the stage count
  // this one ended with, unless the caller resets the slot.
  iwork(slots::stagesInUse) = stageCount;
  iwork(slots::rhsCount) = statistics.rhsCount;
  iwork(slots::jacobianCount) = statistics.jacobianCount;
  iwork(slots::stepCount) = statistics.stepCount;
  iwork(slots::acceptedCount) = statistics.acceptedCount;
  iwork(slots::rejectedCount) = statistics.rejectedCount;
  iwork(slots::decompositionCount) = statistics.decompositionCount;
  iwork(slots::solveCount) = statistics.solveCount;
}

void integrate(const RadauCall& call, int& returnCode, const StepTracer* tracer) {
  const PreparedCall prepared = prepareCall(call);
  if (!prepared.isValid) {
    returnCode = codes::invalidInput;
    return;
  }
  int stageCount = prepared.options.initialStages;
  RadauStatistics statistics;
  radauCore(prepared.problem, prepared.options, prepared.layout, prepared.work, *call.X, call.Y, *call.H,
            stageCount, statistics, returnCode, tracer);
  writeStatistics(call.IWORK, stageCount, statistics);
}

}  // namespace taviro::radau::internal

namespace taviro::radau {

WorkSizes minimumWorkSizes(int n, int jacLowerBandwidth, int jacUpperBandwidth, int hasMassMatrix,
                           int massLowerBandwidth, int massUpperBandwidth, int maxStagesSlot,
                           int secondOrderCount, int borderCount) {
  using namespace internal;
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
  const int maxStages = maxStagesSlot == 0 ? defaults::maxStages : roundDownStages(maxStagesSlot);
  const WorkspaceShape shape{equationCount,
                             reducedSize,
                             maxStages,
                             structure.ldJac,
                             structure.ldE,
                             structure.ldMas,
                             std::clamp(borderCount, 0, std::max(0, equationCount - 1))};
  const WorkspacePlan plan = cutWorkspace(shape, nullptr, 0, nullptr, 0).plan;
  return WorkSizes{plan.minimumLWORK, plan.minimumLIWORK};
}

// ---------------------------------------------------------------------------------------------------
// The tuning options and the listing, from the table

void writeTuning(const Tuning& tuning, int* IWORK, double* WORK) {
#define TAVIRO_RADAU_WRITE_TUNING(name, array, slot, value, note, check, low, high, message, surface, ...) \
  TAVIRO_RADAU_IF_TUNING(surface, array[slots::slotOffset(slot)] = tuning.name;)
  TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_WRITE_TUNING)
#undef TAVIRO_RADAU_WRITE_TUNING
}

bool setTuning(Tuning& tuning, const std::string& name, double value) {
#define TAVIRO_RADAU_SET_TUNING(option, array, slot, value_, note, check, low, high, message, surface, ...) \
  TAVIRO_RADAU_IF_TUNING(                                                                                   \
      surface, if (name == #option) {                                                                       \
        tuning.option = static_cast<TAVIRO_RADAU_SLOT_TYPE(array)>(value);                                  \
        return true;                                                                                        \
      })
  TAVIRO_RADAU_OPTIONS(TAVIRO_RADAU_SET_TUNING)
#undef TAVIRO_RADAU_SET_TUNING
  return false;
}

std::string optionListing() {
  std::string listing;
  for (const OptionRow& row : optionRows) {
    char slot[16];
    std::snprintf(slot, sizeof slot, "%s(%d)", row.array == SlotArray::IWORK ? "IWORK" : "WORK", row.slot);
    char value[32];
    std::snprintf(value, sizeof value, "%.15g", row.defaultValue);
    char line[256];
    std::snprintf(line, sizeof line, "%-10s %-27s %-12s %s\n", slot, row.name,
                  row.defaultNote != nullptr ? row.defaultNote : value, row.meaning);
    listing += line;
  }
  return listing;
}

}  // namespace taviro::radau

void RADAU(int* n, RhsFunction rhs, double* X, double* Y, double* xEnd, double* H, double* RTOL, double* ATOL,
           int* tolIsVector, JacobianFunction JAC, int* jacIsAnalytic, int* jacLowerBandwidth,
           int* jacUpperBandwidth, MassFunction MAS, int* hasMassMatrix, int* massLowerBandwidth,
           int* massUpperBandwidth, SolutionObserver observer, int* callObserver, double* WORK, int* LWORK,
           int* IWORK, int* LIWORK, double* realParams, int* intParams, int* returnCode) {
  using namespace taviro::radau::internal;
  // clang-format off
  const RadauCall call{n, rhs, X, Y, xEnd, H, RTOL, ATOL, tolIsVector,
                       JAC, jacIsAnalytic, jacLowerBandwidth, jacUpperBandwidth,
                       MAS, hasMassMatrix, massLowerBandwidth, massUpperBandwidth,
                       observer, callObserver, WORK, LWORK, IWORK, LIWORK, realParams, intParams};
  // clang-format on
  integrate(call, *returnCode, nullptr);
}

void RADAU_BORDERED(int* borderCount, int* n, RhsFunction rhs, double* X, double* Y, double* xEnd, double* H,
                    double* RTOL, double* ATOL, int* tolIsVector, JacobianFunction JAC, int* jacIsAnalytic,
                    int* jacLowerBandwidth, int* jacUpperBandwidth, MassFunction MAS, int* hasMassMatrix,
                    int* massLowerBandwidth, int* massUpperBandwidth, SolutionObserver observer,
                    int* callObserver, double* WORK, int* LWORK, int* IWORK, int* LIWORK, double* realParams,
                    int* intParams, int* returnCode) {
  using namespace taviro::radau::internal;
  // clang-format off
  const RadauCall call{n, rhs, X, Y, xEnd, H, RTOL, ATOL, tolIsVector,
                       JAC, jacIsAnalytic, jacLowerBandwidth, jacUpperBandwidth,
                       MAS, hasMassMatrix, massLowerBandwidth, massUpperBandwidth,
                       observer, callObserver, WORK, LWORK, IWORK, LIWORK, realParams, intParams,
                       *borderCount};
  // clang-format on
  integrate(call, *returnCode, nullptr);
}
