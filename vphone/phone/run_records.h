// What a run of the virtual phone takes and gives: its install options, the
// reports the driver received and a finished run's figures. The run state
// (run_state.h) keeps them; backend.h hands them to the runner and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vphone/model/clock.h"
#include "vphone/model/model.h"

namespace vphone {

struct InstallOptions {
  std::string root;                 // empty: a fresh temporary folder, removed on reset
  double speed = 0;                 // scenario seconds per real second; 0: unpaced
  std::optional<double> durationS;  // the scenario ends at this time
  // Whether the run keeps every report for run_snapshot (tests look at them).
  // The runner hands each report to its sink only, so that a long run stays in
  // flat memory.
  bool keepReports = true;
};

// Report angles (azimuth, pitch, roll) are in 1/64 degree.
inline constexpr double kUnitsPerDegree = 64.0;

// One OrientationReport as the driver received it.
struct RecordedReport {
  Micros time = 0;
  std::array<int16_t, 12> values{};
  Attitude truth;  // the phone's true attitude at that time (a recording: none, zeros)
  // A recording's run: the phone's own orientation at that time, azimuth
  // against true north, where the recording has one.
  std::optional<Attitude> phone;
  // The start of the compass open the report belongs to: the open in progress,
  // or at the very moment of a close the open that has just ended. None while
  // the compass is closed.
  std::optional<Micros> openedAt;
};

// What a finished run looked like, for the runner's summary.
struct RunSnapshot {
  Micros now = 0;
  bool ended = false;
  bool combo = false;
  std::vector<RecordedReport> reports;  // empty unless the install keeps them (InstallOptions::keepReports)
  std::vector<std::pair<Micros, Micros>> openIntervals;  // compass opened (value 1) .. closed or now
  int dacSearches = 0;  // three-byte writes of zeros to the DAC registers
  ChipState chip;
  std::string root;
};

}  // namespace vphone
