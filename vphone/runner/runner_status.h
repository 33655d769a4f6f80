// The status line the runner prints once per scenario second.
#pragma once

#include <string>

#include "vphone/phone/backend.h"

namespace vphone {

// One status line (no line feed) at scenario second `second`.
std::string format_status(long second, const RecordedReport* last, bool combo);

}  // namespace vphone
