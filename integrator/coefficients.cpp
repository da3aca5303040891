// Constants of the Radau IIA collocation methods with 1, 3, 5 and 7 stages.
//
// The nodes are the zeros of P_s(2x - 1) - P_{s-1}(2x - 1) on [0, 1] (Radau right points, the last one
// at 1). A^-1, the inverse of the collocation matrix, has one real eigenvalue and (s - 1)/2 complex
// pairs; in the eigenvector basis T_s the s-stage Newton system splits into one real and (s - 1)/2
// complex linear systems, which is what makes the higher-order methods affordable. The error weights DD
// make sum_i DD(i) C(i)^k vanish for k = 2..s and equal -1 for k = 1, so that the weighted stage
// combination estimates the error of an embedded method of lower order.
//
// Every value below is the double-precision constant itself, not recomputed at run time, so that all
// runs see the same bits.
#include <integrator/internal/coefficients.h>

TransformMatrices transformMatrices;

namespace {

// Transformation matrices, one row of the matrix per line. The last row of T_s has the fixed form
// (T_s(s,1), 1, 0, 1, 0, ...): the real eigenvector is normalised to length 1, each complex one so that
// its last entry is 1.
// clang-format off
constexpr double kT3[3][3] = {
    {0.09123239487089295, -0.1412552950209542, -0.030029194105147424},
    {0.241717932707107, 0.20412935229379994, 0.3829421127572619},
    {0.966048182615093, 1.0, 0.0},
};
constexpr double kT3inv[3][3] = {
    {4.325579890063155, 0.33919925181580984, 0.5417705399358749},
    {-4.178718591551905, -0.32768282076106237, 0.47662355450055044},
    {-0.5028726349457868, 2.571926949855605, -0.5960392048282249},
};
constexpr double kT5[5][5] = {
    {-0.012517586220501045, -0.010242047817908826, 0.04767387729029572, -0.011478515255229515, -0.01401985889287541},
    {-0.0014916701518953824, 0.05017286451737106, -0.09433181918161143, -0.007668830749180163, 0.024708578426518527},
    {-0.07298187638808715, -0.23053953404341795, 0.1027030453801259, 0.01939846399882895, 0.08180035370375117},
    {-0.3800914400035681, 0.37789390224886127, 0.46674413033249434, 0.40760117128019907, 0.19968242788680252},
    {-0.9219789736812105, 1.0, 0.0, 1.0, 0.0},
};
constexpr double kT5inv[5][5] = {
    {-30.0415677215444, -13.865107856271413, -3.4800027747951856, 1.0320087978252634, -0.8043030450739899},
    {5.344186437834912, 4.593615567759161, -3.0363603234594243, 1.050660190231459, -0.27277861186429625},
    {3.748059807439805, -3.984965736343885, -1.0444156416080188, 1.1840985681379486, -0.44991777015678036},
    {-33.041880213519, -17.376953479063566, -0.17212906325400557, -0.09916977798254265, 0.5312281158383066},
    {-8.611443979875292, 9.699991409528808, 1.9147286396968743, 2.41869200608494, -1.0474634879353375},
};
constexpr double kT7[7][7] = {
    {-0.0021537546273105264, 0.021567551351320772, 0.008783567925144144, -0.004055161452331024, 0.004427232753268285, -0.0012386461879528741, -0.0027606174805438525},
    {0.0016000250778804286, -0.03813164813441155, -0.021525560594006874, 0.00841556827655959, -0.00403194957022455, -6.666635339396339e-05, 0.00318547482516621},
    {-0.004059107301947683, 0.05739650893938172, 0.05885052920842679, -0.008560431061603433, -0.006923212665023909, -0.0023521809829433384, 0.00041690777252975626},
    {-0.015750488079376845, -0.03821469359696835, -0.16573681127294385, -0.03737124230238446, 0.00823900729850772, 0.0031150711523461752, 0.025116604913438822},
    {-0.11297766102422081, -0.2491742124652637, 0.27356330579866234, 0.0053667613791817705, 0.19321111610126201, 0.10171773248171515, 0.09504502035604623},
    {-0.4583810431839315, 0.5315846490836285, 0.4863228366175729, 0.5265742264584493, 0.27553439498962584, 0.5217519452747653, 0.1280719446355439},
    {-0.8813915783538184, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0},
};
constexpr double kT7inv[7][7] = {
    {-258.13192631998226, -189.0737630813985, -49.08731481793013, -4.110647469661428, -4.053447889315564, 3.112755366607346, -1.6467749135584446},
    {-3.007390169451292, -11.015866078765772, 1.4877994561316563, 2.1303881595592826, -1.8161410868175656, 1.134325587895161, -0.41469904594330353},
    {-8.441963188321084, -0.650525274057515, 6.9406707303698765, -3.2050475255978985, 1.0712809435464785, -0.3548507491216222, 0.09198549132786554},
    {74.6783322350227, 87.40858897990081, 4.024158737379998, -3.714806315158364, -3.4300939859823174, 2.6966048097653124, -0.9386927436075462},
    {58.356528851906575, -10.06877395780018, -30.36638884256667, -1.020020865184866, -0.11241750037842496, 1.8906408310003777, -0.9716486393831483},
    {-299.1862480282521, -243.04074536874478, -48.77710407803787, -2.0386719057419342, 1.673560239861085, -1.0873740320571061, 0.9019382492960993},
    {-93.0765028974353, 23.881631056281144, 39.278880730813846, 14.38891568549108, -3.5104383993993613, 4.8632848855661805, -2.2464827295912397},
};
// clang-format on

template <int stageCount>
void storeTransformPair(TransformPair& pair, const double (&T)[stageCount][stageCount],
                        const double (&TI)[stageCount][stageCount]) {
  for (int col = 1; col <= stageCount; ++col) {
    for (int row = 1; row <= stageCount; ++row) {
      pair.T[(row - 1) + (col - 1) * 7] = T[row - 1][col - 1];
      pair.TI[(row - 1) + (col - 1) * 7] = TI[row - 1][col - 1];
    }
  }
}

// 1-based access to the edge arrays: C(k) counts from 0, DD, ALPH and BETA from 1.
struct StageArrays {
  double* C;
  double* DD;
  double* ALPH;
  double* BETA;
  double& c(int k) const { return C[k]; }
  double& dd(int k) const { return DD[k - 1]; }
  double& alph(int k) const { return ALPH[k - 1]; }
  double& beta(int k) const { return BETA[k - 1]; }
};

}  // namespace

