// The band modes of a run: the state in node-major order at the edge of the integrator.
//
// The model keeps its own layout (species by species, <model/model.h>); its Jacobian is then a wide
// matrix. Ordered node by node instead, the Jacobian is a narrow band: the balance of a cell reads its
// two neighbours and the fields of its two faces, the field equation of a face reads the concentrations
// of its two nodes and its own field. The order, in integrator slots 1..neq:
//
//   spare, c(0), c(1), E_0, E_1, c(2), E_2, c(3), E_3, ..., c(N-1), E_{N-1}, E_N, c(N), c(N+1)
//
// with c(j) = c_1 .. c_M of node j and E_r the field of face r. The plain interleaving c(j), E_j would
// put E_0 before c(1); but the one-sided boundary flux of face 0 reads nodes 1 and 2, so the row of E_0
// would reach 2M + 1 columns ahead. Placed just after c(1) (and E_N just before c(N), its mirror image)
// the band is M + 2 wide on either side without convection. With convection every interior flux reads
// every species of its two nodes, which widens the band; it also reads node 0, whose columns are left
// out of the band (<model/jacobian.h>: their increments are exactly zero).
//
// The permutation is applied at the integrator's edge only, in both directions: the right-hand side, the
// Jacobian and the observer see the model's layout, so every result file is written as in full mode.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

#include <optional>

#include <driver/batch_files.h>
#include <driver/command_line.h>
#include <model/simulation.h>
#include <model/transport_layout.h>

namespace taviro::driver {

class SteadyWatch;  // <driver/steady_state.h>

class NodeMajorOrder {
 public:
  // The order for N cells and M species; the band widths from the model's Jacobian structure with the
  // convection switch.
  NodeMajorOrder(int nCells, int nSpecies, bool convection);
  explicit NodeMajorOrder(const model::ModelParameters& p)
      : NodeMajorOrder(p.nCells, p.nSpecies, p.convectionFlag != 0) {}

  int size() const { return static_cast<int>(modelIndex_.size()); }
  // Integrator slot (1..neq) of the model index s (0..neq-1), and back.
  int slot(int s) const { return slot_[static_cast<std::size_t>(s)]; }
  int modelIndex(int slot) const { return modelIndex_[static_cast<std::size_t>(slot - 1)]; }
  int lowerBandwidth() const { return lower_; }
  int upperBandwidth() const { return upper_; }
  // Whether the column of model index s is kept out of the band (node 0 under convection).
  bool isLeftOut(int s) const;

  void toIntegrator(const double* model, double* integrator) const;  // model layout -> slots
  void toModel(const double* integrator, double* model) const;       // slots -> model layout

 private:
  std::vector<int> slot_;        // neq entries, by model index
  std::vector<int> modelIndex_;  // neq entries, by slot - 1
  int lower_ = 0;
  int upper_ = 0;
  int nodeCount_ = 0;  // N + 2
  int speciesCount_ = 0;
  bool convection_ = false;
};

// Where the node-major order puts each component, as the layouts of <model/transport_layout.h> tell
// it (index = integrator slot - 1), computed rather than looked up so that the right-hand side and the
// Jacobian read and write the integrator's vectors directly. Node 0 is read from `bath` (its value by
// species, bath[k]): the fluxes never read the integrator's node 0 (see IntegratorEdge).
struct NodeMajorLayout {
  NodeMajorLayout(int nCells, int nSpecies, const double* bathValues)
      : N(nCells), M(nSpecies), stride(static_cast<std::size_t>(nSpecies) + 1), bath(bathValues) {}
  std::size_t conc(int k, int j) const {
    const std::size_t species = static_cast<std::size_t>(k);
    if (j >= 2 && j <= N - 1)
      return static_cast<std::size_t>(j) * stride + species;
    if (j == 0)
      return species;
    if (j == 1)
      return static_cast<std::size_t>(M) + species;
    if (j == N)
      return static_cast<std::size_t>(N) * stride + 1 + species;
    return static_cast<std::size_t>(N + 1) * stride + species;  // node N + 1
  }
  std::size_t field(int r) const {
    if (r >= 2 && r <= N - 1)
      return static_cast<std::size_t>(r + 1) * stride;
    if (r == 0)
      return 2 * static_cast<std::size_t>(M) + 1;
    if (r == 1)
      return 2 * static_cast<std::size_t>(M) + 2;
    return static_cast<std::size_t>(N) * stride + 1;  // face N
  }
  double nodeZero(const double*, int k) const { return bath[k]; }
  // Node j of c(j) at j stride and face r at (r + 1) stride, from node and face 2 to N - 1.
  model::AffineSpan affine() const { return {2, N - 1, 2, N - 1, stride, stride, 1, 1}; }

