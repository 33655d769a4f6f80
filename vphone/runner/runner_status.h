// The status line the runner prints once per scenario second.
#pragma once

#include <string>

#include "vphone/phone/backend.h"

namespace vphone {

// One status line (no line feed) at scenario second `second`: the last
// report's heading beside the truth, or in a recording's run (recording) the
// phone's own heading against true north where the recording has one.
std::string format_status(long second, const RecordedReport* last, bool combo, bool recording = false);

}  // namespace vphone
