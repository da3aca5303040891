// The node-major order, its band widths and the integrator's edge of a band-mode run.
#include <algorithm>
#include <cassert>
#include <cstddef>

#include <driver/node_major.h>
#include <driver/protocol_run.h>
#include <driver/steady_state.h>
#include <model/clamp.h>
#include <model/jacobian.h>
#include <model/jacobian_layout.h>
#include <model/model.h>
#include <model/transport_layout.h>

namespace taviro::driver {

namespace {

// The model indices in integrator order (see the header).
std::vector<int> nodeMajorSequence(int N, int M) {
  const auto index = [&](int k, int j) { return (k - 1) * (N + 2) + j + 1; };  // stateIndex
  std::vector<int> sequence;
  sequence.reserve(static_cast<std::size_t>(M + 1) * static_cast<std::size_t>(N + 2));
  const auto node = [&](int j) {
    for (int k = 1; k <= M; ++k)
      sequence.push_back(index(k, j));
  };
  const auto face = [&](int r) { sequence.push_back(index(M + 1, r)); };
  sequence.push_back(0);  // the spare component
  node(0);
  node(1);
  face(0);
  face(1);
  for (int j = 2; j <= N - 1; ++j) {
    node(j);
    face(j);
  }
  face(N);
  node(N);
  node(N + 1);
  return sequence;
}

// The widest reach of the structure's entries below and above the diagonal.
class WidthSink final : public model::JacobianSink {
 public:
  WidthSink(const std::vector<int>& slot, const NodeMajorOrder& order) : slot_(slot), order_(order) {}
  void add(int row, int col, double) override {
    if (order_.isLeftOut(col))
      return;
    const int i = slot_[static_cast<std::size_t>(row)];
    const int j = slot_[static_cast<std::size_t>(col)];
    lower = std::max(lower, i - j);
    upper = std::max(upper, j - i);
  }
  int lower = 0;
  int upper = 0;

