// The runner's --recording: a scenario made of a recording alone.
#pragma once

#include <string>

#include "vphone/scenario/scenario.h"

namespace vphone {

// The scenario of "--recording DIR" (DIR relative to the working folder):
// the recording with every default of a recording run (recording_key.h),
// named after DIR's last part. platform and chip as --platform and
// --recording-chip give them (empty: not given). On failure false with the
// recording's one-line *error.
bool recording_scenario(const std::string& dir, const std::string& platform, const std::string& chip,
                        bool interpolate, Scenario* out, std::string* error);

}  // namespace vphone
