// The integrator's entry: option decoding and defaults, the refusal lines and their order, the
// structure of the stage systems, and the cut of the work arrays. Calls go through RADAU itself on
// y' = -y with a few components; the step loop behind it is not looked at.
#include <integrator/internal/entry.h>
#include <integrator/radau.h>
#include <integrator/radau_slots.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

using taviro::stage::StageSystemKind;

namespace {

using namespace taviro::radau::internal;

namespace messages = taviro::radau::messages;
namespace slots = taviro::radau::slots;
using taviro::radau::internal::PieceExtent;
using taviro::radau::internal::Size;

// Computes f = -y for the *n components it is given. The position and the parameter pointers stay
// unnamed and untouched, so run() can pass null parameters.
void linearDecay(int* n, double*, double* y, double* f, double*, int*) {
  for (int offset = 0; offset < *n; ++offset) {
    f[offset] = -y[offset];
  }
}

// One call of RADAU with every option at its default, a full Jacobian by differences, no mass matrix,
// no observer and storage to spare.
struct EntryCall {
  // The arrays Y, RTOL and ATOL hold four entries, so a test may raise n to 4 but not beyond. At
  // the default of 3 the fourth entry lies outside the problem, which the vector tolerance test
  // uses.
  int n = 3;
  double X = 0.0;
  std::array<double, 4> Y{1.0, 0.5, 0.25, 0.125};
  double xEnd = 1.0;
  double H = 0.01;
  std::array<double, 4> RTOL{1e-6, 1e-6, 1e-6, 1e-6};
  std::array<double, 4> ATOL{1e-8, 1e-8, 1e-8, 1e-8};
  int tolIsVector = 0;
  int jacIsAnalytic = 0;
  // A lower bandwidth of at least the number of equations means full. A test that changes n has to
  // look at this field too: with n = 4 the value 3 would describe a band.
  int jacLowerBandwidth = 3;  // = n: full
  int jacUpperBandwidth = 0;
  int hasMassMatrix = 0;
  int massLowerBandwidth = 0;
  int massUpperBandwidth = 0;
  int callObserver = 0;
  // The length RADAU is told, separate from the vector's real size. Lowering it tests the storage
  // check while the memory behind WORK stays at 400 entries; raising it above 400 would describe
  // memory that is not there.
  int LWORK = 400;
  int LIWORK = 100;
  // Zero in an option slot asks for the default, so a test sets just the slots it is about.
  std::vector<double> WORK = std::vector<double>(400, 0.0);
  std::vector<int> IWORK = std::vector<int>(100, 0);
  int returnCode = 0;

  // Takes the slot number as the messages print it, counted from 1, and returns a reference that
  // can be read or set. The at() call throws on a slot outside the array instead of writing past
  // it.
  int& iwork(int slot) { return IWORK.at(static_cast<std::size_t>(slots::slotOffset(slot))); }
  double& work(int slot) { return WORK.at(static_cast<std::size_t>(slots::slotOffset(slot))); }

  // Runs RADAU and returns what it printed.
  std::string run() {
    // GoogleTest allows one stdout capture at a time, so each capture has to be closed by
    // GetCapturedStdout before the next run() or prepare() begins.
    testing::internal::CaptureStdout();
    // The Jacobian, mass and observer functions are null, which fits the default flags. A test
    // that sets hasMassMatrix may use run() when the call is refused; an accepted one has to go
    // through prepare(), as there is no mass function to call. The arguments are pointers to the
    // members, so whatever RADAU writes back can be read from this object afterwards.
    RADAU(&n, linearDecay, &X, Y.data(), &xEnd, &H, RTOL.data(), ATOL.data(), &tolIsVector, nullptr,
          &jacIsAnalytic, &jacLowerBandwidth, &jacUpperBandwidth, nullptr, &hasMassMatrix,
          &massLowerBandwidth, &massUpperBandwidth, nullptr, &callObserver, WORK.data(), &LWORK, IWORK.data(),
          &LIWORK, nullptr, nullptr, &returnCode);
    return testing::internal::GetCapturedStdout();
  }