 private:
  const std::vector<int>& slot_;
  const NodeMajorOrder& order_;
};

// The current a voltage clamp starts with: the one that keeps d phi_N/dt at the rate the schedule
// starts with (0 for a constant V, the ramp's under a protocol), so that the first row of a ramp shows
// the displacement current C dV/dt beside the conduction current. With the potential weights w_r,
// d phi_N/dt = -fieldCoef (sum_r w_r C_r + I sum_r w_r) (scaled), C_r the conduction current of face r.
double initialClampCurrent(const model::Simulation& run) {
  const model::ModelParameters& p = run.model;
  const double I = consistentClampCurrent(p, run.workspace.y, run.workspace.faceFluxes);
  const model::Schedule& V = run.clamp.voltage;
  if (V.times.size() < 2 || V.values[1] == V.values[0])
    return I;
  const double rate = scaledPotential(p, (V.values[1] - V.values[0]) / (V.times[1] - V.times[0]) * p.ts);
  double weights = 0.0;
  for (int r = 0; r <= p.nCells; ++r)
    weights += potentialWeight(p, r);
  return I - rate / (p.fieldCoef * weights);
}

}  // namespace

NodeMajorOrder::NodeMajorOrder(int nCells, int nSpecies, bool convection)
    : modelIndex_(nodeMajorSequence(nCells, nSpecies)),
      nodeCount_(nCells + 2),
      speciesCount_(nSpecies),
      convection_(convection) {
  slot_.assign(modelIndex_.size(), 0);
  for (std::size_t at = 0; at < modelIndex_.size(); ++at)
    slot_[static_cast<std::size_t>(modelIndex_[at])] = static_cast<int>(at) + 1;
  WidthSink widths(slot_, *this);
  jacobianStructure(nCells, nSpecies, convection, widths);
  lower_ = widths.lower;
  upper_ = widths.upper;
}

bool NodeMajorOrder::isLeftOut(int s) const {
  // Model index s of species k on node 0 is (k - 1)(N + 2) + 1.
  return convection_ && s >= 1 && (s - 1) % nodeCount_ == 0 && (s - 1) / nodeCount_ < speciesCount_;
}

void NodeMajorOrder::toIntegrator(const double* model, double* integrator) const {
  const std::size_t n = modelIndex_.size();
  for (std::size_t at = 0; at < n; ++at)
    integrator[at] = model[modelIndex_[at]];
}

void NodeMajorOrder::toModel(const double* integrator, double* model) const {
  const std::size_t n = modelIndex_.size();
  for (std::size_t at = 0; at < n; ++at)
    model[modelIndex_[at]] = integrator[at];
}

BandWidths nodeMajorBandWidths(int nCells, int nSpecies, bool convection) {
  const NodeMajorOrder order(std::min(nCells, 16), nSpecies, convection);
  return {order.lowerBandwidth(), order.upperBandwidth()};
}

IntegratorEdge::IntegratorEdge(model::Simulation& run, JacobianMode mode, std::vector<TimeSeriesRow>* series)
    : run_(run),
      series_(series),
      analytic_(mode == JacobianMode::band),
      voltageClamp_(run.clamp.kind == model::ClampKind::voltage),
      size_(run.model.neq + (voltageClamp_ ? 1 : 0)) {
  const model::ModelParameters& p = run.model;
  setClampedInitialField(p, run.clamp, run.workspace.y);
  const double* const y = run.workspace.y;
  if (mode == JacobianMode::full) {
    if (voltageClamp_) {
      // The run's state and the current behind it.
      state_.assign(y, y + p.neq);
      state_.push_back(initialClampCurrent(run));
    }
    return;
  }
  order_.emplace(p);
  state_.resize(static_cast<std::size_t>(size_));
  order_->toIntegrator(y, state_.data());
  if (voltageClamp_)
    state_.back() = initialClampCurrent(run);
  // The bath values of node 0 as the initial state holds them.
  bath_.assign(static_cast<std::size_t>(p.nSpecies) + 1, 0.0);
  for (int k = 1; k <= p.nSpecies; ++k)
    bath_[static_cast<std::size_t>(k)] = y[stateIndex(p, k, 0)];
  layout_.emplace(p.nCells, p.nSpecies, bath_.data());
}

int IntegratorEdge::lowerBandwidth() const {
  return order_ ? order_->lowerBandwidth() : size_;
}

int IntegratorEdge::upperBandwidth() const {
  return order_ ? order_->upperBandwidth() : 0;
}

double* IntegratorEdge::state() {
  return order_ || voltageClamp_ ? state_.data() : run_.workspace.y;
}

void IntegratorEdge::copyStateBack() {
  if (order_)
    order_->toModel(state_.data(), run_.workspace.y);
  else if (voltageClamp_)
    std::copy(state_.begin(), state_.begin() + run_.model.neq, run_.workspace.y);
}

void IntegratorEdge::toModelOrder(const double* integratorY, double* modelY) const {
  if (order_)
    order_->toModel(integratorY, modelY);
  else
    std::copy(integratorY, integratorY + run_.model.neq, modelY);
}

// The right-hand side straight from the integrator's vector into its output, in node-major order.
void IntegratorEdge::rhs(int* n, double* x, double* y, double* f, double* realParams, int* intParams) {
  IntegratorEdge& edge = *reinterpret_cast<IntegratorEdge*>(realParams);
  if (edge.segment_ != nullptr)
    rampBaths(*edge.segment_, edge.run_.model, *x);
  if (!edge.order_) {
    model::evalRhs(n, x, y, f, simulationParams(edge.run_), intParams);
    if (edge.segment_ != nullptr)
      writeBathRates(*edge.segment_, model::ModelLayout(edge.run_.model), edge.run_.model.nCells, f);
    return;
  }
  const model::ModelParameters& p = edge.run_.model;
  evaluateClampedRhsIn(p, edge.run_.clamp, *x, y, f, *edge.layout_, edge.run_.workspace.faceFluxes,
                       static_cast<std::size_t>(p.neq));
  if (edge.segment_ != nullptr)
    writeBathRates(*edge.segment_, *edge.layout_, p.nCells, f);
}

// The analytic band (band mode only: RADAU calls no Jacobian routine in the other modes).
void IntegratorEdge::jacobian(int*, double* x, double* y, double* jacobianOut, int* jacobianLd,
                              double* realParams, int*) {
  IntegratorEdge& edge = *reinterpret_cast<IntegratorEdge*>(realParams);
  assert(edge.order_);
  if (edge.segment_ != nullptr)
    rampBaths(*edge.segment_, edge.run_.model, *x);
  const NodeMajorOrder& order = *edge.order_;
  const model::ModelParameters& p = edge.run_.model;
  const std::size_t ld = static_cast<std::size_t>(*jacobianLd);
  std::fill(jacobianOut, jacobianOut + ld * static_cast<std::size_t>(order.size()), 0.0);
  NodeMajorBandSink sink(order, p.convectionFlag != 0, p.nSpecies, jacobianOut, *jacobianLd);
  analyticJacobianIn(p, y, *edge.layout_, sink);
  if (edge.voltageClamp_) {
    // The border behind the band (its storage covers the current's column too): the current's
    // column, then the constraint's row.
    const std::size_t n = static_cast<std::size_t>(edge.size_);
    double* const column = jacobianOut + ld * n;
    std::fill(jacobianOut + ld * static_cast<std::size_t>(order.size()), column, 0.0);
    voltageClampBorder(p, *edge.layout_, static_cast<std::size_t>(p.neq), column, column + n);
  }
}

// M = diag(1, ..., 1, 0): the constraint of the voltage clamp is algebraic.
void IntegratorEdge::mass(int* reducedSize, double* massOut, int*, double*, int*) {
  const int n = *reducedSize;
  std::fill(massOut, massOut + n, 1.0);
  massOut[n - 1] = 0.0;
}

void IntegratorEdge::observer(int* callNumber, double* stepStart, double* x, double* y, double* cont,
                              int* contLength, int* n, double* realParams, int* intParams, int* stopRequest) {
  IntegratorEdge& edge = *reinterpret_cast<IntegratorEdge*>(realParams);
  model::Simulation& run = edge.run_;
  const model::ModelParameters& p = run.model;
  int shownCall = *callNumber;
  if (edge.segment_ != nullptr) {
    // Under a protocol the series goes on: the step numbers carry on, and the change row is the next
    // segment's.
    if (isChangeRow(*edge.segment_, *x))
      return;
    shownCall += edge.segment_->callOffset;
    rampBaths(*edge.segment_, run.model, *x);
  }
  double* modelY = y;
  if (edge.order_) {
    modelY = run.workspace.y;  // the run's state is free during the integration
    edge.order_->toModel(y, modelY);
  }
  const double t = *x * p.ts;
  if (edge.voltageClamp_)
    run.currentDensity = physicalCurrent(p, y[p.neq]);
  else if (run.clamp.kind == model::ClampKind::current)
    run.currentDensity = run.clamp.current.at(t);
  model::observeStep(&shownCall, stepStart, x, modelY, cont, contLength, n, simulationParams(run), intParams,
                     stopRequest);
  if (edge.series_ == nullptr && edge.steadyWatch_ == nullptr)
    return;
  const double memPot = membranePotential(p, modelY);
  if (edge.series_ != nullptr) {
    edge.series_->push_back({t, memPot, static_cast<double>(run.elapsedSeconds),
                             modelY[stateIndex(p, p.nSpecies + 1, 0)] * p.es, run.currentDensity,
                             edge.voltageClamp_ ? run.clamp.voltage.at(t) : memPot});
  }
  // The step's files are whole: a steady run may end here like one stopped from outside.
  // (At the end time itself the run ends anyway, as a run to the end.)
  // Under voltage clamp the potential is held: the current is what settles.
  const double watched = edge.voltageClamp_ ? run.currentDensity : memPot;
  if (edge.steadyWatch_ != nullptr && edge.steadyWatch_->observe(t, watched, modelY) && *x < p.tEnd)
    *stopRequest = -1;
}

}  // namespace taviro::driver
