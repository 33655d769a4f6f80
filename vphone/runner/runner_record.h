// The record's calibration columns of orientd-vphone, from the daemon's state.
#pragma once

#include "vphone/phone/backend.h"
#include "vphone/runner/runner_report.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

// The daemon's calibration when it sent report, beside the truth: the MZ3107's
// offset in use, DAC setting and temperature byte (measureState), or the
// combined chip's offsets (comboState). Call it only from the report sink,
// on the thread that sent the report.
RecordCalibration calibration_at_report(const Scenario& scenario, const RecordedReport& report, bool combo);

}  // namespace vphone
