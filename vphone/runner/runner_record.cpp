// The record's lines, and the daemon's calibration at a report, read from the
// daemon's own state for the record's last columns.
//
// The report sink runs on the thread that sent the report, inside its
// COMPASS_SET_ORIENTATION request: the measurement worker (or the demo sweep)
// on the MZ3107 path, the combo worker or the start-up calibration on the
// combined chip's. That thread owns the state it reads here (the main thread
// touches it only before it starts the worker and after it has joined it), so
// the reading needs no lock.
#include "vphone/runner/runner_record.h"

#include <cstdio>

#include "combo/combo_state.h"
#include "measure/measure_state.h"
#include "vphone/runner/runner_truth.h"

namespace vphone {

std::string record_header() {
  return "time,azimuth,pitch,roll,true_azimuth,true_pitch,true_roll,level,temperature,"
         "accel_x,accel_y,accel_z,mag_x,mag_y,mag_z,"
         "offset_x,offset_y,offset_z,dac_x,dac_y,dac_z,raw_temperature,true_offset_x,true_offset_y,true_offset_z";
}

std::string record_line(const RecordedReport& r, bool combo, const RecordCalibration& c) {
  const auto& v = r.values;
  char buf[512];
  int n = 0;
  if (combo) {
    n = std::snprintf(buf, sizeof buf, "%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,,,,,,%d,%d,%d",
                      static_cast<double>(r.time) / 1e6, v[0] / kUnitsPerDegree, v[1] / kUnitsPerDegree,
                      v[2] / kUnitsPerDegree, r.truth.azimuth, r.truth.pitch, r.truth.roll, v[3], v[4], v[5]);
  } else {
    n = std::snprintf(buf, sizeof buf, "%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,%d,%d,%d,%d,%d,%d,%d,%d",
                      static_cast<double>(r.time) / 1e6, v[0] / kUnitsPerDegree, v[1] / kUnitsPerDegree,
                      v[2] / kUnitsPerDegree, r.truth.azimuth, r.truth.pitch, r.truth.roll, v[4], v[3], v[6], v[7],
                      v[8], v[9], v[10], v[11]);
  }
  std::string line(buf, static_cast<size_t>(n));
  std::snprintf(buf, sizeof buf, ",%d,%d,%d", c.offset[0], c.offset[1], c.offset[2]);
  line += buf;
  if (c.dac) {
    std::snprintf(buf, sizeof buf, ",%d,%d,%d", (*c.dac)[0], (*c.dac)[1], (*c.dac)[2]);
    line += buf;
  } else {
    line += ",,,";
  }
  line += ',';
  if (c.rawTemperature) line += std::to_string(*c.rawTemperature);
  std::snprintf(buf, sizeof buf, ",%.1f,%.1f,%.1f", c.trueOffset[0], c.trueOffset[1], c.trueOffset[2]);
  line += buf;
  return line;
}


RecordCalibration calibration_at_report(const Scenario& scenario, const RecordedReport& report, bool combo) {
  RecordCalibration c;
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
