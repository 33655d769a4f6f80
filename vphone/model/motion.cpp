// The phone's attitude over scenario time.
//
// Every segment is a rotation-valued function of its local time that starts at
// the segment's start rotation; attitude_at converts the rotation at t into the
// truth angles of frame.h. Random parts (wander, vibration) come from a hash of
// (seed, segment, axis, term) rather than from a generator's state, so the
// attitude is a pure function of (config, t). Each segment's start rotation
// (the end of the one before it, where it continues from there) is worked out
// once per motion, in its plan; a query then evaluates the one segment that
// holds t.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "vphone/model/model.h"

namespace vphone {

struct MotionPlan {
  // What the plan was worked out from.
  size_t segmentCount = 0;
  uint32_t seed = 0;
  // Per segment: its start rotation, its begin time and its end time (the
  // begin plus its duration, as a query compares it).
  std::vector<Mat3> starts;
  std::vector<double> begins, ends;
};

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kFigureEightLoopS = 20.0;   // one loop of the calibration gesture
constexpr double kDefaultTumbleRate = 60.0;  // deg/s about the fastest axis
constexpr double kVibrationHz = 20.0;        // knots of the vibration's value noise
// Mean square of (1 - w)^2 + w^2 for the smoothstep weight w over a knot
// interval: 26/35. Dividing by its root makes the shake's RMS vibrationDeg.
constexpr double kSmoothstepVariance = 26.0 / 35.0;

uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in [0, 1) from the key (seed, a, b, c).
double hash_uniform(uint32_t seed, uint64_t a, uint64_t b, uint64_t c) {
  uint64_t h = splitmix64(seed);
  h = splitmix64(h ^ a);
  h = splitmix64(h ^ b);
  h = splitmix64(h ^ c);
  return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

double hash_gaussian(uint32_t seed, uint64_t a, uint64_t b, uint64_t c) {
  const double u1 = 1.0 - hash_uniform(seed, a, b, c * 2);  // (0, 1]
  const double u2 = hash_uniform(seed, a, b, c * 2 + 1);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
}

double positive(double d) { return d > 0 ? d : 0; }

// Euler-style composition about the phone's own axes: yaw (z), then pitch (y),
// then roll (x).
Mat3 body_rotation(double zDeg, double yDeg, double xDeg) {
  return mat_mul(rotation_z(zDeg), mat_mul(rotation_y(yDeg), rotation_x(xDeg)));
}

Mat3 figure_eight(const Mat3& start, double duration, double tau) {
  // Whole loops of about 20 s; a segment shorter than half a loop runs at the
  // pace of a 10 s loop and ends before the loop closes.
  const double loops = std::max(1.0, std::round(duration / kFigureEightLoopS));
  const double period = std::max(duration / loops, kFigureEightLoopS / 2);
  const double u = kTwoPi * tau / period;
  // Per loop: one full turn about the screen's normal, the top edge swinging
  // down and over past the vertical (+-150 degrees, screen down near the
  // extremes) three times, the phone rolling +-60 degrees five times. Whatever
  // the field's direction at the start, it visits every octant of the phone
  // frame for at least a twentieth of each loop.
  return mat_mul(start,
                 body_rotation(360.0 * tau / period, 150.0 * std::sin(3.0 * u), 60.0 * std::sin(5.0 * u)));
}

Mat3 tumble(const Mat3& start, double rate, double tau) {
  const double w = rate != 0 ? rate : kDefaultTumbleRate;
  // Rates in golden-ratio steps never line up, so the tumble does not repeat.
  return mat_mul(start, body_rotation(w * tau, 0.618034 * w * tau, 0.381966 * w * tau));
}

double wander_angle(uint32_t seed, uint64_t segment, uint64_t axis, double amplitude, double tau) {
  double weights[3];
  double sum = 0;
  for (uint64_t j = 0; j < 3; ++j) {
    weights[j] = 0.2 + hash_uniform(seed, segment, axis, 10 + j);
    sum += weights[j];
  }
  double angle = 0;
  for (uint64_t j = 0; j < 3; ++j) {
    const double hz = 0.03 + 0.22 * hash_uniform(seed, segment, axis, 20 + j);
    const double phase = kTwoPi * hash_uniform(seed, segment, axis, 30 + j);
    // Starts at 0; each term stays within +-1, so |angle| <= amplitude.
    angle += weights[j] / sum * (std::sin(kTwoPi * hz * tau + phase) - std::sin(phase)) / 2.0;
  }
  return amplitude * angle;
}

Mat3 wander(const Mat3& start, const MotionSegment& seg, uint32_t seed, uint64_t index, double tau) {
  return mat_mul(start, body_rotation(wander_angle(seed, index, 0, seg.amplitudeDeg, tau),
                                      wander_angle(seed, index, 1, seg.amplitudeDeg, tau),
                                      wander_angle(seed, index, 2, seg.amplitudeDeg, tau)));
}

Mat3 turn(const Mat3& start, const MotionSegment& seg, double tau) {
  const double angle = seg.rateDegPerS * tau;
  switch (seg.axis) {
    case 'z':
    case 'Z':
      return mat_mul(rotation_z(-angle), start);  // about the vertical, clockwise from above
    case 'y':
    case 'Y':
      return mat_mul(start, rotation_y(angle));
    case 'x':
    case 'X':
      return mat_mul(start, rotation_x(angle));
    default:
      return start;
  }
}

Mat3 segment_start(const MotionSegment& seg, const Mat3* previousEnd) {
  if (seg.kind == MotionKind::FaceDown) {
    const double az =
        seg.fromPrevious && previousEnd ? attitude_from_rotation(*previousEnd).azimuth : seg.attitude.azimuth;
    return rotation_from_attitude({az, 180.0, 0.0});
  }
  if (seg.fromPrevious && previousEnd) return *previousEnd;
  return rotation_from_attitude(seg.attitude);
}

Mat3 segment_rotation(const MotionSegment& seg, const Mat3& start, uint32_t seed, uint64_t index,
                      double tau) {
  switch (seg.kind) {
    case MotionKind::Turn:
      return turn(start, seg, tau);
    case MotionKind::FigureEight:
      return figure_eight(start, positive(seg.duration), tau);
    case MotionKind::Tumble:
      return tumble(start, seg.rateDegPerS, tau);
    case MotionKind::Wander:
      return wander(start, seg, seed, index, tau);
    case MotionKind::Hold:
    case MotionKind::FaceDown:
      break;
  }
  return start;
}

// The vibration's knot number index, one Gaussian value per axis: from recent
// when it holds them, else drawn and kept there for the next queries.
const std::array<double, 3>& vibration_knot(uint32_t seed, uint64_t index, MotionPlanCache::Recent& recent) {
  MotionPlanCache::Knot& knot = recent.knots[static_cast<size_t>(index % MotionPlanCache::kKnots)];
  if (!knot.known || knot.index != index) {
    for (uint64_t axis = 0; axis < 3; ++axis) {
      knot.values[static_cast<size_t>(axis)] = hash_gaussian(seed, 0xF1B7ull, axis, index);
    }
    knot.known = true;
    knot.index = index;
  }
  return knot.values;
}

// The same small shake on every attitude: value noise with smoothstep
// interpolation between Gaussian knots, one stream per axis.
Mat3 vibration(const MotionConfig& motion, double t, MotionPlanCache::Recent& recent) {
  const double x = t * kVibrationHz;
  const double k = std::floor(x);
  const double u = x - k;
  const double w = u * u * (3.0 - 2.0 * u);
  const auto knot = static_cast<uint64_t>(static_cast<int64_t>(k));
  const std::array<double, 3> first = vibration_knot(motion.seed, knot, recent);
  const std::array<double, 3>& second = vibration_knot(motion.seed, knot + 1, recent);
  double angle[3];
  for (size_t axis = 0; axis < 3; ++axis) {
    const double a = first[axis];
    const double b = second[axis];
    angle[axis] = motion.vibrationDeg * ((1.0 - w) * a + w * b) / std::sqrt(kSmoothstepVariance);
  }
  return body_rotation(angle[0], angle[1], angle[2]);
}

// The rotation at t from the plan: the segment that holds t (the first whose
// end lies beyond t, or the last), at its local time.
Mat3 motion_rotation(const MotionConfig& motion, const MotionPlan& plan, double t) {
  if (motion.segments.empty()) return Mat3{};
  const size_t last = motion.segments.size() - 1;
  const size_t i = std::min(
      static_cast<size_t>(std::upper_bound(plan.ends.begin(), plan.ends.end(), t) - plan.ends.begin()), last);
  const MotionSegment& seg = motion.segments[i];
  const double tau = std::clamp(t - plan.begins[i], 0.0, positive(seg.duration));
  return segment_rotation(seg, plan.starts[i], motion.seed, i, tau);
}

}  // namespace

const MotionPlan& MotionPlanCache::locked_plan(const MotionConfig& motion) {
  const std::shared_ptr<const MotionPlan>& cached = motion.plan.plan_;
  if (cached && cached->segmentCount == motion.segments.size() && cached->seed == motion.seed) return *cached;
  // Each segment starts from the end of the one before it (where it says so),
  // so the starts are worked out in order, each end once.
  auto plan = std::make_shared<MotionPlan>();
  plan->segmentCount = motion.segments.size();
  plan->seed = motion.seed;
  Mat3 previousEnd;
  double begin = 0;
  for (size_t i = 0; i < motion.segments.size(); ++i) {
    const MotionSegment& seg = motion.segments[i];
    const double d = positive(seg.duration);
    const Mat3 start = segment_start(seg, i > 0 ? &previousEnd : nullptr);
    plan->starts.push_back(start);
    plan->begins.push_back(begin);
    plan->ends.push_back(begin + d);
    previousEnd = segment_rotation(seg, start, motion.seed, i, d);
    begin += d;
  }
  motion.plan.plan_ = plan;
  motion.plan.recent_ = MotionPlanCache::Recent{};
  return *plan;
}

std::shared_ptr<const MotionPlan> motion_plan(const MotionConfig& motion) {
  const std::lock_guard<std::mutex> lock(motion.plan.mutex_);
  MotionPlanCache::locked_plan(motion);
  return motion.plan.plan_;
}

Mat3 rotation_at(const MotionConfig& motion, double t) {
  const std::lock_guard<std::mutex> lock(motion.plan.mutex_);
  const MotionPlan& plan = MotionPlanCache::locked_plan(motion);
  MotionPlanCache::Recent& recent = motion.plan.recent_;
  if (recent.rotationKnown && recent.t == t && recent.vibrationDeg == motion.vibrationDeg) return recent.rotation;
  Mat3 r = motion_rotation(motion, plan, t);
  if (motion.vibrationDeg != 0) r = mat_mul(r, vibration(motion, t, recent));
  recent.rotationKnown = true;
  recent.t = t;
  recent.vibrationDeg = motion.vibrationDeg;
  recent.rotation = r;
  return r;
}

Attitude attitude_at(const MotionConfig& motion, double t) {
  return attitude_from_rotation(rotation_at(motion, t));
}

MotionPosition motion_position(const MotionConfig& motion, double t) {
  const std::shared_ptr<const MotionPlan> plan = motion_plan(motion);
  const auto ended = std::upper_bound(plan->ends.begin(), plan->ends.end(), t);
  const auto i = static_cast<size_t>(ended - plan->ends.begin());
  if (i < plan->ends.size()) return {i, plan->begins[i]};
  return {i, plan->ends.empty() ? 0.0 : plan->ends.back()};
}

double motion_duration(const MotionConfig& motion) {
  double total = 0;
  for (const MotionSegment& seg : motion.segments) total += positive(seg.duration);
  return total;
}

double Profile::at(double t, double fallback) const {
  if (points.empty()) return fallback;
  if (t <= points.front().first) return points.front().second;
  for (size_t i = 1; i < points.size(); ++i) {
    const auto& [t1, v1] = points[i];
    if (t < t1) {
      const auto& [t0, v0] = points[i - 1];
      if (t1 <= t0) return v1;
      return v0 + (v1 - v0) * (t - t0) / (t1 - t0);
    }
  }
  return points.back().second;
}

}  // namespace vphone