  // Only the preparation, without the step loop; what it printed goes to `output`.
  taviro::radau::internal::PreparedCall prepare(std::string& output) {
    // The record is filled with the addresses of this object's members, the same ones run()
    // passes, so both paths see the same inputs and the EntryCall has to outlive the preparation.
    taviro::radau::internal::RadauCall call;
    call.n = &n;
    call.rhs = linearDecay;
    call.X = &X;
    call.Y = Y.data();
    call.xEnd = &xEnd;
    call.H = &H;
    call.RTOL = RTOL.data();
    call.ATOL = ATOL.data();
    call.tolIsVector = &tolIsVector;
    call.jacIsAnalytic = &jacIsAnalytic;
    call.jacLowerBandwidth = &jacLowerBandwidth;
    call.jacUpperBandwidth = &jacUpperBandwidth;
    call.hasMassMatrix = &hasMassMatrix;
    call.massLowerBandwidth = &massLowerBandwidth;
    call.massUpperBandwidth = &massUpperBandwidth;
    call.callObserver = &callObserver;
    call.WORK = WORK.data();
    call.LWORK = &LWORK;
    call.IWORK = IWORK.data();
    call.LIWORK = &LIWORK;
    // The capture encloses prepareCall alone. `output` is assigned on refused and accepted calls
    // alike, so an accepted call can be checked for an empty string.
    testing::internal::CaptureStdout();
    taviro::radau::internal::PreparedCall prepared = taviro::radau::internal::prepareCall(call);
    output = testing::internal::GetCapturedStdout();
    return prepared;
  }
};

// One console line: the text and, behind a blank, the values as printed.
std::string line(const char* text, const std::string& values = "") {
  // With no values the separating blank is left out too. For example, the NMAX text with "-5"
  // becomes " WRONG INPUT IWORK(2)= -5" and a line break.
  return std::string(text) + (values.empty() ? "" : " " + values) + "\n";
}
// Component numbers count from 1 and stand between blanks, so toleranceLine(1) gives " TOLERANCES(
// 1 ) ARE TOO SMALL" and a line break.
std::string toleranceLine(int component) {
  return std::string(messages::vectorToleranceHead) + " " + std::to_string(component) + " " +
         messages::vectorToleranceTail + "\n";
}

// ---------------------------------------------------------------------------------------------------
// Refusal lines

// The established console words, byte for byte (the misspellings belong to them).
TEST(EntryMessages, TextsAreTheEstablishedWords) {
  struct Case {
    const char* text;
    const char* literal;
  };
  // The tests below build their expected lines from the same constants that the entry prints, so a
  // changed word would alter both sides together. Comparing the constants with literals here is
  // what detects such a change.
  const Case cases[] = {
      {messages::NMAX, " WRONG INPUT IWORK(2)="},
      {messages::maxNewtonIterations, " CURIOUS INPUT IWORK(3)="},
      {messages::indexCounts, " CURIOUS INPUT FOR IWORK(5,6,7)="},
      {messages::secondOrder, " CURIOUS INPUT FOR IWORK(9,10)="},
      {messages::initialStages, " WRONG INPUT IWORK(13)="},
      {messages::UROUND, " COEFFICIENTS HAVE 20 DIGITS, UROUND="},
      {messages::scalarTolerances, " TOLERANCES ARE TOO SMALL"},
      {messages::vectorToleranceHead, " TOLERANCES("},
      {messages::vectorToleranceTail, ") ARE TOO SMALL"},
      {messages::safetyFactor, " CURIOUS INPUT FOR WORK(2)="},
      {messages::jacobianRecomputeThreshold, " CURIOUS INPUT FOR WORK(3)="},
      {messages::robustDaeRateFloor, " CURIOUS INPUT FOR WORK(4)="},
      {messages::keepWindow, " CURIOUS INPUT FOR WORK(5,6)="},
      {messages::stepRatios, " CURIOUS INPUT WORK(8,9)="},
      {messages::massBandwidth, "BANDWITH OF \"MAS\" NOT SMALLER THAN BANDWITH OF \"JAC\""},
      {messages::hessenberg, " HESSENBERG OPTION ONLY FOR EXPLICIT EQUATIONS WITH FULL JACOBIAN"},
      {messages::insufficientWork, " INSUFFICIENT STORAGE FOR WORK, MIN. LWORK="},
      {messages::insufficientIwork, " INSUFF. STORAGE FOR IWORK, MIN. LIWORK="},
  };
  for (const Case& c : cases) {
    // The comparison is by characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(c.text, c.literal);
  }
}

// Each refused input on its own: exactly its line(s), return code -1.
TEST(EntryMessages, EachRefusedInputPrintsItsLine) {
  // `setUp` is a plain function pointer, so the lambdas in the table cannot capture anything and
  // each carries its own values. `expected` holds the complete output, which makes an additional
  // line fail the case as well.
  struct Case {
    const char* name;
    void (*setUp)(EntryCall&);
    std::string expected;
  };
  // Where a line shows several slots, the untouched ones appear with their defaults: WORK(5)=1.1
  // prints "1.1 1.2" and IWORK(6)=1 prints "3 1 0". WORK(8,9) differ and are printed as they were
  // set, so an untouched slot shows 0.
  const Case cases[] = {
      // stage counts
      {"IWORK(13)=4", [](EntryCall& c) { c.iwork(slots::initialStages) = 4; },
       line(messages::initialStages, "4")},
      {"IWORK(13)=-1", [](EntryCall& c) { c.iwork(slots::initialStages) = -1; },
       line(messages::initialStages, "-1")},
      {"IWORK(11)>IWORK(12) after rounding",
       [](EntryCall& c) {
         // The lower limit rounds up and the upper one down to an existing stage count, so 6 and 6
         // become 7 and 5. That range is empty, and the line shows the rounded values instead of
         // the two sixes.
         c.iwork(slots::minStages) = 6;
         c.iwork(slots::maxStages) = 6;
       },
       line(messages::stageRange, "7 5")},
      {"IWORK(13) above IWORK(12)",
       [](EntryCall& c) {
         // Seven stages exist, so IWORK(13) passes its own check and is refused for lying outside
         // 3 to 5. The line lists the lower limit, the upper limit and the requested start.
         c.iwork(slots::maxStages) = 5;
         c.iwork(slots::initialStages) = 7;
       },
       line(messages::initialOutside, "3 5 7")},
      {"IWORK(13) below IWORK(11)", [](EntryCall& c) { c.iwork(slots::initialStages) = 1; },
       line(messages::initialOutside, "3 7 1")},
      // iteration limits
      {"IWORK(2)=-5", [](EntryCall& c) { c.iwork(slots::NMAX) = -5; }, line(messages::NMAX, "-5")},
      {"IWORK(3)=51", [](EntryCall& c) { c.iwork(slots::maxNewtonIterations) = 51; },
       line(messages::maxNewtonIterations, "51")},
      {"IWORK(3)=-1", [](EntryCall& c) { c.iwork(slots::maxNewtonIterations) = -1; },
       line(messages::maxNewtonIterations, "-1")},
      // index counts (slot 5 defaults to n before the sum is taken)
      {"IWORK(5)=2", [](EntryCall& c) { c.iwork(slots::index1Count) = 2; },
       line(messages::indexCounts, "2 0 0")},
      {"IWORK(6)=1", [](EntryCall& c) { c.iwork(slots::index2Count) = 1; },
       line(messages::indexCounts, "3 1 0")},
      {"negative count with the right sum",
       [](EntryCall& c) {
         // The counts add up to 2 + 2 - 1 = 3 = n, so a check of the sum alone would accept them.
         // The case shows that the sign of a count is checked as well.
         c.iwork(slots::index1Count) = 2;
         c.iwork(slots::index2Count) = 2;
         c.iwork(slots::index3Count) = -1;
       },
       line(messages::indexCounts, "2 2 -1")},
      // second-order structure, printed after defaulting
      {"IWORK(9)=-1", [](EntryCall& c) { c.iwork(slots::secondOrderCount) = -1; },
       line(messages::secondOrder, "-1 -1")},
      {"IWORK(9)=2, stride defaults to 2", [](EntryCall& c) { c.iwork(slots::secondOrderCount) = 2; },
       line(messages::secondOrder, "2 2")},
      {"IWORK(9,10)=1,3",
       [](EntryCall& c) {
         // Count and stride add up to 1 + 3 = 4, more than the 3 equations. The case before it
         // also reaches 4, as 2 plus a default stride of 2, a pair that fits once n is 4, as in
         // the structure test below.
         c.iwork(slots::secondOrderCount) = 1;
         c.iwork(slots::secondOrderStride) = 3;
       },
       line(messages::secondOrder, "1 3")},
      // rounding unit and tolerances
      {"WORK(1)=1e-20", [](EntryCall& c) { c.work(slots::UROUND) = 1e-20; }, line(messages::UROUND, "1e-20")},
      {"WORK(1)=1 also refuses the tolerances", [](EntryCall& c) { c.work(slots::UROUND) = 1.0; },
       line(messages::UROUND, "1") + line(messages::scalarTolerances)},
      {"RTOL=10*UROUND", [](EntryCall& c) { c.RTOL[0] = 10.0 * 1e-16; }, line(messages::scalarTolerances)},
      {"RTOL=10*WORK(1)",
       [](EntryCall& c) {
         // The tolerance floor follows WORK(1): with 1e-10 it is 1e-9, and a tolerance equal to
         // the floor is refused. The default RTOL of 1e-6 would have passed. The value is written
         // as a product so that it rounds like ten times the unit; a decimal literal could differ
         // in the last bit.
         c.work(slots::UROUND) = 1e-10;
         c.RTOL[0] = 10.0 * 1e-10;
       },
       line(messages::scalarTolerances)},
      {"ATOL=0", [](EntryCall& c) { c.ATOL[0] = 0.0; }, line(messages::scalarTolerances)},
      // step control
      {"WORK(2)=0.001", [](EntryCall& c) { c.work(slots::safetyFactor) = 0.001; },
       line(messages::safetyFactor, "0.001")},
      {"WORK(2)=1", [](EntryCall& c) { c.work(slots::safetyFactor) = 1.0; },
       line(messages::safetyFactor, "1")},
      {"WORK(3)=1", [](EntryCall& c) { c.work(slots::jacobianRecomputeThreshold) = 1.0; },
       line(messages::jacobianRecomputeThreshold, "1")},
      {"WORK(4)=1", [](EntryCall& c) { c.work(slots::robustDaeRateFloor) = 1.0; },
       line(messages::robustDaeRateFloor, "1")},
      {"WORK(4)=-0.1", [](EntryCall& c) { c.work(slots::robustDaeRateFloor) = -0.1; },
       line(messages::robustDaeRateFloor, "-0.1")},
      {"WORK(5)=1.1 prints both", [](EntryCall& c) { c.work(slots::keepStepLow) = 1.1; },
       line(messages::keepWindow, "1.1 1.2")},
      {"WORK(6)=0.9 prints both", [](EntryCall& c) { c.work(slots::keepStepHigh) = 0.9; },
       line(messages::keepWindow, "1 0.9")},
      {"WORK(8)=2 prints the slots as set", [](EntryCall& c) { c.work(slots::minStepRatio) = 2.0; },
       line(messages::stepRatios, "2 0")},
      {"WORK(9)=0.5 prints the slots as set", [](EntryCall& c) { c.work(slots::maxStepRatio) = 0.5; },
       line(messages::stepRatios, "0 0.5")},
      // structure
      {"mass wider than the band Jacobian",
       [](EntryCall& c) {
         // With n = 3 a lower bandwidth of 1 makes the Jacobian banded. The upper mass bandwidth 0
         // would fit inside it; the lower one, 2 against 1, is what causes the refusal.
         c.jacLowerBandwidth = 1;
         c.jacUpperBandwidth = 1;
         c.hasMassMatrix = 1;
         c.massLowerBandwidth = 2;
         c.massUpperBandwidth = 0;
       },
       line(messages::massBandwidth)},
      {"full mass with a band Jacobian",
       [](EntryCall& c) {
         // A lower mass bandwidth equal to n = 3 means a full mass matrix, which cannot fit into a
         // band of 1 and 1.
         c.jacLowerBandwidth = 1;
         c.jacUpperBandwidth = 1;
         c.hasMassMatrix = 1;
         c.massLowerBandwidth = 3;
       },
       line(messages::massBandwidth)},
      {"Hessenberg with a band Jacobian",
       [](EntryCall& c) {
         c.iwork(slots::hessenbergRequest) = 1;
         c.jacLowerBandwidth = 1;
         c.jacUpperBandwidth = 1;
       },
       line(messages::hessenberg)},
      {"Hessenberg with a mass matrix",
       [](EntryCall& c) {
         // Jacobian and mass matrix are both full, so the bandwidth rule is met and the Hessenberg
         // line stands alone. The option requires explicit equations, which a mass matrix rules
         // out.
         c.iwork(slots::hessenbergRequest) = 1;
         c.hasMassMatrix = 1;
         c.massLowerBandwidth = 3;
         c.massUpperBandwidth = 3;
       },
       line(messages::hessenberg)},
      {"Hessenberg with second-order structure",
       [](EntryCall& c) {
         // The structure is acceptable by itself: the stride defaults to 1, and 1 + 1 stays within
         // n = 3. What is refused is the combination with the Hessenberg request, and the line
         // ends with the second-order count.
         c.iwork(slots::hessenbergRequest) = 1;
         c.iwork(slots::secondOrderCount) = 1;
       },
       line(messages::hessenbergSecondOrder, "1")},
      {"negative Jacobian bandwidth", [](EntryCall& c) { c.jacLowerBandwidth = -1; },
       line(messages::jacBandwidths, "-1 0")},
      {"negative mass bandwidth",
       [](EntryCall& c) {
         c.hasMassMatrix = 1;
         c.massLowerBandwidth = 0;
         c.massUpperBandwidth = -2;
       },
       line(messages::masBandwidths, "0 -2")},
      {"no equations", [](EntryCall& c) { c.n = 0; }, line(messages::problemSize, "0")},
      // storage: the driver's configuration needs 8n^2 + 24n + 20 and 5n + 20
      {"LWORK one short", [](EntryCall& c) { c.LWORK = 163; }, line(messages::insufficientWork, "164")},
      {"LIWORK one short", [](EntryCall& c) { c.LIWORK = 34; }, line(messages::insufficientIwork, "35")},
  };
  // Every case starts from a new EntryCall, because RADAU writes back into its arguments and the
  // settings of one case must not reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryCall call;
    c.setUp(call);
    EXPECT_EQ(call.run(), c.expected);
    EXPECT_EQ(call.returnCode, taviro::radau::codes::invalidInput);
  }
}

