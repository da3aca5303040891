// The model parameters of one TAVIRO run: the record that the input reader fills and the transport
// model, the step observer and the result files read, with the physics that derives its scaled
// coefficients (Debye lengths, the choice of scales, the scaled transport coefficients) and the
// allocation of its arrays. The record is what was read and what is derived from it; the state and the
// working arrays of a run are the run's own (<model/simulation.h>).
//
// Conventions that hold for every field:
// - The input reader fills the record once; afterwards only the grid arrays (by `buildGrid`) change,
//   and, in a run under a bath protocol, the bath values cLeft and cRight (with convConst) at each
//   change and along a ramp, set by the driver between evaluations.
// - Values the model uses are in scaled units: x/ls, t/ts, c/cs, E/es. `d`, `hFine`, `convConc`,
//   `temperature`, `permittivity` and `diffusivity` stay physical (SI units).
// - Per-species arrays hold M + 1 doubles and are indexed by the species number 1..M; element 0 exists
//   but is never used.
// - Every array is allocated by `allocateDerivedArrays` (or `allocateArray`) and owned by the record,
//   which frees it when the record ends. Nothing is zero-filled on allocation. The record can be
//   moved (the arrays stay where they are) but not copied.
// - There is no record of the process: whoever runs the model owns one (in a `Simulation`,
//   <model/simulation.h>) and hands it to every function that reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace taviro::model {

// Physical constants of every run; with them every input is in SI units.
inline constexpr double kFaraday = 96485.0;    // F, C/mol
inline constexpr double kGasConstant = 8.314;  // R, J/(mol K)

struct ModelParameters {
  // Counts.
  int nCells = 0;    // N, number of grid cells; even
  int nSpecies = 0;  // M, number of ionic species
  int nUniform = 0;  // cells of the finest width at each end of the domain
  int neq = 0;       // (M + 1)(N + 2), components of the state vector

  // Switches.
  int scaleMode = 0;       // 0: unit scales; 1: Debye scales; 2: Debye scales divided by line 3; else line 3
  int gridMode = 0;        // 1: hFine = Debye length; 2: hFine = Debye length / hFine; 3-5: as 0-2 with a
                           // fine centre too (see `refinesCentre`); else as read
  int snapshotFlag = 0;    // nonzero: the observer writes one profile file per call
  int convectionFlag = 0;  // nonzero: the interior fluxes carry the convective term

  // Physical inputs.
  double d = 0.0;             // thickness of the domain, m
  double hFine = 0.0;         // finest cell width, m
  double convConc = 0.0;      // concentration dividing every convective coefficient, mol/m3
  double temperature = 0.0;   // T, K
  double permittivity = 0.0;  // absolute permittivity, F/m
  double tEnd = 0.0;          // end time; scaled (divided by ts) after reading

  // Scales of length, time, concentration and field.
  double ls = 1.0;
  double ts = 1.0;
  double cs = 1.0;
  double es = 1.0;

  // Derived constants.
  double fOverRT = 0.0;    // F/(R T)
  double fieldCoef = 0.0;  // ls cs F / (es eps), coefficient of the field equation
  double convConst = 0.0;  // (cs/convConc) sum_k coefB_k cLeft_k, constant of the convective velocity

  // Per-species arrays, indexed 1..M.
  double* diffusivity = nullptr;    // D_k, physical
  double* z = nullptr;              // charge number; a fractional value stays fractional
  double* cLeft = nullptr;          // left bath concentration, scaled
  double* cRight = nullptr;         // right bath concentration, scaled
  double* cInitLeft = nullptr;      // initial concentration of the left half, scaled
  double* cInitRight = nullptr;     // initial concentration of the right half, scaled
  double* coefA = nullptr;          // species line 6, times ts/ls
  double* coefB = nullptr;          // species line 7, times ts/ls
  double* coefC = nullptr;          // species line 8, times ts/ls (not used further)
  double* coefD = nullptr;          // species line 9, times ts/ls (not used further)
  double* diffCoef = nullptr;       // (ts/ls^2) D_k
  double* migCoef = nullptr;        // (ts es/ls) (F/RT) z_k D_k
  double* convDiffCoef = nullptr;   // (ts cs/(ls^2 convConc)) D_k
  double* convMigCoef = nullptr;    // (ts cs es/(convConc ls)) (F/RT) z_k D_k
  double* convBoundCoef = nullptr;  // (cs/convConc) coefA_k

