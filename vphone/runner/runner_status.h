// The status line the runner prints once per scenario second.
#pragma once

#include <string>

#include "vphone/phone/backend.h"

namespace vphone {

// One status line (no line feed) at scenario second `second`: the last
// report's azimuth beside the truth, and the LEVEL on the MZ3107's path; in a
// demo run (the orientation sweep) the sweep's azimuth, pitch and roll; in a
// recording's run (recording) the phone's own heading against true north
// where the recording has one.
std::string format_status(long second, const RecordedReport* last, bool combo, bool demo = false,
                          bool recording = false);

}  // namespace vphone
