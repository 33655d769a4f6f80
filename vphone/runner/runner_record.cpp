// The daemon's calibration at a report, read from the daemon's own state for
// the record's last columns.
//
// The report sink runs on the thread that sent the report, inside its
// COMPASS_SET_ORIENTATION request: the measurement worker (or the demo sweep)
// on the MZ3107 path, the combo worker or the start-up calibration on the
// combined chip's. That thread owns the state it reads here (the main thread
// touches it only before it starts the worker and after it has joined it), so
// the reading needs no lock.
#include "vphone/runner/runner_record.h"

#include "combo/combo_state.h"
#include "measure/measure_state.h"

namespace vphone {

RecordCalibration calibration_at_report(const Scenario& scenario, const RecordedReport& report, bool combo) {
  RecordCalibration c;
  c.noTruth = scenario.recording != nullptr;
  const double t = static_cast<double>(report.time) / 1e6;
  if (combo) {
    c.offset = {comboState.offset[0], comboState.offset[1], comboState.offset[2]};
    c.trueOffset = true_offset_at(scenario, t, true, {});
    return c;
  }
  const MeasureState& m = measureState;
  c.offset = {m.hardOffset.x, m.hardOffset.y, m.hardOffset.z};
  const std::array<int, 3> dac = {m.offsetDac.x, m.offsetDac.y, m.offsetDac.z};
  c.dac = dac;
  c.rawTemperature = m.rawTemperature;
  c.trueOffset = true_offset_at(scenario, t, false, dac);
  return c;
}

}  // namespace vphone
