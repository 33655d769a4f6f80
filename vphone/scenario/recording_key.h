// A recording as a scenario's world: the scenario key "recording" and the
// runner's --recording, and the defaults that fit a recording.
//
//   "recording": "DIR"
//   "recording": {"folder": "DIR", "platform": "ios|android", "chip": "mz3107|combo",
//                 "interpolate": false}
// A relative DIR is relative to the scenario file's folder. "platform" is for
// a folder that does not name its own (recording.h); "chip" "combo" puts the
// combined chip behind the compass driver (as does an accelerometer
// "st_303dlh" or "st_303dlm"), "mz3107" (the default) the MZ3107 and the
// scenario's separate accelerometer.
//
// With a recording the recorded field replaces the world's field and the hard
// iron, and the recorded accelerometer the motion: a scenario with "world",
// "motion" or a hard-iron offset ("device.hardOffsetCounts",
// "device.offsetDriftCountsPerDegC", "device.formation1.hardOffsetCounts",
// "combo.hardOffsetCounts") is refused. Unless the scenario says otherwise the
// chips add no noise (the recording has its own), the compass opens at the
// recording's start and closes at its end (its last raw field sample), the
// temperature stays constant and there is no settings file.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "vphone/scenario/recording.h"
#include "vphone/scenario/scenario.h"

namespace vphone {

struct RecordingKey {
  std::string folder;
  std::string platform;  // empty: the recording's own
  std::string chip;      // "mz3107", "combo"; empty: the scenario's accelerometer decides
  bool interpolate = false;
};

// Reads scenario["recording"] (scenario is the whole scenario file, source
// its path), loads the recording and applies it to *out. On failure false
// with *error: "SOURCE: recording: REASON", or the recording's own line.
bool read_recording_key(const nlohmann::json& scenario, const std::string& source, Scenario* out,
                        std::string* error);

// Loads the recording of key and applies it to *out, whose scenario file is
// scenario (an empty object for none): the defaults above for every key that
// file does not give.
bool use_recording(const RecordingKey& key, const nlohmann::json& scenario, Scenario* out, std::string* error);

}  // namespace vphone
