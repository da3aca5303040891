// A run under a protocol (<driver/protocol.h>), of the baths and of a clamp (<model/clamp.h>): the time
// span cut at every change into segments, each integrated by a RADAU call of its own from the state the
// one before reached, so that no step ever straddles a discontinuity of the boundary values or of the
// clamp (a step) or of their rate (the ends of a ramp).
//
// At the start of a segment its bath values take effect: the record's cLeft and cRight of the species
// (scaled, as the reader scales them) and the boundary nodes of the state, which hold them. Inside a
// ramp's segment the bath values move with time: before every evaluation of the right-hand side, of
// the Jacobian and of the observer the record receives the values of that time, and the derivative of
// the boundary nodes is the ramp's rate, so that they follow the same straight line in the state.
//
// The observer's files go on as one series: the rows carry on their step numbers from segment to
// segment, and the row at a change time is written once, from the state the new segment starts with
// (the new bath values in the profiles; the potential and the field are continuous there): the last
// call of the segment before, at the same time, writes nothing. The statistics are the sums over the
// segments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <driver/batch_files.h>
#include <driver/command_line.h>
#include <driver/protocol.h>
#include <model/simulation.h>

namespace taviro::driver {

struct IntegratorCall;

// One bath value that moves linearly through a ramp's segment, scaled: value(x) = start + rate (x - from).
struct BathRamp {
  int species = 0;
  bool right = false;  // cRight; else cLeft
  double start = 0.0;
  double rate = 0.0;  // per scaled time
  double end = 0.0;   // the value the ramp reaches, as its row gives it
};

// One segment of a run with a protocol, in scaled time.
struct ProtocolSegment {
  double from = 0.0;
  double to = 0.0;
  struct Value {
    int species = 0;
    bool right = false;
    double value = 0.0;  // scaled, in force from `from` on
  };
  std::vector<Value> values;    // every bath value the protocol sets
  std::vector<BathRamp> ramps;  // inside a ramp
  // A current or voltage column: the clamp's value at `from` and at `to` (SI; they differ inside a
  // ramp only), at the times of the protocol in s.
  bool clamps = false;
  double clampStart = 0.0;
  double clampEnd = 0.0;
  double fromSeconds = 0.0;
  double toSeconds = 0.0;
  int callOffset = 0;         // observer calls shown before this segment's first
  bool endsAtChange = false;  // the segment after writes the row at `to`
};

// The segments of a protocol for the run's record (its scales and end time). A change that changes
// nothing (a row with the values in force, where no ramp begins or ends) does not cut the span; a row
// at t = 0 sets the start values of the first segment.
std::vector<ProtocolSegment> protocolSegments(const Protocol& protocol, const model::ModelParameters& p);

// The bath values of a ramp's segment at the scaled time x, into the record.
void rampBaths(const ProtocolSegment& segment, model::ModelParameters& p, double x);
// The derivatives of the boundary nodes inside a ramp's segment, the ramps' rates, into the right-hand
// side f of a layout (<model/transport_layout.h>) for N cells; the model gives them 0.
template <class Layout>
void writeBathRates(const ProtocolSegment& segment, const Layout& at, int nCells, double* f) {
  for (const BathRamp& ramp : segment.ramps)
    f[at.conc(ramp.species, ramp.right ? nCells + 1 : 0)] = ramp.rate;
}
// Whether the observer's call at scaled time x is the segment's last, whose row the next one writes.
bool isChangeRow(const ProtocolSegment& segment, double x);

// The clamp a protocol's current or voltage column makes (open circuit without one), its value at
// t = 0 as a constant; integrateProtocol gives it each segment's piece of the schedule.
model::Clamp protocolClamp(const Protocol& protocol);
// The clamp's schedule through a segment: constant, or the straight line of a ramp.
void clampSegment(const ProtocolSegment& segment, model::Clamp& clamp);

// The integration of runCase under a protocol: the banner and the clock once, then a RADAU call per
// segment through the edge of the mode. A clamp of the protocol follows its segments: a current step
// restarts the integration like a bath step, and a voltage step charges the membrane's capacitance at
// once (the field shifted uniformly to the new potential, as at the start of a clamp). The state reached is
// in the run's state afterwards, the time reached and the return code in `call`, and the statistics slots
// hold the sums over the segments. An early end of a segment (its return code, a stop asked by a signal) ends
// the run there.
void integrateProtocol(model::Simulation& run, IntegratorCall& call, JacobianMode mode,
                       std::vector<TimeSeriesRow>* series, const Protocol& protocol);

// The protocol that a run asks for, read for the case `text` of casePath (an input file or a TOML
// case); nullopt when the case itself does not read (its own refusal follows in the run). Throws
// DriverError for a protocol that does not open or that the reader refuses.
std::optional<Protocol> loadProtocol(const std::string& protocolPath, const std::string& casePath,
                                     const std::string& text);

// The protocol file copied into the result directory as "protocol.csv", a result file of the run (a
// later run removes it with the others). A case file of that name is refused: the copy would replace it.
inline constexpr const char* kProtocolCopy = "protocol.csv";
void copyProtocolIntoResults(model::Simulation& run, const Protocol& protocol, const std::string& casePath);

// The columns a protocol adds to "experiment.csv" (<driver/experiment_file.h>): the membrane potential
// when no clamp writes it, then every bath value the protocol changes, "<its header> [mol/m3]", as
// Protocol::valueAt gives it at the row's time.
class ExperimentFile;
void addProtocolColumns(ExperimentFile& file, const Protocol& protocol, bool clamped);

}  // namespace taviro::driver
