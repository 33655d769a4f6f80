// What a recording says on its own, in floating point: the sphere its raw
// field lies on, how much of the sphere of directions it covers, the phone's
// own hard-iron offset and declination, and when the phone held still. These
// are the references the daemon's integer answer is set beside; none of it is
// the daemon's algorithm.
#pragma once

#include <optional>
#include <vector>

#include "vphone/model/frame.h"
#include "vphone/model/recorded_world.h"

namespace vphone {

// A least-squares sphere through points: the linear fit of |B|^2 = 2 c.B + k
// (centre c, radius^2 = k + |c|^2), then Gauss-Newton on the geometric
// residual |B - c| - r until a step moves the centre and radius by less than
// 1e-9, at most 100 steps. rms is that of the geometric residual over every
// point. ok is false for fewer than four points or points on no sphere (all on
// a plane, a line or one spot).
struct SphereFit {
  bool ok = false;
  Vec3d centre;
  double radius = 0;
  double rms = 0;
};
SphereFit sphere_fit(const std::vector<Vec3d>& points);

// The directions (B - centre) / |B - centre| in the cells of a 100-point
// Fibonacci lattice (point i at z = 1 - (2i + 1) / 100, longitude i times the
// golden angle pi (3 - sqrt 5)), each direction in the cell of its nearest
// lattice point: how many of the 100 cells hold at least three of them. The
// lattice stands on the virtual phone's axes; on other axes a count can differ
// by a few cells.
inline constexpr int kCoverageCells = 100;
inline constexpr int kCoverageSamplesPerCell = 3;
int direction_cells_covered(const std::vector<Vec3d>& points, const Vec3d& centre);

// RMS of |B - offset| about its mean over points (0 for none): the spread of
// the field's magnitude once offset is taken off, which a right calibration
// makes small.
double magnitude_spread(const std::vector<Vec3d>& points, const Vec3d& offset);

// The phone's own hard-iron offset: per axis, the median of raw minus
// calibrated, with the calibrated field interpolated onto the raw samples'
// times (raw samples outside the calibrated stream's time span are left
// out). None without a calibrated field.
std::optional<Vec3d> phone_offset(const RecordedWorld& world);

// The declination the phone's own reference implies, in degrees east: the
// median over the calibrated samples of the horizontal direction of the
// calibrated field turned into the phone's world frame (true north) by its
// orientation at that time. None without both streams.
std::optional<double> recorded_declination(const RecordedWorld& world);

// Whether the phone held still over the second before t: the accelerometer's
// directions of that second within an RMS of kStillGravityDeg of their mean
// and the raw field within an RMS of kStillFieldMicroTesla of its mean (a
// hand's tremor and a real magnetometer's noise stay below both), each stream
// with at least two samples in it.
inline constexpr double kStillWindowS = 1.0;
inline constexpr double kStillGravityDeg = 3.0;
inline constexpr double kStillFieldMicroTesla = 2.0;
bool held_still(const RecordedWorld& world, Micros t);

// The median of values (the mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);
// The value below which a share q (0..1) of values lie, linear between ranks; 0 for none.
double percentile(std::vector<double> values, double q);

}  // namespace vphone
