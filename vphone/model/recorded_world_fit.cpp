// The figures of a recording on its own (recorded_world_fit.h).
#include "vphone/model/recorded_world_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vphone {
namespace {

// Derives reference figures from a recording with least squares, medians and RMS spreads. The
// sphere fit builds 4x4 normal equations point by point and solves them, first for a starting
// sphere and then for each refining step. The offset and declination pair one stream with another
// by time, through the lookups of recorded_world.h, and take medians so that a few bad samples
// weigh little. The stillness test works on a time window of the raw streams. The time-based
// figures need streams in ascending time order.
constexpr double kDegPerRad = 180.0 / std::numbers::pi;

using Mat4 = std::array<std::array<double, 4>, 4>;
using Vec4 = std::array<double, 4>;

double norm(const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vec3d minus(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Solves a x = b by Gaussian elimination with partial pivoting; false when a
// is singular (a pivot below 1e-12 of the largest entry).
bool solve4(Mat4 a, Vec4 b, Vec4* x) {
  double scale = 0;
  for (const auto& row : a) {
    for (double v : row) scale = std::max(scale, std::fabs(v));
  }
  if (!(scale > 0)) return false;
  for (size_t col = 0; col < 4; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < 4; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    // Written as a negated comparison so that a NaN pivot is also refused, since it compares false
    // with everything.
    if (!(std::fabs(a[pivot][col]) > 1e-12 * scale)) return false;
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    for (size_t r = col + 1; r < 4; ++r) {
      const double f = a[r][col] / a[col][col];
      for (size_t c = col; c < 4; ++c) a[r][c] -= f * a[col][c];
      b[r] -= f * b[col];
    }
  }
  // Back substitution from the last row up. The test runs before the decrement, so the unsigned
  // index visits 3, 2, 1, 0 and stops without wrapping.
  for (size_t i = 4; i-- > 0;) {
    double s = b[i];
    for (size_t c = i + 1; c < 4; ++c) s -= a[i][c] * (*x)[c];
    (*x)[i] = s / a[i][i];
  }
  return true;
}

// Adds the row j (and right-hand side v) to the normal equations.
void accumulate(Mat4* ata, Vec4* atb, const Vec4& j, double v) {
  for (size_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 4; ++c) (*ata)[r][c] += j[r] * j[c];
    (*atb)[r] += j[r] * v;
  }
}

// Divides by the number of points, so the list must not be empty; sphere_fit has already turned
// away fewer than four.
double geometric_rms(const std::vector<Vec3d>& points, const Vec3d& c, double r) {
  double sum = 0;
  for (const Vec3d& p : points) {
    const double e = norm(minus(p, c)) - r;
    sum += e * e;
  }
  return std::sqrt(sum / static_cast<double>(points.size()));
}

// Linear interpolation of an (ordered) stream at t, none outside its span.
std::optional<Vec3d> inside_at(const RecordedStream& s, Micros t) {
  // Without this check recorded_at would hold the first or last sample, and times outside the span
  // would be paired with a stale value.
  if (s.empty() || t < s.time.front() || t > s.time.back()) return std::nullopt;
  return recorded_at(s, t, true);
}

}  // namespace

SphereFit sphere_fit(const std::vector<Vec3d>& points) {
  SphereFit fit;
  if (points.size() < 4) return fit;
  // About the mean, so that the squares stay well conditioned at large offsets.
  Vec3d mean;
  for (const Vec3d& p : points) mean = {mean.x + p.x, mean.y + p.y, mean.z + p.z};
  const auto n = static_cast<double>(points.size());
  mean = {mean.x / n, mean.y / n, mean.z / n};
  Mat4 ata{};
  Vec4 atb{};
  for (const Vec3d& p : points) {
    const Vec3d q = minus(p, mean);
    // Each point gives one linear equation in the unknowns (c, k), with the centre still relative
    // to the mean.
    accumulate(&ata, &atb, {2 * q.x, 2 * q.y, 2 * q.z, 1}, dot(q, q));
  }
  Vec4 x{};
  if (!solve4(ata, atb, &x)) return fit;
  Vec3d c{x[0], x[1], x[2]};
  const double r2 = x[3] + dot(c, c);
  if (!(r2 > 0)) return fit;
  double r = std::sqrt(r2);
  // Gauss-Newton on |q - c| - r.
  for (int step = 0; step < 100; ++step) {
    Mat4 jtj{};
    Vec4 jtr{};
    for (const Vec3d& p : points) {
      const Vec3d d = minus(minus(p, mean), c);
      const double len = norm(d);
      // A point exactly on the centre has no direction to divide out, so it sits out this step;
      // the final rms still counts it.
      if (!(len > 0)) continue;
      // The row is the derivative of the residual by centre and radius, and the right-hand side is
      // the residual negated, so delta is added. If every point lies 0.5 outside the sphere,
      // evenly spread around it, the radius grows by 0.5.
      accumulate(&jtj, &jtr, {-d.x / len, -d.y / len, -d.z / len, -1}, -(len - r));
    }
    Vec4 delta{};
    // A singular step ends the refinement but keeps the centre and radius reached so far.
    if (!solve4(jtj, jtr, &delta)) break;
    c = {c.x + delta[0], c.y + delta[1], c.z + delta[2]};
    r += delta[3];
    if (std::fabs(delta[0]) + std::fabs(delta[1]) + std::fabs(delta[2]) + std::fabs(delta[3]) < 1e-9) break;
  }
  fit.centre = {c.x + mean.x, c.y + mean.y, c.z + mean.z};
  fit.radius = r;
  fit.rms = geometric_rms(points, fit.centre, fit.radius);
  fit.ok = std::isfinite(fit.radius) && fit.radius > 0 && std::isfinite(fit.rms);
  return fit;
}

int direction_cells_covered(const std::vector<Vec3d>& points, const Vec3d& centre) {
  std::array<Vec3d, kCoverageCells> lattice;
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (size_t i = 0; i < lattice.size(); ++i) {
    // Equal steps in z cut the sphere into bands of equal area; z runs from 0.99 at i = 0 to -0.99
    // at i = 99.
    const double z = 1.0 - (2.0 * static_cast<double>(i) + 1.0) / kCoverageCells;
    const double rho = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double lon = golden * static_cast<double>(i);
    lattice[i] = {rho * std::cos(lon), rho * std::sin(lon), z};
  }
  std::array<int, kCoverageCells> count{};
  for (const Vec3d& p : points) {
    const Vec3d d = minus(p, centre);
    if (!(norm(d) > 0)) continue;
    size_t best = 0;
    double bestDot = -2;
    for (size_t i = 0; i < lattice.size(); ++i) {
      // d can stay unnormalised: its length scales all the products alike and leaves the nearest
      // lattice point unchanged.
      const double v = dot(d, lattice[i]);
      if (v > bestDot) {
        bestDot = v;
        best = i;
      }
    }
    ++count[best];
  }
  return static_cast<int>(std::count_if(count.begin(), count.end(), [](int k) { return k >= kCoverageSamplesPerCell; }));
}

double magnitude_spread(const std::vector<Vec3d>& points, const Vec3d& offset) {
  if (points.empty()) return 0;
  double sum = 0, sumSq = 0;
  for (const Vec3d& p : points) {
    const double m = norm(minus(p, offset));
    sum += m;
    sumSq += m * m;
  }
  const auto n = static_cast<double>(points.size());
  const double mean = sum / n;
  // Magnitudes 49 and 51 give a mean of 50 and a mean square of 2501, hence a spread of 1.
  // Rounding can take the difference slightly below zero, where the root would be NaN.
  return std::sqrt(std::max(0.0, sumSq / n - mean * mean));
}

std::optional<Vec3d> phone_offset(const RecordedWorld& world) {
  if (world.calibrated.empty()) return std::nullopt;
  std::vector<double> dx, dy, dz;
  for (size_t i = 0; i < world.field.size(); ++i) {
    const std::optional<Vec3d> cal = inside_at(world.calibrated, world.field.time[i]);
    if (!cal) continue;
    const Vec3d d = minus(world.field.value[i], *cal);
    dx.push_back(d.x);
    dy.push_back(d.y);
    dz.push_back(d.z);
  }
  if (dx.empty()) return std::nullopt;
  return Vec3d{median(dx), median(dy), median(dz)};
}

std::optional<double> recorded_declination(const RecordedWorld& world) {
  if (world.calibrated.empty() || world.orientation.empty()) return std::nullopt;
  std::vector<double> east;
  for (size_t i = 0; i < world.calibrated.size(); ++i) {
    const std::optional<Mat3> r = recorded_orientation_at(world, world.calibrated.time[i]);
    const Vec3d w = phone_to_world(*r, world.calibrated.value[i]);
    // World (north, west, up): east of north is atan2(-west, north).
    if (std::hypot(w.x, w.y) > 0) east.push_back(std::atan2(-w.y, w.x) * kDegPerRad);
  }
  if (east.empty()) return std::nullopt;
  // A median of angles about their circular mean, so that a spread across
  // +-180 degrees stays one spread.
  double sx = 0, sy = 0;
  // Summing unit vectors puts the mean of 179 and -179 degrees at the 180 line, where a plain
  // average would give 0.
  for (double a : east) {
    sx += std::cos(a / kDegPerRad);
    sy += std::sin(a / kDegPerRad);
  }
  const double mean = std::atan2(sy, sx) * kDegPerRad;
  for (double& a : east) a = angle_difference(a, mean);
  return angle_difference(mean + median(east), 0);
}

bool held_still(const RecordedWorld& world, Micros t) {
  const auto window = static_cast<Micros>(kStillWindowS * 1e6);
  // With directions set, vectors are scaled to unit length and limit is an angle in degrees;
  // otherwise limit is a distance in the stream's own unit.
  const auto within = [&](const RecordedStream& s, bool directions, double limit) {
    const auto first = std::lower_bound(s.time.begin(), s.time.end(), t - window);
    const auto last = std::upper_bound(s.time.begin(), s.time.end(), t);
    const auto from = static_cast<size_t>(first - s.time.begin());
    const auto to = static_cast<size_t>(last - s.time.begin());
    if (to < from + 2) return false;
    Vec3d mean;
    for (size_t i = from; i < to; ++i) {
      Vec3d v = s.value[i];
      if (directions) {
        const double len = norm(v);
        if (!(len > 0)) return false;
        v = {v.x / len, v.y / len, v.z / len};
      }
      mean = {mean.x + v.x, mean.y + v.y, mean.z + v.z};
    }
    const auto n = static_cast<double>(to - from);
    mean = {mean.x / n, mean.y / n, mean.z / n};
    const double meanLen = norm(mean);
    if (!(meanLen > 0)) return false;
    double sumSq = 0;
    for (size_t i = from; i < to; ++i) {
      const Vec3d& v = s.value[i];
      double e = 0;
      if (directions) {
        // Rounding can push the cosine just past 1, where acos gives NaN; a NaN RMS would compare
        // false with limit and pass as still.
        e = std::acos(std::clamp(dot(v, mean) / (norm(v) * meanLen), -1.0, 1.0)) * kDegPerRad;
      } else {
        e = norm(minus(v, mean));
      }
      sumSq += e * e;
    }
    if (std::sqrt(sumSq / n) > limit) return false;
    return true;
  };
  // Both streams are needed: turning the phone about the vertical leaves gravity's direction
  // unchanged but moves the field.
  return within(world.gravity, true, kStillGravityDeg) && within(world.field, false, kStillFieldMicroTesla);
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = std::clamp(q, 0.0, 1.0) * static_cast<double>(values.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(rank));
  // For 10, 20, 30, 40 and q = 0.5 the rank is 1.5, halfway between 20 and 30, giving 25. At q = 1
  // the cap keeps hi on the last value.
  const size_t hi = std::min(lo + 1, values.size() - 1);
  return values[lo] + (values[hi] - values[lo]) * (rank - static_cast<double>(lo));
}

}  // namespace vphone