  // Grid, scaled lengths.
  double* xFace = nullptr;      // N + 1 faces, 0..N
  double* xNode = nullptr;      // N + 2 nodes: boundary, N cell centres, boundary
  double* cellWidth = nullptr;  // N cells: cellWidth[j] = xFace[j + 1] - xFace[j]

  // The heading line of each species block as the input gives it (without its line break), at [k - 1].
  std::vector<std::string> speciesHeadings;

  // Owners of the arrays above.
  std::vector<std::unique_ptr<double[]>> ownedDoubles;
};

// A new array of `count` doubles owned by p (not zero-filled).
double* allocateArray(ModelParameters& p, std::size_t count);

// ---- Sizes, arrays and scales -------------------------------------------------------------------
// The functions below compute in the order written: the run's last digits depend on it.

// From M, N and the temperature: F/(RT) and neq = (M + 1)(N + 2).
void deriveSizes(ModelParameters& p);

// Allocates the derived per-species arrays (diffCoef, migCoef and the three convective coefficients)
// and the grid for the counts in p, freeing every array p held before. The per-species arrays of the
// input (diffusivity, z, the four concentrations, coefA-coefD) belong to whoever fills them, the input
// reader one per species row of its table, with `allocateArray` after this call. Throws std::bad_alloc
// when the memory is not there.
void allocateDerivedArrays(ModelParameters& p);

// Debye length sqrt(R T eps / (F^2 S)) for a sum S of z^2 c, with the temperature and permittivity of p.
double debyeLength(const ModelParameters& p, double S);

// Sums of z^2 c over the species, in species order, of the four compositions as read (unscaled).
struct IonicSums {
  double membraneLeft = 0.0;   // initial left half
  double membraneRight = 0.0;  // initial right half
  double left = 0.0;           // left bath
  double right = 0.0;          // right bath
  double average = 0.0;        // A = (S1 + S2 + S3 + S4)/(4 M)
};
IonicSums ionicSums(const ModelParameters& p);

// The four scale values as given in the input, before the scale mode applies them.
struct ScaleInput {
  double ls = 0.0;
  double ts = 0.0;
  double cs = 0.0;
  double es = 0.0;
};

// Scales by scaleMode: 0 unit scales; 1 the Debye scales (length = the average Debye length lambda,
// concentration ten times the average sum, field RT/(F ls), time 10 D_1/d^2); 2 the Debye scales divided
// by the given values; any other mode the given values as they are.
void chooseScales(ModelParameters& p, const ScaleInput& given, double averageSum, double lambda);

// Grid modes 3, 4 and 5 choose the finest width as modes 0, 1 and 2 do and place cells of that width at
// the centre as well as at the boundaries, where the two initial halves meet; every other mode keeps the
// grid that is fine at the boundaries only.
inline bool refinesCentre(int gridMode) {
  return gridMode >= 3 && gridMode <= 5;
}
// The mode that chooses the finest width: 3, 4 and 5 choose as 0, 1 and 2; every other mode as itself.
inline int finestWidthMode(int gridMode) {
  return refinesCentre(gridMode) ? gridMode - 3 : gridMode;
}

// The finest cell width by gridMode (through `finestWidthMode`): 1 the average Debye length lambda,
// 2 lambda divided by the value read; otherwise the value read stays.
void chooseFinestWidth(ModelParameters& p, double lambda);

// Converts the record to scaled units once the scales are chosen: tEnd divided by ts, concentrations
// divided by cs, coefficients of lines 6-9 multiplied by ts/ls, and the transport coefficients of every
// species, the field coefficient and the convective constant derived.
void scaleParameters(ModelParameters& p);

}  // namespace taviro::model
