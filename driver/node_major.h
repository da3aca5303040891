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

#include <driver/batch_files.h>
#include <driver/command_line.h>
#include <driver/run_case.h>
#include <model/simulation.h>
#include <model/transport_layout.h>

class NodeMajorOrder {
 public:
  // The order for N cells and M species; the band widths from the model's Jacobian structure with the
  // convection switch.
  NodeMajorOrder(int nCells, int nSpecies, bool convection);
  explicit NodeMajorOrder(const ModelParameters& p)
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
// species, bath[k]): the fluxes never read the integrator's node 0 (see integrateWithJacobian).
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
  AffineSpan affine() const { return {2, N - 1, 2, N - 1, stride, stride, 1, 1}; }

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

// Integrates the run over [0, tEnd] like integrate() of <driver/run_case.h> (slots at their defaults,
// the banner, the clock, one RADAU call), with the Jacobian of `mode`: full, the model's own order and
// RADAU's differences; band, the node-major order with the analytic band of <model/jacobian.h>;
// bandDifferences, the node-major order with RADAU differencing the band in column groups. In every
// mode, when `series` is given, the observer also keeps the rows of the time series. p.y holds the state
// reached afterwards, in the model's layout.
void integrateWithJacobian(Simulation& run, IntegratorCall& call, JacobianMode mode,
                           std::vector<TimeSeriesRow>* series);
