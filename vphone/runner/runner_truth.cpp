// The offset the daemon should hold.
#include "vphone/runner/runner_truth.h"


namespace vphone {
namespace {

// Bit 7 set means positive: 0x85 gives 5 and 0x05 gives -5, while 0x80 and 0x00 both give 0.
int signed_dac(int byte) { return (byte & 0x80) != 0 ? (byte & 0x7F) : -(byte & 0x7F); }

}  // namespace

std::array<double, 3> true_offset_at(const Scenario& scenario, double t, bool combo, const std::array<int, 3>& dac,
                                     std::optional<int> formation) {
  if (combo) {
    const Vec3d& o = scenario.combo.hardOffsetCounts;
    return {o.x, o.y, o.z};
  }
  const double temperature = scenario.device.temperature.at(t, scenario.device.temperatureC);
  // A given formation replaces the scenario's, but the temperature is still the one at t.
  const int f = formation ? *formation : scenario.formation.at(t);
  return true_offset_field_units(chip_offset_counts(scenario.device.chip, temperature, f), dac);
}

std::array<double, 3> true_offset_field_units(const Vec3d& hardCounts, const std::array<int, 3>& dac) {
  // With 10 counts, a DAC byte of 0x82 gives 16 * (10 + 32) = 672 and 0x02 gives 16 * (10 - 32) =
  // -352.
  return {16.0 * (hardCounts.x + 16.0 * signed_dac(dac[0])), 16.0 * (hardCounts.y + 16.0 * signed_dac(dac[1])),
          16.0 * (hardCounts.z + 16.0 * signed_dac(dac[2]))};
}

}  // namespace vphone
