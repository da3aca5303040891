// A run under a bath protocol: segments, the bath values of each, and the integration segment by
// segment.
#include <driver/protocol_run.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <driver/console.h>
#include <driver/exit_codes.h>
#include <driver/experiment_file.h>
#include <driver/input.h>
#include <driver/node_major.h>
#include <driver/run_case.h>
#include <driver/toml_case.h>
#include <integrator/radau_slots.h>
#include <model/model.h>
#include <model/output.h>

namespace taviro::driver {

namespace {

const int kLeftRow = valueIndex("cLeft");

double* bathArray(model::ModelParameters& p, bool right) {
  return right ? p.cRight : p.cLeft;
}

// Whether a row cuts the time span: a change of a value, or the start or the end of a ramp.
bool cutsAt(const Protocol& protocol, std::size_t rowIndex) {
  const std::vector<ProtocolRow>& rows = protocol.rows();
  const ProtocolRow& row = rows[rowIndex];
  if (row.ramp || (rowIndex + 1 < rows.size() && rows[rowIndex + 1].ramp))
    return true;
  for (std::size_t c = 0; c < protocol.columns().size(); ++c) {
    const double before = rowIndex == 0 ? protocol.columns()[c].startValue : rows[rowIndex - 1].values[c];
    if (row.values[c] != before)
      return true;
  }
  return false;
}

// Puts the bath values in force at the start of a segment into the record and the boundary nodes of
// the state; the convective constant follows the left bath.
void applySegmentStart(const ProtocolSegment& segment, model::ModelParameters& p, double* y) {
  bool leftChanged = false;
  for (const ProtocolSegment::Value& value : segment.values) {
    double* const bath = bathArray(p, value.right);
    leftChanged = leftChanged || (!value.right && bath[value.species] != value.value);
    bath[value.species] = value.value;
    y[stateIndex(p, value.species, value.right ? p.nCells + 1 : 0)] = value.value;
  }
  if (leftChanged && p.convectionFlag != 0) {
    // As the reader derives it: (cs/convConc) sum_k coefB_k cLeft_k, summed in species order.
    double B = 0.0;
    for (int k = 1; k <= p.nSpecies; ++k)
      B += p.coefB[k] * p.cLeft[k];
    p.convConst = (p.cs / p.convConc) * B;
  }
}

}  // namespace

std::vector<ProtocolSegment> protocolSegments(const Protocol& protocol, const model::ModelParameters& p) {
  const double tEnd = protocol.endTime();  // s, as the case gives it
  std::vector<double> cuts;                // s
  for (std::size_t i = 0; i < protocol.rows().size(); ++i) {
    const double t = protocol.rows()[i].t;
    if (t > 0.0 && t < tEnd && cutsAt(protocol, i))
      cuts.push_back(t);
  }
  std::vector<ProtocolSegment> segments;
  for (std::size_t j = 0; j <= cuts.size(); ++j) {
    const double from = j == 0 ? 0.0 : cuts[j - 1];
    const double to = j == cuts.size() ? tEnd : cuts[j];
    ProtocolSegment segment;
    segment.from = j == 0 ? 0.0 : from / p.ts;
    segment.to = j == cuts.size() ? p.tEnd : to / p.ts;
    segment.fromSeconds = from;
    segment.toSeconds = to;
    // The row whose ramp ends at the segment's end, if any.
    const ProtocolRow* rampRow = nullptr;
    for (const ProtocolRow& row : protocol.rows()) {
      if (row.ramp && row.t == to)
        rampRow = &row;
    }
    for (std::size_t c = 0; c < protocol.columns().size(); ++c) {
      const ProtocolColumn& column = protocol.columns()[c];
      if (column.quantity != ProtocolQuantity::bath) {
        segment.clamps = true;
        segment.clampStart = protocol.columnValueAt(static_cast<int>(c), from);
        segment.clampEnd = rampRow != nullptr ? rampRow->values[c] : segment.clampStart;
        continue;
      }
      const bool right = column.value.field != kLeftRow;
      const double start = protocol.columnValueAt(static_cast<int>(c), from) / p.cs;
      segment.values.push_back({column.value.species, right, start});
      if (rampRow != nullptr) {
        const double end = rampRow->values[c] / p.cs;
        segment.ramps.push_back(
            {column.value.species, right, start, (end - start) / (segment.to - segment.from), end});
      }
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

void rampBaths(const ProtocolSegment& segment, model::ModelParameters& p, double x) {
  for (const BathRamp& ramp : segment.ramps)
    bathArray(p, ramp.right)[ramp.species] = ramp.start + ramp.rate * (x - segment.from);
}

bool isChangeRow(const ProtocolSegment& segment, double x) {
  // The last step of a RADAU call ends at X + (xEnd - X), within a rounding of xEnd; no other step
  // comes that close.
  return segment.endsAtChange &&
         std::fabs(x - segment.to) <= 4.0 * std::numeric_limits<double>::epsilon() * std::fabs(segment.to);
}

model::Clamp protocolClamp(const Protocol& protocol) {
  model::Clamp clamp;
  for (std::size_t c = 0; c < protocol.columns().size(); ++c) {
    const ProtocolQuantity quantity = protocol.columns()[c].quantity;
    if (quantity == ProtocolQuantity::bath)
      continue;
    const model::Schedule start = model::Schedule::constant(protocol.columnValueAt(static_cast<int>(c), 0.0));
    if (quantity == ProtocolQuantity::current) {
      clamp.kind = model::ClampKind::current;
      clamp.current = start;
    } else {
      clamp.kind = model::ClampKind::voltage;
      clamp.voltage = start;
    }
  }
  return clamp;
}

void clampSegment(const ProtocolSegment& segment, model::Clamp& clamp) {
  if (!segment.clamps)
    return;
  const model::Schedule schedule =
      segment.clampEnd == segment.clampStart
          ? model::Schedule::constant(segment.clampStart)
          : model::Schedule{{segment.fromSeconds, segment.toSeconds}, {segment.clampStart, segment.clampEnd}};
  (clamp.kind == model::ClampKind::voltage ? clamp.voltage : clamp.current) = schedule;
}

void integrateProtocol(model::Simulation& run, IntegratorCall& call, JacobianMode mode,
                       std::vector<TimeSeriesRow>* series, const Protocol& protocol) {
  model::ModelParameters& p = run.model;
  std::vector<ProtocolSegment> segments = protocolSegments(protocol, p);
  std::printf("%s", kBanner);
  run.startTime = model::wallClockSeconds();
  std::array<int, kStatisticCount> sums{};
  int callOffset = 0;
  const double firstStep = IntegratorCall{}.H;
  for (std::size_t j = 0; j < segments.size(); ++j) {
    ProtocolSegment& segment = segments[j];
    segment.callOffset = callOffset;
    segment.endsAtChange = j + 1 < segments.size();
    applySegmentStart(segment, p, run.workspace.y);
    clampSegment(segment, run.clamp);
    if (j > 0) {
      // Anew from the change, with the state reached and the first step of a run.
      call.X = segment.from;
      call.H = firstStep;
    }
    IntegratorEdge edge(run, mode, series);
    edge.followSegment(&segment);
    callRadau(run, call, edge, segment.to);
    const int* const statistics = integratorStatistics(run);
    for (int i = 0; i < kStatisticCount; ++i)
      sums[static_cast<std::size_t>(i)] += statistics[i];
    callOffset += statistics[3];  // the accepted steps: one observer call each
    if (call.returnCode != taviro::radau::codes::endReached)
      break;
    if (j + 1 == segments.size() && !segment.ramps.empty()) {
      // A ramp to the end time: the final files show its end values, as a change would set them.
      ProtocolSegment end;
      for (const BathRamp& ramp : segment.ramps)
        end.values.push_back({ramp.species, ramp.right, ramp.end});
      applySegmentStart(end, p, run.workspace.y);
    }
  }
  int* const statistics =
      run.workspace.IWORK + taviro::radau::slots::slotOffset(taviro::radau::slots::rhsCount);
  for (int i = 0; i < kStatisticCount; ++i)
    statistics[i] = sums[static_cast<std::size_t>(i)];
  writePendingProfiles(run, call);
  removeRewrittenTemporaries(run);  // the profiles of the last step are in place
}

std::optional<Protocol> loadProtocol(const std::string& protocolPath, const std::string& casePath,
                                     const std::string& text) {
  std::optional<InputRecord> record;
  try {
    // A TOML case reads as the input file it translates into, whose species carry the case's names.
    record = InputRecord::read(casePath,
                               isTomlCase(casePath) ? translateTomlCase(casePath, text).inputText : text);
  } catch (const InputError&) {
    return std::nullopt;  // the run refuses the case itself, with the reader's echo
  }
  return Protocol::read(protocolPath, *record);
}

void copyProtocolIntoResults(model::Simulation& run, const Protocol& protocol, const std::string& casePath) {
  if (std::filesystem::path(casePath).filename() == kProtocolCopy) {
    throw DriverError(ExitCode::unusable, casePath + ": the protocol's copy in " + run.resultDir +
                                              " would replace the case's, also named " + kProtocolCopy +
                                              ": rename the case");
  }
  // (The folder's older files are gone, the protocol read: a protocol that lay there as the copy of
  // an older run is written back from what was read.)
  std::FILE* file = model::openResultFile(run, kProtocolCopy, kProtocolCopy);
  if (file == nullptr)
    return;
  std::fwrite(protocol.text().data(), 1, protocol.text().size(), file);
  model::closeResultFile(run, file, kProtocolCopy);
}

namespace {

// A time of the series as the protocol writes it: the row at a change carries the change's time
// through the scaled time and back, within a rounding, and takes the values of the change.
double protocolTime(const Protocol& protocol, double t) {
  for (const ProtocolRow& row : protocol.rows()) {
    if (std::fabs(t - row.t) <= 4.0 * std::numeric_limits<double>::epsilon() * std::fabs(row.t))
      return row.t;
  }
  return t;
}

}  // namespace

void addProtocolColumns(ExperimentFile& file, const Protocol& protocol, bool clamped) {
  if (!clamped)
    file.addColumn("membranePotential [V]", [](const TimeSeriesRow& row) { return row.memPot; });
  for (const ProtocolColumn& column : protocol.columns()) {
    if (column.quantity != ProtocolQuantity::bath)
      continue;
    const std::string name = column.header;
    file.addColumn(name + " [mol/m3]", [&protocol, name](const TimeSeriesRow& row) {
      return *protocol.valueAt(name, protocolTime(protocol, row.t));
    });
  }
}

}  // namespace taviro::driver
