// The Earth's field and gravity.
#include <cmath>
#include <numbers>

#include "vphone/model/model.h"

namespace vphone {

double gaussian(std::mt19937& rng) {
  // u1 in (0, 1] keeps the logarithm finite.
  const double u1 = (static_cast<double>(rng()) + 1.0) / 4294967296.0;
  const double u2 = static_cast<double>(rng()) / 4294967296.0;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

Vec3d field_in_world(const WorldConfig& world) {
  // Declination only relates magnetic to true north; the world frame's north is
  // magnetic north.
  const double dip = world.inclinationDeg * std::numbers::pi / 180.0;
  return {world.fieldMicroTesla * std::cos(dip), 0.0, -world.fieldMicroTesla * std::sin(dip)};
}

Vec3d field_in_phone(const WorldConfig& world, const Mat3& rotation) {
  return world_to_phone(rotation, field_in_world(world));
}

Vec3d field_in_phone(const WorldConfig& world, const Attitude& attitude) {
  return field_in_phone(world, rotation_from_attitude(attitude));
}

Vec3d gravity_in_phone(const Mat3& rotation) { return gravity_direction(rotation); }

Vec3d gravity_in_phone(const Attitude& attitude) {
  return gravity_in_phone(rotation_from_attitude(attitude));
}

}  // namespace vphone
