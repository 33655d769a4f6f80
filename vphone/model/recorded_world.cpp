// Reads of a recorded world (recorded_world.h).
#include "vphone/model/recorded_world.h"

#include <algorithm>

namespace vphone {

// Looks up a recording by time. A binary search finds the sample in force at a moment, and the
// vector reads either hold that sample or blend it with the next one. Field and gravity reads
// follow the world's interpolate flag, while orientation reads hold the found matrix whatever the
// flag says. The search needs times in ascending order.
Vec3d device_to_phone(const Vec3d& d) { return {d.y, -d.x, d.z}; }

size_t recorded_index_at(const std::vector<Micros>& times, Micros t) {
  // The first sample after t, then one back.
  const auto after = std::upper_bound(times.begin(), times.end(), t);
  if (after == times.begin()) return 0;
  // Of equal times the last wins: with times 0, 10, 10, 20 and t = 10, the search stops at 20 and
  // the index is 2.
  return static_cast<size_t>(after - times.begin()) - 1;
}

Vec3d recorded_at(const RecordedStream& stream, Micros t, bool interpolate) {
  if (stream.empty()) return {};
  const size_t i = recorded_index_at(stream.time, t);
  const Vec3d& a = stream.value[i];
  // Reads outside the stream's span hold the end sample and never extrapolate.
  if (!interpolate || t <= stream.time[i] || i + 1 >= stream.size()) return a;
  const Vec3d& b = stream.value[i + 1];
  const auto span = static_cast<double>(stream.time[i + 1] - stream.time[i]);
  if (!(span > 0)) return a;
  const double f = static_cast<double>(t - stream.time[i]) / span;
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

Vec3d recorded_field_at(const RecordedWorld& world, Micros t) {
  return recorded_at(world.field, t, world.interpolate);
}

Vec3d recorded_gravity_at(const RecordedWorld& world, Micros t) {
  return recorded_at(world.gravity, t, world.interpolate);
}

std::optional<Mat3> recorded_orientation_at(const RecordedWorld& world, Micros t) {
  if (world.orientationTime.empty()) return std::nullopt;
  // The index comes from orientationTime, so orientation must hold a matrix for each of its times.
  return world.orientation[recorded_index_at(world.orientationTime, t)];
}

std::vector<RecordedGap> recorded_gaps(const RecordedWorld& world) {
  std::vector<RecordedGap> gaps;
  const auto look = [&gaps](const char* name, const RecordedStream& s) {
    for (size_t i = 1; i < s.size(); ++i) {
      if (s.time[i] - s.time[i - 1] > kRecordingGapUs) gaps.push_back({name, s.time[i - 1], s.time[i]});
    }
  };
  look("magnetometer", world.field);
  look("accelerometer", world.gravity);
  return gaps;
}

}  // namespace vphone
