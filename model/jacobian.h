// The analytic Jacobian df/dy of the right-hand side `evalRhs` (<model/model.h>), and its structure.
//
// The entries are derived term by term from the same long-form flux, boundary and field formulas that
// the right-hand side evaluates, for every switch (convection on or off) and scale mode (the scales
// enter only through the coefficients of the record). Rows and columns are model state indices.
//
// What enters a row: the balance of cell r (concentration rows of node r, 1..N) reads the fluxes of its
// faces r - 1 and r; the field equation of face r reads the fluxes of face r only. The flux of species k
// across an interior face r reads c_k on nodes r and r + 1 and the field E_r, and with convection c_i of
// every species on nodes r and r + 1 and on node 0; the boundary fluxes read c_k on nodes 1, 2 (face 0) or
// N - 1, N (face N) and the field of their face. Rows of the boundary nodes and of the spare component
// are zero (their right-hand side is zero).
//
// The columns of node 0 under convection are left out: node 0 holds the bath values, its right-hand
// side is zero, so every Newton increment of its components is exactly zero and the columns never
// multiply anything but zero.
#pragma once

#include <model/model_parameters.h>

namespace taviro::model {

// Receives the entries: add(row, col, value) adds one part of df(row)/dy(col); one entry may come in
// several parts (a cell balance reads two faces), which add up.
class JacobianSink {
 public:
  virtual void add(int row, int col, double value) = 0;

 protected:
  ~JacobianSink() = default;
};

// Every (row, col) that the analytic Jacobian fills, each reported once or more with value 0, for N
// cells, M species and the convection switch (state indices as stateIndex gives them for these counts).
void jacobianStructure(int nCells, int nSpecies, bool convection, JacobianSink& sink);

// The entries df/dy of the record p at the state y (model layout). Only entries of the structure are
// reported.
void analyticJacobian(const ModelParameters& p, const double* y, JacobianSink& sink);

}  // namespace taviro::model
