// The resolution warnings: the Donnan layers of a charged membrane and the junction of the initial state.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <driver/resolution.h>

namespace taviro::driver {

namespace {

// Three significant digits, as the warnings show lengths and times.
std::string brief(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// Rounded down or up to two significant digits, so that the advice, taken as it is, passes.
double digitUnit(double value) {
  return std::pow(10.0, std::floor(std::log10(value)) - 1.0);
}
double roundedDown(double value) {
  return std::floor(value / digitUnit(value)) * digitUnit(value);
}
double roundedUp(double value) {
  return std::ceil(value / digitUnit(value)) * digitUnit(value);
}

// The average Debye length of the input (the width of grid modes 1, 2, 4 and 5), m.
double averageDebyeLength(const model::ModelParameters& p) {
  return model::debyeLength(p, model::ionicSums(p).average * p.cs);
}

// What to set for a finest width of at most `width`: the mode's own value where the width follows the
// Debye length, hFine itself otherwise. `centre` asks for a grid fine at the centre too.
std::string finestWidthAdvice(const model::ModelParameters& p, double width, bool centre) {
  const bool fineCentre = centre || model::refinesCentre(p.gridMode);
  const int widthMode = model::finestWidthMode(p.gridMode);
  const std::string shownWidth = brief(roundedDown(width));
  if (widthMode == 1 || widthMode == 2) {
    const double value = roundedUp(averageDebyeLength(p) / width);
    return "gridMode " + std::string(fineCentre ? "5" : "2") + " with value " + brief(value) +
           " or more (finest width " + shownWidth + " m or less)";
  }
  return "gridMode " + std::string(fineCentre ? "3" : "0") + " with hFine " + shownWidth + " m or less";
}

bool isImmobile(const model::ModelParameters& p, int k) {
  return p.diffusivity[k] == 0.0;
}

}  // namespace

DonnanLayer donnanLayer(const model::ModelParameters& p, bool right) {
  const double* bath = right ? p.cRight : p.cLeft;
  const double* half = right ? p.cInitRight : p.cInitLeft;
  double fixedCharge = 0.0;  // sum of z c of the immobile species inside, mol/m3
  double fixedScale = 0.0;
  double mobileScale = 0.0;
  for (int k = 1; k <= p.nSpecies; ++k) {
    if (isImmobile(p, k)) {
      fixedCharge += p.z[k] * half[k] * p.cs;
      fixedScale += std::fabs(p.z[k]) * half[k] * p.cs;
    } else {
      mobileScale += std::fabs(p.z[k]) * bath[k] * p.cs;
    }
  }
  DonnanLayer layer;
  constexpr double kRoundingShare = 1e-9;  // a fixed charge below this share of the ions is none
  if (!(std::fabs(fixedCharge) > kRoundingShare * (fixedScale + mobileScale)))
    return layer;
  // Net charge inside for a step psi: sum over the mobile ions of z c_bath exp(-z psi), plus the fixed
  // charge. It falls monotonically with psi, from the fixed charge's sign at psi = 0 (the bath is
  // neutral) towards the other sign if counter-ions are there to neutralise it.
  const auto netCharge = [&](double psi) {
    double sum = fixedCharge;
    for (int k = 1; k <= p.nSpecies; ++k)
      if (!isImmobile(p, k))
        sum += p.z[k] * bath[k] * p.cs * std::exp(-p.z[k] * psi);
    return sum;
  };
  constexpr double kLargestStep = 100.0;  // RT/F; e^100 still far from overflow
  const double direction = fixedCharge < 0.0 ? -1.0 : 1.0;
  double inner = 0.0;
  double outer = direction;
  while (netCharge(outer) * direction > 0.0) {
    if (std::fabs(outer) >= kLargestStep)
      return layer;  // no counter-ions
    inner = outer;
    outer *= 2.0;
  }
  for (int iteration = 0; iteration < 200 && inner != outer; ++iteration) {
    const double middle = 0.5 * (inner + outer);
    if (middle == inner || middle == outer)
      break;
    (netCharge(middle) * direction > 0.0 ? inner : outer) = middle;
  }
  layer.present = true;
  layer.psi = 0.5 * (inner + outer);
  double mobileSum = 0.0;  // sum of z^2 c of the mobile ions inside
  for (int k = 1; k <= p.nSpecies; ++k) {
    if (isImmobile(p, k) || !(bath[k] > 0.0))
      continue;
    mobileSum += p.z[k] * p.z[k] * bath[k] * p.cs * std::exp(-p.z[k] * layer.psi);
    layer.largestCharge = std::max(layer.largestCharge, std::fabs(p.z[k]));
  }
  layer.debyeLength = model::debyeLength(p, mobileSum);
  return layer;
}

std::vector<std::string> resolutionWarnings(const model::ModelParameters& p, const std::string& fileName) {
  std::vector<std::string> warnings;
  const int N = p.nCells;
  const std::string prefix = "taviro: " + fileName + ": warning: ";

  // The Donnan layers: the boundary whose cells are the most too wide names the numbers.
  double allowedWidth = 0.0;
  double worstExcess = 1.0;
  std::string worst;
  for (const bool right : {false, true}) {
    const DonnanLayer layer = donnanLayer(p, right);
    if (!layer.present)
      continue;
    const double width = (right ? p.cellWidth[N - 1] : p.cellWidth[0]) * p.ls;
    const double allowed =
        kDonnanStepPerCell * layer.debyeLength / std::fabs(layer.largestCharge * layer.psi);
    allowedWidth = allowedWidth == 0.0 ? allowed : std::min(allowedWidth, allowed);
    if (width / allowed > worstExcess) {
      worstExcess = width / allowed;
      worst = std::string("the cells at the ") + (right ? "right" : "left") + " boundary (" + brief(width) +
              " m) are wider than " + brief(allowed) +
              " m = 0.5 lambda/|z psi| of its Donnan layer (Debye length " + brief(layer.debyeLength) +
              " m inside, Donnan step psi = " + brief(layer.psi) +
              " RT/F, z = " + brief(layer.largestCharge) + ")";
    }
  }
  if (!worst.empty()) {
    warnings.push_back(prefix + "grid too coarse for the Donnan layers of the fixed charge: " + worst +
                       "; the membrane potential may be off by 0.3 % to tens of percent: use " +
                       finestWidthAdvice(p, allowedWidth, false) +
                       ", and N large enough that delta stays below about 1.2");
  }

  // The junction of the initial state at the centre.
  double slowest = 0.0;  // smallest diffusivity of a mobile species whose two halves differ
  for (int k = 1; k <= p.nSpecies; ++k) {
    const double scale = std::max(std::fabs(p.cInitLeft[k]), std::fabs(p.cInitRight[k]));
    if (isImmobile(p, k) || !(std::fabs(p.cInitLeft[k] - p.cInitRight[k]) > 1e-9 * scale))
      continue;
    slowest = slowest == 0.0 ? p.diffusivity[k] : std::min(slowest, p.diffusivity[k]);
  }
  if (slowest > 0.0) {
    const double width = std::max(p.cellWidth[N / 2 - 1], p.cellWidth[N / 2]) * p.ls;
    const double followedFrom = kJunctionTimeFactor * width * width / slowest;
    const double guardedFrom = std::min(kTransientFrom, p.tEnd * p.ts);
    if (followedFrom > guardedFrom) {
      const double allowed = std::sqrt(guardedFrom * slowest / kJunctionTimeFactor);
      warnings.push_back(
          prefix +
          "grid too coarse at the centre for the early transient: the cells next to "
          "the initial junction are " +
          brief(width) + " m wide, so V(t) follows the grid, not the diffusion, until about t = " +
          brief(followedFrom) + " s (1.5 h^2/D, D = " + brief(slowest) +
          " m2/s) and may be off by tens of percent before (the steady state is not affected): "
          "for V(t) from " +
          brief(guardedFrom) + " s on use " + finestWidthAdvice(p, allowed, true) +
          (model::refinesCentre(p.gridMode) ? "" : ", N divisible by 4"));
    }
  }
  return warnings;
}

}  // namespace taviro::driver