  int N;
  int M;
  std::size_t stride;  // M + 1 components per node and face in the interior
  const double* bath;
};

// Adds the analytic entries into the integrator's band storage: df(i)/dy(j) in storage row
// i - j + mu + 1 of column j, for the slots i, j (node-major index + 1). The columns of node 0 under
// convection (indices 1..M) are left out.
class NodeMajorBandSink {
 public:
  NodeMajorBandSink(const NodeMajorOrder& order, bool convection, int nSpecies, double* band, int ld)
      : band_(band),
        ld_(static_cast<std::size_t>(ld)),
        upper_(static_cast<std::size_t>(order.upperBandwidth())),
        leftOutEnd_(convection ? static_cast<std::size_t>(nSpecies) + 1 : 0) {}
  void add(std::size_t row, std::size_t col, double value) {
    if (col < leftOutEnd_ && col >= 1)
      return;
    // Storage row (1-based) i - j + mu + 1 with i = row + 1, j = col + 1.
    const std::size_t storageRow = row + upper_ + 1 - col;
    assert(storageRow >= 1 && storageRow <= ld_);
    band_[col * ld_ + storageRow - 1] += value;
  }

 private:
  double* band_;
  std::size_t ld_;
  std::size_t upper_;
  std::size_t leftOutEnd_;
};

// The band widths of the node-major order for N cells (even, at least 2), M species and the convection
// switch, without building the order for all N cells: from N = 16 on the rows of the boundary regions
// and of the interior are all there, and the widths no longer change. The input reader sizes the
// workspace with them before anything is allocated.
struct BandWidths {
  int lower = 0;
  int upper = 0;
};
BandWidths nodeMajorBandWidths(int nCells, int nSpecies, bool convection);

// The integrator's edge of a run: what RADAU's callbacks find behind realParams, for every Jacobian
// mode. In the full mode RADAU integrates the run's own state with the model's right-hand side and
// differences the whole Jacobian. In the band modes it integrates a node-major copy of the state, with
// the analytic band of <model/jacobian.h> (`band`) or differencing the band in column groups
// (`bandDifferences`). In every mode the observer writes the files from the model's layout and, when
// `series` is given, also keeps the rows of the time series.
struct ProtocolSegment;  // <driver/protocol_run.h>

class IntegratorEdge {
 public:
  IntegratorEdge(model::Simulation& run, JacobianMode mode, std::vector<TimeSeriesRow>* series);

  // The number of equations RADAU integrates: neq, and the current behind them under voltage clamp.
  int size() const { return size_; }
  // Under voltage clamp: the constraint's zero in the mass matrix (widths 0), the current an index-2
  // component, and in a band mode the current's column and the constraint's row as the border of the
  // band (RADAU_BORDERED with one border component).
  bool hasMassMatrix() const { return voltageClamp_; }
  int borderCount() const { return voltageClamp_ && order_ ? 1 : 0; }

  // The Jacobian as RADAU is told it: analytic or not, and its bandwidths (size() and 0: full).
  int jacIsAnalytic() const { return analytic_ ? 1 : 0; }
  int lowerBandwidth() const;
  int upperBandwidth() const;
  // The state handed to RADAU: the node-major copy, or the run's own.
  double* state();
  // After the integration: the state reached, back in the run's state in the model's layout.
  void copyStateBack();
  double* realParams() { return reinterpret_cast<double*>(this); }
  // From now on the observer ends the integration once `watch` finds the run steady (nullptr: never).
  void stopWhenSteady(SteadyWatch* watch) { steadyWatch_ = watch; }
  // A state in the integrator's order (one interpolated by the dense output, say) in the model's layout.
  void toModelOrder(const double* integratorY, double* modelY) const;
  // The segment of a run under a bath protocol that this edge integrates (<driver/protocol_run.h>):
  // its moving bath values, its step numbers, its change row. nullptr (the default): the whole run.
  void followSegment(const ProtocolSegment* segment) { segment_ = segment; }

  // RADAU's callbacks, for realParams().
  static void rhs(int* n, double* x, double* y, double* f, double* realParams, int* intParams);
  static void jacobian(int* n, double* x, double* y, double* jacobianOut, int* jacobianLd, double* realParams,
                       int* intParams);
  static void observer(int* callNumber, double* stepStart, double* x, double* y, double* cont,
                       int* contLength, int* n, double* realParams, int* intParams, int* stopRequest);
  static void mass(int* reducedSize, double* massOut, int* ldMas, double* realParams, int* intParams);

 private:
  model::Simulation& run_;
  std::vector<TimeSeriesRow>* series_;
  SteadyWatch* steadyWatch_ = nullptr;
  bool analytic_ = false;
  std::optional<NodeMajorOrder> order_;  // the band modes
  std::vector<double> state_;            // node-major, handed to RADAU
  // The right-hand side and the Jacobian read node 0 from the bath values, never from the integrator's
  // vector: a band differenced in column groups is then not disturbed by the columns of node 0 left
  // out of it under convection.
  std::vector<double> bath_;
  std::optional<NodeMajorLayout> layout_;
  const ProtocolSegment* segment_ = nullptr;
  bool voltageClamp_ = false;
  int size_ = 0;
};

}  // namespace taviro::driver