// Inputs near the edges that are accepted: nothing printed, the call is handed to the step loop.
TEST(EntryMessages, AcceptedEdgesPrintNothing) {
  // No expected text is needed here, as each case has to print nothing.
  struct Case {
    const char* name;
    void (*setUp)(EntryCall&);
  };
  // Several entries sit exactly on a limit that still counts as allowed. The keep window and the
  // ratio limits may both shrink to 1 and 1, whereas the refused table goes past that with 1.1 for
  // WORK(5) and 0.9 for WORK(6).
  const Case cases[] = {
      {"WORK(3)=-1 forces Jacobians", [](EntryCall& c) { c.work(slots::jacobianRecomputeThreshold) = -1.0; }},
      {"WORK(4)=0.1 robust rule", [](EntryCall& c) { c.work(slots::robustDaeRateFloor) = 0.1; }},
      {"WORK(5,6)=1,1", [](EntryCall& c) { c.work(slots::keepStepLow) = c.work(slots::keepStepHigh) = 1.0; }},
      {"WORK(8,9)=1,1",
       [](EntryCall& c) { c.work(slots::minStepRatio) = c.work(slots::maxStepRatio) = 1.0; }},
      {"IWORK(10) ignored without second-order structure",
       [](EntryCall& c) { c.iwork(slots::secondOrderStride) = -4; }},
      {"IWORK(11,12)=1,1", [](EntryCall& c) { c.iwork(slots::minStages) = c.iwork(slots::maxStages) = 1; }},
      {"Hessenberg request with n = 2",
       [](EntryCall& c) {
         // The lower bandwidth is set along with n so that the Jacobian stays exactly full. A 2 by
         // 2 matrix already has Hessenberg form, and the structure test below shows that the
         // request is then ignored and not refused.
         c.n = 2;
         c.jacLowerBandwidth = 2;
         c.iwork(slots::hessenbergRequest) = 1;
       }},
      {"RTOL just above 10*UROUND", [](EntryCall& c) { c.RTOL[0] = 1.0000001e-15; }},
      {"storage exactly at the minimum",
       [](EntryCall& c) {
         // For n = 3 the minimum is 8*9 + 24*3 + 20 = 164 for WORK and 5*3 + 20 = 35 for IWORK.
         // The refused table uses 163 and 34, so the two tables together fix the limit to the
         // exact entry.
         c.LWORK = 164;
         c.LIWORK = 35;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryCall call;
    c.setUp(call);
    std::string output;
    // prepare() stops before the step loop, so the output can come from the option and storage
    // checks alone, whatever the integration itself would do with such settings.
    EXPECT_TRUE(call.prepare(output).isValid);
    EXPECT_EQ(output, "");
  }
}

// A failed check does not end the checking: the later ones still run, and the lines come out in
// the order of the steps. The inputs are set largely in the reverse order, so the sequence of the
// output cannot stem from the order of the assignments.
TEST(EntryMessages, SeveralRefusedInputsPrintOneLineEachInCheckOrder) {
  EntryCall call;
  call.LWORK = 100;                      // step 8
  call.work(slots::minStepRatio) = 4.0;  // step 6
  call.work(slots::safetyFactor) = 2.0;  // step 6, before WORK(8)
  call.ATOL[0] = -1.0;                   // step 5
  call.iwork(slots::index3Count) = 2;    // step 3
  call.iwork(slots::NMAX) = -5;          // step 2
  call.iwork(slots::initialStages) = 2;  // step 1
  call.hasMassMatrix = 1;                // step 7: full mass ...
  call.massLowerBandwidth = call.massUpperBandwidth = 3;
  call.iwork(slots::hessenbergRequest) = 1;  // ... with the Hessenberg option
  // The storage line appears even though earlier options were refused. Its 173 is the usual 164
  // for n = 3 plus 3 * 3 = 9 entries for the full mass matrix. The index line shows 3 0 2 because
  // the first count defaults to n before the sum is taken.
  const std::string expected = line(messages::initialStages, "2") + line(messages::NMAX, "-5") +
                               line(messages::indexCounts, "3 0 2") + line(messages::scalarTolerances) +
                               line(messages::safetyFactor, "2") + line(messages::stepRatios, "4 0") +
                               line(messages::hessenberg) + line(messages::insufficientWork, "173");
  EXPECT_EQ(call.run(), expected);
  EXPECT_EQ(call.returnCode, taviro::radau::codes::invalidInput);
}

TEST(EntryMessages, VectorTolerancesPrintOneLinePerBadComponent) {
  EntryCall call;
  // With the flag set, each component is judged on its own and named by its number counted from 1.
  // Component 2 keeps valid tolerances and has no line; reading past n = 3 would add a line for
  // component 4.
  call.tolIsVector = 1;
  call.RTOL[0] = 10.0 * 1e-16;  // component 1: RTOL at the floor
  call.ATOL[2] = 0.0;           // component 3
  call.RTOL[3] = 0.0;           // beyond n: never read
  EXPECT_EQ(call.run(), toleranceLine(1) + toleranceLine(3));
  EXPECT_EQ(call.returnCode, taviro::radau::codes::invalidInput);
}

// A requirement beyond the int range is reported with its exact 64-bit value, not a wrapped one.
TEST(EntryMessages, StorageBeyondIntRangeIsReportedExactly) {
  EntryCall call;
  // A lower bandwidth below n = 3 is what makes the Jacobian banded, so that the huge upper
  // bandwidth enters the storage formula.
  call.jacLowerBandwidth = 1;
  call.jacUpperBandwidth = INT_MAX - 5;
  // The constants are of type Size so that the expected value is itself computed without wrapping.
  // The bandwidth leaves room for the leading dimensions: ml + mu + 1 = INT_MAX - 3 and 2*ml + mu
  // + 1 = INT_MAX - 2 still fit an int, and it is the products with n and s that go beyond it.
  const Size n = 3, s = 7, ml = 1, mu = INT_MAX - 5;
  // With a 32-bit int this is 20 + 72 + 3 * 2147483644 + 21 * 2147483645 = 51539607569.
  const Size minimum = 20 + 3 * (s + 1) * n + (ml + mu + 1) * n + s * (2 * ml + mu + 1) * n;
  EXPECT_EQ(call.run(), line(messages::insufficientWork, std::to_string(minimum)));
}

// ---------------------------------------------------------------------------------------------------
// What a call leaves behind

TEST(EntryResults, RefusedCallLeavesXYHAndStatisticsAlone) {
  EntryCall call;
  // A negative step limit is enough for a refusal and leaves everything else in the call valid.
  call.iwork(slots::NMAX) = -1;
  // The counter slots are numbered consecutively with both ends included. They are filled with -7,
  // which no count can be, so any write to them shows up below, even a reset to zero.
  for (int slot = slots::rhsCount; slot <= slots::solveCount; ++slot) {
    call.iwork(slot) = -7;
  }
  // The array is copied by value before the call, since RADAU receives a pointer to the original.
  // Exact comparison is right here: the values must be untouched, not merely close.
  const std::array<double, 4> yBefore = call.Y;
  call.run();
  EXPECT_EQ(call.returnCode, taviro::radau::codes::invalidInput);
  EXPECT_EQ(call.X, 0.0);
  EXPECT_EQ(call.H, 0.01);
  EXPECT_EQ(call.Y, yBefore);
  EXPECT_EQ(call.iwork(slots::initialStages), 0);
  for (int slot = slots::rhsCount; slot <= slots::solveCount; ++slot) {
    EXPECT_EQ(call.iwork(slot), -7) << "IWORK(" << slot << ")";
  }
}

TEST(EntryResults, AcceptedCallWritesStageCountAndStatistics) {
  EntryCall call;
  // Limiting the range to 3 and 5 leaves two possible stage counts, as no method with 4 stages
  // exists. The check below accepts either one, because which of them is in use at the end is up
  // to the step loop.
  call.iwork(slots::minStages) = 3;
  call.iwork(slots::maxStages) = 5;
  for (int slot = slots::rhsCount; slot <= slots::solveCount; ++slot) {
    call.iwork(slot) = -7;
  }
  call.run();
  // Any code other than invalidInput will do. The test asks whether the entry accepted the call,
  // not how the integration ended.
  EXPECT_NE(call.returnCode, taviro::radau::codes::invalidInput);
  const int inUse = call.iwork(slots::stagesInUse);
  EXPECT_TRUE(inUse == 3 || inUse == 5) << inUse;
  for (int slot = slots::rhsCount; slot <= slots::solveCount; ++slot) {
    // Zero is a legitimate count, so the test asks for a value of at least 0; the -7 from before
    // would reveal a counter that was never written.
    EXPECT_GE(call.iwork(slot), 0) << "IWORK(" << slot << ")";
  }
}

// A full Jacobian comes back as reducedSize in both bandwidths, also when the call is refused.
TEST(EntryResults, FullJacobianBandwidthsBecomeReducedSize) {
  struct Case {
    const char* name;
    int secondOrderCount;
    // Value for IWORK(2): 0 takes the default and lets the call pass, -1 has it refused.
    int nmaxSlot;
    int expectedBandwidth;
  };
  const Case cases[] = {
      {"valid call", 0, 0, 3},
      {"refused call", 0, -1, 3},
      {"second-order structure, refused", 1, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryCall call;
    // Twice n still means full, and 6 differs from the expected 3 or 2, so a bandwidth that was
    // not written back is noticed. With one second-order component the reduced size is 3 - 1 = 2.
    call.jacLowerBandwidth = 2 * call.n;
    call.jacUpperBandwidth = 0;
    call.iwork(slots::secondOrderCount) = c.secondOrderCount;
    call.iwork(slots::NMAX) = c.nmaxSlot;
    call.run();
    EXPECT_EQ(call.jacLowerBandwidth, c.expectedBandwidth);
    EXPECT_EQ(call.jacUpperBandwidth, c.expectedBandwidth);
  }
}

// ---------------------------------------------------------------------------------------------------
// Decoded options

TEST(EntryOptions, AllSlotsZeroGiveTheDefaults) {
  // Twenty entries cover the option slots; the workspace begins at slot 21.
  const std::vector<int> IWORK(20, 0);
  const std::vector<double> WORK(20, 0.0);
  const double rtol = 1e-6, atol = 1e-8;
  // Four equations from 2.0 to 7.5. With a start other than zero, the expected largest step 7.5 -
  // 2.0 = 5.5 differs from the end point itself, and all three numbers are exact in binary, so
  // they can be compared with EXPECT_EQ.
  const taviro::radau::internal::OptionContext context{4, 2.0, 7.5, &rtol, &atol, false};
  const taviro::radau::internal::DecodedOptions decoded =
      taviro::radau::internal::decodeOptions(context, IWORK.data(), WORK.data());
  const RadauOptions& o = decoded.options;
  EXPECT_TRUE(decoded.isValid);
  EXPECT_FALSE(decoded.hessenbergRequested);
  EXPECT_EQ(o.NMAX, 100000);
  EXPECT_EQ(o.maxNewtonIterations, 7);
  EXPECT_FALSE(o.zeroStartValues);
  EXPECT_EQ(o.index1Count, 4);
  EXPECT_EQ(o.index2Count, 0);
  EXPECT_EQ(o.index3Count, 0);
  EXPECT_TRUE(o.predictiveController);
  EXPECT_EQ(o.secondOrderCount, 0);
  // Without second-order components the stride comes out as n. When there are some, it defaults to
  // their count instead, as the "2 2" line in the refusal table shows.
  EXPECT_EQ(o.secondOrderStride, 4);
  EXPECT_EQ(o.reducedSize, 4);
  EXPECT_EQ(o.minStages, 3);
  EXPECT_EQ(o.maxStages, 7);
  EXPECT_EQ(o.initialStages, 3);
  EXPECT_EQ(o.UROUND, 1e-16);
  EXPECT_EQ(o.safetyFactor, 0.9);
  EXPECT_EQ(o.jacobianRecomputeThreshold, 0.001);
  EXPECT_EQ(o.keepStepLow, 1.0);
  EXPECT_EQ(o.keepStepHigh, 1.2);
  EXPECT_EQ(o.maxStepSize, 5.5);
  // The record keeps the reciprocals of the two ratio limits: 5 stands for a ratio of 0.2 and
  // 0.125 for a ratio of 8.
  EXPECT_EQ(o.minStepRatioInverse, 5.0);
  EXPECT_EQ(o.maxStepRatioInverse, 0.125);
  EXPECT_EQ(o.raiseStagesThreshold, 0.002);
  EXPECT_EQ(o.lowerStagesThreshold, 0.8);
  EXPECT_EQ(o.raiseStagesMaxRatio, 1.2);
  EXPECT_EQ(o.raiseStagesMinRatio, 0.8);
}

// The record's fields are the table's rows: each one whose default depends on nothing else decodes
// from a zero slot to the table's default, typed as its slot.
TEST(EntryOptions, ZeroSlotsGiveEveryRowsDefault) {
  const std::vector<int> IWORK(20, 0);
  const std::vector<double> WORK(20, 0.0);
  const double rtol = 1e-6, atol = 1e-8;
  const taviro::radau::internal::OptionContext context{4, 2.0, 7.5, &rtol, &atol, false};
  const RadauOptions o = taviro::radau::internal::decodeOptions(context, IWORK.data(), WORK.data()).options;
  // Counts the rows that were really compared, for the check against the table at the end.
  int checked = 0;
// Expanded once per option row. The `if` is an ordinary one, so its body is compiled for the rows
// with a note too: the static_assert holds for every row, and each needs an entry in `defaults`,
// while the value is compared just for rows without a note.
#define TAVIRO_TEST_DEFAULT(name, array, slot, value, note, ...)                    \
  if (note == nullptr) {                                                            \
    static_assert(std::is_same_v<decltype(o.name), TAVIRO_RADAU_SLOT_TYPE(array)>); \
    EXPECT_EQ(o.name, taviro::radau::defaults::name) << #name;                      \
    ++checked;                                                                      \
  }
  // The count afterwards has to equal the number of rows without a note in optionRows. This ties
  // the macro list to the array and keeps the test from passing when nothing was compared.
  TAVIRO_RADAU_OPTIONS(TAVIRO_TEST_DEFAULT)
#undef TAVIRO_TEST_DEFAULT
  EXPECT_EQ(checked,
            std::count_if(std::begin(taviro::radau::optionRows), std::end(taviro::radau::optionRows),
                          [](const taviro::radau::OptionRow& row) { return row.defaultNote == nullptr; }));
}

// Every row whose check can refuse: a value just outside it, alone in its slot, is refused with the
// row's line and the value, and nothing else is printed.
TEST(EntryOptions, EveryRowRefusesOutsideItsCheckWithItsLine) {
  int refusing = 0;
  for (const taviro::radau::OptionRow& row : taviro::radau::optionRows) {
    double outside = 0.0;
    // Picks a value that just fails the row's kind of check. For `positive` it is negative, as 0
    // would select the default. A closed range includes its upper end, so the value lies one above
    // it: an end of 50 would be tried with 51. The remaining kinds exclude the upper end, so the
    // end itself serves.
    switch (row.check) {
      case taviro::radau::Check::positive:
        outside = -3.0;
        break;
      case taviro::radau::Check::closed:
        outside = row.high + 1.0;
        break;
      case taviro::radau::Check::open:
      case taviro::radau::Check::below:
      case taviro::radau::Check::halfOpen:
        outside = row.high;
        break;
      default:
        // This continues the loop over the rows, not the switch: a row with another kind of check
        // is passed over without being counted.
        continue;
    }
    ++refusing;
    SCOPED_TRACE(row.name);
    // line() builds a std::string from this pointer, which must not be null, so the test has to
    // stop here and not merely record a failure.
    ASSERT_NE(row.message, nullptr);
    EntryCall call;
    // Large enough for any double in this format: a sign, 15 digits, a point, an exponent such as
    // e-308 and the terminating zero take 23 characters.
    char value[32];
    if (row.array == taviro::radau::SlotArray::IWORK) {
      call.iwork(row.slot) = static_cast<int>(outside);
      std::snprintf(value, sizeof value, "%d", static_cast<int>(outside));
    } else {
      // The value is formatted here independently of the entry. Fifteen significant digits print a
      // bound of 1 as plain "1", the form in which the refusal line is expected to show it.
      call.work(row.slot) = outside;
      std::snprintf(value, sizeof value, "%.15g", outside);
    }
    // UROUND = 1 also puts the tolerances below 10*UROUND.
    const std::string tolerances =
        row.option == taviro::radau::Option::UROUND ? line(messages::scalarTolerances) : "";
    EXPECT_EQ(call.run(), line(row.message, value) + tolerances);
    EXPECT_EQ(call.returnCode, taviro::radau::codes::invalidInput);
  }
  // Keeps the test from passing vacuously if rows were to fall into the default branch of the
  // switch.
  EXPECT_GE(refusing, 6);  // NMAX, Newton iterations, UROUND, safety factor, Jacobian threshold, WORK(4)
}

// The listing a command line prints: one line per row, with the default or what it depends on.
TEST(EntryOptions, ListingHasEveryRow) {
  const std::string listing = taviro::radau::optionListing();
  // One line break per row also means that the listing has no heading and that its last row is
  // terminated. std::ssize is signed like the result of std::count, which avoids comparing signed
  // with unsigned.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), std::ssize(taviro::radau::optionRows));
  // The search text includes the padding, so the column widths are checked along with the words.
  // The next search covers a row whose default depends on the call and is shown as an expression,
  // not a number.
  EXPECT_NE(listing.find("IWORK(2)   NMAX                        100000       maximum number of steps\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("WORK(7)    maxStepSize                 xEnd - X     largest step magnitude\n"),
            std::string::npos)
      << listing;
}

TEST(EntryOptions, SetSlotsReachTheRecord) {
  std::vector<int> IWORK(20, 0);
  std::vector<double> WORK(20, 0.0);
  // The value 5 instead of 1 shows that a flag slot other than zero counts as set.
  IWORK[slots::slotOffset(slots::zeroStartValues)] = 5;
  IWORK[slots::slotOffset(slots::stepControlMode)] = 2;
  // Two second-order components with a stride of 1 leave 4 - 2 = 2 equations in the reduced
  // system. The stride is given explicitly because it would default to 2.
  IWORK[slots::slotOffset(slots::secondOrderCount)] = 2;
  IWORK[slots::slotOffset(slots::secondOrderStride)] = 1;
  // The sign is kept as given, although the integration runs forward from 0 to 1.
  WORK[slots::slotOffset(slots::maxStepSize)] = -0.25;
  // Both ratios are powers of two, so their stored reciprocals 2.0 and 0.25 are exact and can be
  // compared with EXPECT_EQ.
  WORK[slots::slotOffset(slots::minStepRatio)] = 0.5;
  WORK[slots::slotOffset(slots::maxStepRatio)] = 4.0;
  const double rtol = 1e-6, atol = 1e-8;
  const taviro::radau::internal::OptionContext context{4, 0.0, 1.0, &rtol, &atol, false};
  const taviro::radau::internal::DecodedOptions decoded =
      taviro::radau::internal::decodeOptions(context, IWORK.data(), WORK.data());
  EXPECT_TRUE(decoded.isValid);
  EXPECT_TRUE(decoded.options.zeroStartValues);
  EXPECT_FALSE(decoded.options.predictiveController);
  EXPECT_EQ(decoded.options.secondOrderStride, 1);
  EXPECT_EQ(decoded.options.reducedSize, 2);
  EXPECT_EQ(decoded.options.maxStepSize, -0.25);
  EXPECT_EQ(decoded.options.minStepRatioInverse, 2.0);
  EXPECT_EQ(decoded.options.maxStepRatioInverse, 0.25);
}

// IWORK(11) rounds up and IWORK(12) rounds down to a stage count that exists; 0 takes 3 and 7.
TEST(EntryOptions, StageSlotsRoundToExistingMethods) {
  struct Case {
    int slot;
    int value;
    int expected;
  };
  // Zero selects the default and is not rounded. Other values move to the neighbour among 1, 3, 5
  // and 7, upwards for the lower limit and downwards for the upper one: 4 becomes 5 in IWORK(11)
  // and 3 in IWORK(12). Values beyond either end stop at 1 or 7, so 9 gives 7 even for the limit
  // that rounds up.
  constexpr Case cases[] = {
      {slots::minStages, 0, 3}, {slots::minStages, -3, 1}, {slots::minStages, 1, 1},
      {slots::minStages, 2, 3}, {slots::minStages, 3, 3},  {slots::minStages, 4, 5},
      {slots::minStages, 5, 5}, {slots::minStages, 6, 7},  {slots::minStages, 9, 7},
      {slots::maxStages, 0, 7}, {slots::maxStages, -1, 1}, {slots::maxStages, 2, 1},
      {slots::maxStages, 3, 3}, {slots::maxStages, 4, 3},  {slots::maxStages, 5, 5},
      {slots::maxStages, 6, 5}, {slots::maxStages, 7, 7},  {slots::maxStages, 100, 7},
  };
  const double rtol = 1e-6, atol = 1e-8;
  const taviro::radau::internal::OptionContext context{3, 0.0, 1.0, &rtol, &atol, false};
  for (const Case& c : cases) {
    SCOPED_TRACE("IWORK(" + std::to_string(c.slot) + ")=" + std::to_string(c.value));
    std::vector<int> IWORK(20, 0);
    const std::vector<double> WORK(20, 0.0);
    IWORK[slots::slotOffset(c.slot)] = c.value;
    // Some of these calls are refused and print a line: an upper limit of 2 becomes 1, below the
    // default lower limit of 3. The text is discarded and isValid not looked at, as the record
    // holds the rounded counts either way.
    testing::internal::CaptureStdout();
    const RadauOptions o = taviro::radau::internal::decodeOptions(context, IWORK.data(), WORK.data()).options;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.slot == slots::minStages ? o.minStages : o.maxStages, c.expected);
    if (c.slot == slots::minStages) {
      EXPECT_EQ(o.initialStages, c.expected);  // IWORK(13) = 0 starts with minStages
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Structure of the stage systems

TEST(EntryStructure, KindAndLeadingDimensions) {
  struct Case {
    const char* name;
    // Inputs in the order of the table's heading: the problem size, the Jacobian bandwidths, the
    // mass flag with its bandwidths, the Hessenberg request and the second-order count. n must not
    // exceed the four entries of EntryCall's arrays.
    int n, ml, mu, hasMass, mml, mmu, hessenberg, secondOrderCount;
    StageSystemKind kind;
    bool isBanded;
    // A full matrix has the reduced size as leading dimension, a band the sum of its bandwidths
    // plus 1. Factoring a band with row exchanges needs as many additional rows as the lower
    // bandwidth, so bandwidths 1 and 2 give ldJac 4 and ldE 5. Without a mass matrix ldMas is 1,
    // the smallest valid leading dimension.
    int ldJac, ldE, ldMas;
  };
  using K = StageSystemKind;
  // clang-format off
  constexpr Case cases[] = {
      // name                           n  ml mu mas mml mmu hes m2  kind                       band ldJac ldE ldMas
      {"full",                          3, 3, 0, 0,  0,  0,  0,  0,  K::fullJacobian,           false, 3,  3,  1},
      {"full, Hessenberg",              3, 9, 9, 0,  0,  0,  1,  0,  K::hessenberg,             false, 3,  3,  1},
      {"full, Hessenberg ignored n=2",  2, 2, 0, 0,  0,  0,  1,  0,  K::fullJacobian,           false, 2,  2,  1},
      {"band",                          4, 1, 2, 0,  0,  0,  0,  0,  K::bandJacobian,           true,  4,  5,  1},
      {"full, full mass",               3, 3, 0, 1,  3,  0,  0,  0,  K::fullJacobianFullMass,   false, 3,  3,  3},
      {"full, band mass",               4, 4, 0, 1,  1,  1,  0,  0,  K::fullJacobianBandMass,   false, 4,  4,  3},
      {"band, band mass",               4, 2, 1, 1,  1,  0,  0,  0,  K::bandJacobianBandMass,   true,  4,  6,  2},
      {"second order, full",            4, 4, 0, 0,  0,  0,  0,  2,  K::fullJacobian,           false, 2,  2,  1},
      {"second order, band",            4, 1, 0, 0,  0,  0,  0,  2,  K::bandJacobian,           true,  2,  3,  1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These calls are prepared and not run, since the rows with a mass matrix have no mass
    // function to offer the step loop.
    EntryCall call;
    call.n = c.n;
    call.jacLowerBandwidth = c.ml;
    call.jacUpperBandwidth = c.mu;
    call.hasMassMatrix = c.hasMass;
    call.massLowerBandwidth = c.mml;
    call.massUpperBandwidth = c.mmu;
    call.iwork(slots::hessenbergRequest) = c.hessenberg;
    call.iwork(slots::secondOrderCount) = c.secondOrderCount;
    std::string output;
    const taviro::radau::internal::PreparedCall prepared = call.prepare(output);
    EXPECT_EQ(output, "");
    // A refused call has no layout worth comparing, so the case stops here.
    ASSERT_TRUE(prepared.isValid);
    EXPECT_EQ(prepared.layout.stageKind, c.kind);
    EXPECT_EQ(prepared.layout.isBanded, c.isBanded);
    EXPECT_EQ(prepared.layout.hasMass, c.hasMass != 0);
    EXPECT_EQ(prepared.layout.ldJac, c.ldJac);
    EXPECT_EQ(prepared.layout.ldE, c.ldE);
    EXPECT_EQ(prepared.layout.ldMas, c.ldMas);
  }
}

// ---------------------------------------------------------------------------------------------------
// The cut of the work arrays

// Minimum LWORK = 20 + 3(s+1)n + ldJac*n + ldMas*r + s*ldE*r (+ n for s = 1); LIWORK = 20 + r(s+3)/2.
Size documentedLWORK(const taviro::radau::internal::WorkspaceShape& shape) {
  const Size n = shape.n, r = shape.reducedSize, s = shape.maxStages;
  // The term 3(s+1)n consists of s blocks in FF, s + 1 in CONT and s + 2 in ZZ, Y0 and SCAL
  // together. The term with ldE counts one real matrix and two per complex pair, which makes s.
  // One stage needs an additional n, because FF never has fewer than two blocks. For the first
  // case below, n = 5 and s = 7, the sum is 20 + 120 + 25 + 0 + 175 = 340.
  return 20 + 3 * (s + 1) * n + shape.ldJac * n + shape.ldMas * r + s * shape.ldE * r + (s == 1 ? n : 0);
}
Size documentedLIWORK(const taviro::radau::internal::WorkspaceShape& shape) {
  // The product is formed before the division. The stage count is odd, so s + 3 is even and
  // nothing is lost: seven stages need 5 pivot blocks of the reduced size. Size{} widens the first
  // factor so that the product is not computed in int.
  return 20 + Size{shape.reducedSize} * (shape.maxStages + 3) / 2;
}

// Follows the pieces in the order of the list, which has to be their order in the array. Each one
// must begin where the one before it ended, so gaps and overlaps both fail. A length of 0 is
// allowed, as for FMAS without a mass matrix, and the next piece then begins at the same slot.
// Slots count from 1, so the last one used is one less than the next start.
void expectBackToBack(const std::vector<std::pair<const char*, PieceExtent>>& pieces, Size minimum) {
  Size expectedFirst = slots::firstWorkspaceSlot;
  for (const auto& [name, piece] : pieces) {
    EXPECT_EQ(piece.firstSlot, expectedFirst) << name;
    EXPECT_GE(piece.length, 0) << name;
    expectedFirst = piece.firstSlot + piece.length;
  }
  EXPECT_EQ(expectedFirst - 1, minimum) << "last piece ends at the minimum";
}

TEST(EntryWorkspace, PiecesLieBackToBackFromSlot21) {
  struct Case {
    const char* name;
    taviro::radau::internal::WorkspaceShape shape;  // n, r, s, ldJac, ldE, ldMas
  };
  // clang-format off
  const Case cases[] = {
      {"full, s=7",                   {5, 5, 7, 5, 5, 0}},
      {"full, s=3",                   {5, 5, 3, 5, 5, 0}},
      {"full, s=1",                   {5, 5, 1, 5, 5, 0}},
      {"band 1/2, s=7",               {6, 6, 7, 4, 5, 0}},
      {"band 1/2, band mass 1/0, s=5", {6, 6, 5, 4, 5, 2}},
      {"full, full mass, s=3",        {4, 4, 3, 4, 4, 4}},
      {"second order m2=2, s=7",      {6, 4, 7, 4, 4, 0}},
      {"second order, band mass, s=1", {6, 3, 1, 2, 3, 2}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Size n = c.shape.n, s = c.shape.maxStages;
    const Size minimumLWORK = documentedLWORK(c.shape);
    const Size minimumLIWORK = documentedLIWORK(c.shape);
    // The arrays have exactly the minimum size, so the check also shows that the closed formulas
    // leave room for every piece.
    std::vector<double> WORK(static_cast<std::size_t>(minimumLWORK));
    std::vector<int> IWORK(static_cast<std::size_t>(minimumLIWORK));
    const taviro::radau::internal::WorkspaceCut cut = taviro::radau::internal::cutWorkspace(
        c.shape, WORK.data(), static_cast<int>(minimumLWORK), IWORK.data(), static_cast<int>(minimumLIWORK));
    const taviro::radau::internal::WorkspacePlan& plan = cut.plan;
    EXPECT_EQ(plan.minimumLWORK, minimumLWORK);
    EXPECT_EQ(plan.minimumLIWORK, minimumLIWORK);
    expectBackToBack({{"ZZ", plan.ZZ},
                      {"Y0", plan.Y0},
                      {"SCAL", plan.SCAL},
                      {"FF", plan.FF},
                      {"CONT", plan.CONT},
                      {"FJAC", plan.FJAC},
                      {"FMAS", plan.FMAS},
                      {"E1", plan.E1},
                      {"EE2", plan.EE2}},
                     minimumLWORK);
    expectBackToBack({{"realPivots", plan.realPivots}, {"IP2", plan.IP2}, {"IPHES", plan.IPHES}},
                     minimumLIWORK);
    // The error estimate uses two blocks of FF even with one stage; CONT holds s + 1 blocks.
    EXPECT_EQ(plan.FF.length, (s == 1 ? 2 : s) * n);
    EXPECT_EQ(plan.CONT.length, (s + 1) * n);

    // The pointers are compared with real positions below, which makes sense only if both arrays
    // were long enough.
    ASSERT_TRUE(cut.workFits && cut.iworkFits);
    // Slot 21 is index 20. The same shift by one from slot number to index appears in the
    // comparisons that follow.
    EXPECT_EQ(cut.pieces.ZZ, &WORK[20]);
    EXPECT_EQ(cut.pieces.E1, &WORK[static_cast<std::size_t>(plan.E1.firstSlot - 1)]);
    EXPECT_EQ(cut.pieces.realPivots, &IWORK[20]);
    EXPECT_EQ(cut.pieces.IPHES, &IWORK[static_cast<std::size_t>(plan.IPHES.firstSlot - 1)]);
    // The complex matrices of the set lie back to back in EE2 (real part, then imaginary part), their
    // pivots back to back in IP2; the pieces of pairs the method does not have stay null.
    const Size pairSize = c.shape.ldE * c.shape.reducedSize;
    // The stage count is odd: one real matrix, the others in pairs. Seven stages have 3 pairs,
    // three stages have 1, and a single stage has none.
    const Size pairCount = (s - 1) / 2;
    // The loop covers all places in the fixed array, not just the pairs in use, so that the unused
    // ones can be checked for null.
    for (Size pair = 1; pair <= kMostComplexPairs; ++pair) {
      const ComplexStagePieces& pieces = cut.pieces.complexStage[pair - 1];
      SCOPED_TRACE(testing::Message() << "pair " << pair);
      if (pair > pairCount) {
        EXPECT_EQ(pieces.E2R, nullptr);
        EXPECT_EQ(pieces.E2I, nullptr);
        EXPECT_EQ(pieces.pivots, nullptr);
        continue;
      }
      // Each earlier pair occupies two matrices. With pairSize 25 the second pair starts 2 * 25 =
      // 50 entries into EE2, and its imaginary part follows another 25 entries later.
      const Size E2R = plan.EE2.firstSlot + (2 * pair - 2) * pairSize;
      EXPECT_EQ(pieces.E2R, &WORK[static_cast<std::size_t>(E2R - 1)]);
      EXPECT_EQ(pieces.E2I, &WORK[static_cast<std::size_t>(E2R + pairSize - 1)]);
      EXPECT_EQ(pieces.pivots,
                &IWORK[static_cast<std::size_t>(plan.IP2.firstSlot + (pair - 1) * c.shape.reducedSize - 1)]);
    }

    // One entry less than the minimum is reported for WORK while IWORK keeps its full length, so
    // the failure is due to WORK alone.
    const taviro::radau::internal::WorkspaceCut shortCut =
        taviro::radau::internal::cutWorkspace(c.shape, WORK.data(), static_cast<int>(minimumLWORK - 1),
                                              IWORK.data(), static_cast<int>(minimumLIWORK));
    EXPECT_FALSE(shortCut.workFits);
    EXPECT_EQ(shortCut.pieces.ZZ, nullptr) << "no pointer into a short array";
  }
}

// The public helper agrees with the driver's closed forms 8n^2 + 24n + 20 and 5n + 20.
TEST(EntryWorkspace, MinimumWorkSizesOfTheDriverConfiguration) {
  // Passing n for both bandwidths selects a full Jacobian. With up to seven stages the general
  // formula gives 3 * 8 * n = 24n, then n*n + 7*n*n = 8n^2, and n * (7 + 3) / 2 = 5n for the
  // pivots.
  for (int n : {1, 2, 7, 100, 2000}) {
    SCOPED_TRACE(n);
    const taviro::radau::WorkSizes sizes = taviro::radau::minimumWorkSizes(n, n, n, 0, 0, 0);
    // Widened first so that the expected sizes are not computed in int.
    const long long nn = n;
    EXPECT_EQ(sizes.LWORK, 8 * nn * nn + 24 * nn + 20);
    EXPECT_EQ(sizes.LIWORK, 5 * nn + 20);
  }
  // Band Jacobian 1/1, band mass 0/0, at most 3 stages, n = 10: ldJac 3, ldE 4, ldMas 1.
  const taviro::radau::WorkSizes band = taviro::radau::minimumWorkSizes(10, 1, 1, 1, 0, 0, 3);
  // The terms add up to 20 + 120 + 30 + 10 + 120 = 300, in the order of the formula above
  // documentedLWORK. With three stages the pivots take (3 + 3) / 2 = 3 blocks of 10, so LIWORK is
  // 50.
  EXPECT_EQ(band.LWORK, 20 + 3 * 4 * 10 + 3 * 10 + 1 * 10 + 3 * 4 * 10);
  EXPECT_EQ(band.LIWORK, 20 + 10 * 3);
}

}  // namespace
