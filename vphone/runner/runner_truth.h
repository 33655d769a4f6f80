// The truth the runner scores the daemon against: the offset it should hold.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vphone/scenario/scenario.h"

namespace vphone {

// The offset the daemon should hold at scenario time t: for the MZ3107 the
// chip's hard-iron offset at that time's temperature in the formation of that
// time (or the one given) with the DAC setting dac, in field units
// (true_offset_field_units); for the combined chip its offset in magnetometer
// counts (dac unused).
std::array<double, 3> true_offset_at(const Scenario& scenario, double t, bool combo, const std::array<int, 3>& dac,
                                     std::optional<int> formation = std::nullopt);

// The offset the daemon should find, in field units per chip axis:
// 16 * (hard-iron counts + 16 * signed DAC), signed DAC = +bits 6..0 with bit 7
// set, -bits 6..0 with it clear.
std::array<double, 3> true_offset_field_units(const Vec3d& hardCounts, const std::array<int, 3>& dac);

}  // namespace vphone
