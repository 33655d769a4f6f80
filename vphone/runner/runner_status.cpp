// The status line of a scenario second.
#include "vphone/runner/runner_status.h"

#include <cstdio>

namespace vphone {

std::string format_status(long second, const RecordedReport* last, bool combo, bool demo, bool recording) {
  char buf[200];
  if (last == nullptr) {
    std::snprintf(buf, sizeof buf, "[%5ld s] no report yet", second);
    return buf;
  }
  const double age = static_cast<double>(second) - static_cast<double>(last->time) / 1e6;
  if (age > 1.0) {
    std::snprintf(buf, sizeof buf, "[%5ld s] no report for %.1f s", second, age);
    return buf;
  }
  const double heading = last->values[0] / kUnitsPerDegree;
  if (demo) {
    // A synthetic sweep: no truth to compare with, no calibration.
    std::snprintf(buf, sizeof buf, "[%5ld s] sweep azimuth %6.1f  pitch %6.1f  roll %6.1f", second, heading,
                  last->values[1] / kUnitsPerDegree, last->values[2] / kUnitsPerDegree);
    return buf;
  }
  // Beside the heading the truth, or in a recording's run the phone's own (true north), if it has one.
  char beside[48] = "";
  if (!recording) {
    std::snprintf(beside, sizeof beside, " (true %6.1f)", last->truth.azimuth);
  } else if (last->phone) {
    std::snprintf(beside, sizeof beside, " (phone's %6.1f)", last->phone->azimuth);
  }
  if (combo) {
    std::snprintf(buf, sizeof buf, "[%5ld s] heading %6.1f%s", second, heading, beside);
  } else {
    std::snprintf(buf, sizeof buf, "[%5ld s] heading %6.1f%s  LEVEL %d", second, heading, beside, last->values[4]);
  }
  return buf;
}

}  // namespace vphone
