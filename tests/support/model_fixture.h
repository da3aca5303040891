// A small membrane model set up directly in a run, without the input reader: N cells of given widths,
// M species with given scaled coefficients, unit scales. The record and the run's state and flux
// scratch are allocated afresh (zero-filled) for every setup; the integrator's work arrays are not.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <model/model.h>
#include <model/model_parameters.h>
#include <model/simulation.h>

struct ModelSpecies {
  double diffCoef;
  double migCoef;
  double z;
  double cLeft;
  double cRight;
};

// Fills run.model afresh: grid from the cell widths (faces from 0, nodes at the centres and on the two
// boundary faces), species coefficients, unit scales, convection off, every convective coefficient 0;
// and the run's state (all 0) and flux scratch for its counts.
inline void setUpModel(taviro::model::Simulation& run, const std::vector<double>& widths,
                       const std::vector<ModelSpecies>& species, double fieldCoef) {
  taviro::model::ModelParameters& p = run.model;
  p = taviro::model::ModelParameters{};
  p.nCells = static_cast<int>(widths.size());
  p.nSpecies = static_cast<int>(species.size());
  p.neq = (p.nSpecies + 1) * (p.nCells + 2);
  p.ls = p.ts = p.cs = p.es = 1.0;
  p.fOverRT = 1.0;
  p.fieldCoef = fieldCoef;
  const std::size_t M1 = species.size() + 1;
  auto zeroArray = [&p](std::size_t count) {
    double* array = allocateArray(p, count);
    std::fill(array, array + count, 0.0);
    return array;
  };
  for (double** array :
       {&p.diffusivity, &p.z, &p.cLeft, &p.cRight, &p.cInitLeft, &p.cInitRight, &p.coefA, &p.coefB, &p.coefC,
        &p.coefD, &p.diffCoef, &p.migCoef, &p.convDiffCoef, &p.convMigCoef, &p.convBoundCoef}) {
    *array = zeroArray(M1);
  }
  for (int k = 1; k <= p.nSpecies; ++k) {
    const ModelSpecies& s = species[static_cast<std::size_t>(k - 1)];
    p.diffCoef[k] = s.diffCoef;
    p.diffusivity[k] = s.diffCoef;
    p.migCoef[k] = s.migCoef;
    p.z[k] = s.z;
    p.cLeft[k] = p.cInitLeft[k] = s.cLeft;
    p.cRight[k] = p.cInitRight[k] = s.cRight;
  }
  const int N = p.nCells;
  p.xFace = zeroArray(static_cast<std::size_t>(N) + 1);
  p.xNode = zeroArray(static_cast<std::size_t>(N) + 2);
  p.cellWidth = zeroArray(static_cast<std::size_t>(N));
  p.xFace[0] = 0.0;
  for (int j = 0; j < N; ++j) {
    p.cellWidth[j] = widths[static_cast<std::size_t>(j)];
    p.xFace[j + 1] = p.xFace[j] + p.cellWidth[j];
  }
  p.xNode[0] = 0.0;
  p.xNode[N + 1] = p.xFace[N];
  for (int j = 1; j <= N; ++j)
    p.xNode[j] = p.xFace[j - 1] + 0.5 * p.cellWidth[j - 1];
  taviro::model::allocateWorkspace(run.workspace, p, {});
  std::fill(run.workspace.y, run.workspace.y + p.neq, 0.0);
  const std::size_t fluxCount = static_cast<std::size_t>(p.nSpecies) * (static_cast<std::size_t>(N) + 1);
  std::fill(run.workspace.faceFluxes, run.workspace.faceFluxes + fluxCount, 0.0);
}

// Widths of a graded, mirror-symmetric grid: each half grows by `ratio` from `finest` towards the centre.
inline std::vector<double> gradedWidths(int nCells, double finest, double ratio) {
  std::vector<double> widths(static_cast<std::size_t>(nCells));
  double w = finest;
  for (int j = 0; j < nCells / 2; ++j, w *= ratio) {
    widths[static_cast<std::size_t>(j)] = w;
    widths[static_cast<std::size_t>(nCells - 1 - j)] = w;
  }
  return widths;
}
