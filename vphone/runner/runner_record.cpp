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

#include <charconv>
#include <initializer_list>

#include "combo/combo_state.h"
#include "measure/measure_state.h"
#include "vphone/runner/runner_truth.h"

namespace vphone {

std::string record_header() {
  return "time,azimuth,pitch,roll,true_azimuth,true_pitch,true_roll,level,temperature,"
         "accel_x,accel_y,accel_z,mag_x,mag_y,mag_z,"
         "offset_x,offset_y,offset_z,dac_x,dac_y,dac_z,raw_temperature,true_offset_x,true_offset_y,true_offset_z,"
         "phone_azimuth,phone_pitch,phone_roll";
}

namespace {

// One line of the record, written with std::to_chars, which gives the bytes
// printf gives ("%.6f", "%d") without its format parsing. The buffer holds the
// longest line there can be: 10 numbers in fixed notation of at most 317
// characters each (a double's 309 integer digits, sign, point, 6 decimals), a
// recording's three phone angles (within +-360 degrees: at most 9 characters
// each), 15 integers and the commas.
class RecordLine {
 public:
  void fixed(double v, int precision) {
    p_ = std::to_chars(p_, end(), v, std::chars_format::fixed, precision).ptr;
  }
  void integer(int v) { p_ = std::to_chars(p_, end(), v).ptr; }
  void comma() { *p_++ = ','; }
  void commas(int n) {
    for (int i = 0; i < n; ++i) comma();
  }
  std::string text() const { return std::string(buf_, static_cast<size_t>(p_ - buf_)); }

 private:
  char* end() { return buf_ + sizeof buf_; }
  char buf_[4096];
  char* p_ = buf_;
};

}  // namespace

std::string record_line(const RecordedReport& r, bool combo, const RecordCalibration& c) {
  const auto& v = r.values;
  RecordLine line;
  line.fixed(static_cast<double>(r.time) / 1e6, 6);
  for (size_t i = 0; i < 3; ++i) {
    line.comma();
    line.fixed(v[i] / kUnitsPerDegree, 6);
  }
  // A recording has no truth: its columns stay empty, the phone's own follow at the end.
  for (const double truth : {r.truth.azimuth, r.truth.pitch, r.truth.roll}) {
    line.comma();
    if (!c.noTruth) line.fixed(truth, 4);
  }
  // Level, temperature, accelerometer and field; the combined chip's report
  // carries the field in 3..5 and none of the others.
  const std::initializer_list<size_t> columns = {4, 3, 6, 7, 8, 9, 10, 11};
  if (combo) {
    line.commas(5);
    for (size_t i = 3; i < 6; ++i) {
      line.comma();
      line.integer(v[i]);
    }
  } else {
    for (const size_t i : columns) {
      line.comma();
      line.integer(v[i]);
    }
  }
  for (const int o : c.offset) {
    line.comma();
    line.integer(o);
  }
  if (c.dac) {
    for (const int d : *c.dac) {
      line.comma();
      line.integer(d);
    }
  } else {
    line.commas(3);
  }
  line.comma();
  if (c.rawTemperature) line.integer(*c.rawTemperature);
  for (const double o : c.trueOffset) {
    line.comma();
    if (!c.noTruth) line.fixed(o, 1);
  }
  if (r.phone) {
    for (const double angle : {r.phone->azimuth, r.phone->pitch, r.phone->roll}) {
      line.comma();
      line.fixed(angle, 4);
    }
  } else {
    line.commas(3);
  }
  return line.text();
}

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