void setTransformMatrices(int maxStages) {
  storeTransformPair(transformMatrices.three, kT3, kT3inv);
  if (maxStages > 3) {
    storeTransformPair(transformMatrices.five, kT5, kT5inv);
  }
  if (maxStages > 5) {
    storeTransformPair(transformMatrices.seven, kT7, kT7inv);
  }
}

void setStageCoefficients(int stageCount, double* C, double* DD, double& realEigenvalue, double* ALPH,
                          double* BETA) {
  const StageArrays a{C, DD, ALPH, BETA};
  a.c(0) = 0.0;
  a.c(stageCount) = 1.0;
  switch (stageCount) {
    case 1:
      // Implicit Euler.
      a.c(1) = 1.0;
      realEigenvalue = 1.0;
      a.dd(1) = -1.0;
      break;
    case 3:
      // The three-stage error weights are constants of the step loop's own three-stage path.
      a.c(1) = 0.15505102572168222;
      a.c(2) = 0.6449489742783178;
      realEigenvalue = 3.6378342527444962;
      a.alph(1) = 2.6810828736277523;
      a.beta(1) = 3.0504301992474105;
      break;
    case 5:
      a.c(1) = 0.05710419611451768;
      a.c(2) = 0.2768430136381238;
      a.c(3) = 0.5835904323689168;
      a.c(4) = 0.8602401356562195;
      a.dd(1) = -27.78093394406464;
      a.dd(2) = 3.641478498049213;
      a.dd(3) = -1.2525477211691187;
      a.dd(4) = 0.5920031671845428;
      a.dd(5) = -0.2;
      realEigenvalue = 6.2867047517292765;
      a.alph(1) = 3.655694325463572;
      a.alph(2) = 5.70095329867179;
      a.beta(1) = 6.543736899360077;
      a.beta(2) = 3.2102656003085497;
      break;
    case 7:
      a.c(1) = 0.029316427159784893;
      a.c(2) = 0.1480785996684843;
      a.c(3) = 0.3369846902811543;
      a.c(4) = 0.5586715187715501;
      a.c(5) = 0.7692338620300545;
      a.c(6) = 0.9269456713197411;
      a.dd(1) = -54.374436894128614;
      a.dd(2) = 7.000024004259187;
      a.dd(3) = -2.355661091987557;
      a.dd(4) = 1.1322890661061344;
      a.dd(5) = -0.6468913267673587;
      a.dd(6) = 0.38753338537535237;
      a.dd(7) = -0.14285714285714285;
      realEigenvalue = 8.936832788405216;
      a.alph(1) = 4.378693561506806;
      a.alph(2) = 7.14105521918764;
      a.alph(3) = 8.511834825102946;
      a.beta(1) = 10.169693283795011;
      a.beta(2) = 6.623045922639276;
      a.beta(3) = 3.281013624325059;
      break;
    default:
      // 2, 4, 6: only the end nodes are set.
      break;
  }
}
