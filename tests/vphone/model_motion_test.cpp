// Frames, truth angles and the motion of the virtual phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "vphone/model/model.h"

namespace vphone {
namespace {

// Angle of the rotation a^T b, degrees (from its sine and cosine, exact near 0).
double rotation_angle_between(const Mat3& a, const Mat3& b) {
  const Mat3 d = mat_mul(transpose(a), b);
  const double c = (d.at(0, 0) + d.at(1, 1) + d.at(2, 2) - 1) / 2;
  const double sx = d.at(2, 1) - d.at(1, 2), sy = d.at(0, 2) - d.at(2, 0), sz = d.at(1, 0) - d.at(0, 1);
  return std::atan2(std::sqrt(sx * sx + sy * sy + sz * sz) / 2, c) * 180 / std::numbers::pi;
}

void expect_vec_near(const Vec3d& got, const Vec3d& want, double tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

TEST(Frame, FieldAndGravityOfKnownAttitudes) {
  // 48 uT at 60 degrees dip: H = 24, V = 41.569.
  const WorldConfig world;
  const double h = 24.0, v = 48.0 * std::sqrt(3.0) / 2;
  struct Case {
    Attitude attitude;
    Vec3d field;
    Vec3d gravity;
  };
  const Case cases[] = {
      {{0, 0, 0}, {h, 0, -v}, {0, 0, -1}},   // flat, facing north
      {{90, 0, 0}, {0, h, -v}, {0, 0, -1}},  // facing east: north is to the left
      {{180, 0, 0}, {-h, 0, -v}, {0, 0, -1}},
      {{0, 90, 0}, {v, 0, h}, {1, 0, 0}},    // top edge straight down, screen north
      {{0, 0, 90}, {h, -v, 0}, {0, -1, 0}},  // right edge straight down, left edge up
      {{0, 180, 0}, {-h, 0, v}, {0, 0, 1}},  // screen down, bottom edge north
  };
  for (const Case& k : cases) {
    const std::string what = std::to_string(k.attitude.azimuth) + "/" + std::to_string(k.attitude.pitch) +
                             "/" + std::to_string(k.attitude.roll);
    expect_vec_near(field_in_phone(world, k.attitude), k.field, 1e-9, what);
    expect_vec_near(gravity_in_phone(k.attitude), k.gravity, 1e-12, what);
  }
  // Declination does not move magnetic north.
  WorldConfig declined = world;
  declined.declinationDeg = 12;
  expect_vec_near(field_in_phone(declined, Attitude{}), {h, 0, -v}, 1e-9, "declination");
}

// The frame against the orientation computation's reference cases: the
// library's input vectors (identity axis matrices: the phone frame) and the
// angles it must compute from them:
//   field (300, 0, -500), accel (0, 0, -720)  -> azimuth 0, pitch 0, roll 0
//   field (0, 300, -500), accel (0, 0, -720)  -> azimuth 90
//   field (300, 0, -500), accel (720, 0, 0)   -> pitch 90, roll 0, azimuth 180
// GIVEN a world whose field makes the case's angle with the vertical
// WHEN the phone has the case's angles as its truth
// THEN the model's field points along the case's field and its gravity,
//      at 720 per g, is the case's accelerometer vector; and the truth
//      angles of that attitude are the case's angles. A sign shared by the
//      model and the daemon (north, east, down, pitch or roll) fails here.
TEST(Frame, MatchesTheOrientationReferenceCases) {
  struct Example {
    Vec3d field, accel;
    Attitude angles;
  };
  const Example examples[] = {
      {{300, 0, -500}, {0, 0, -720}, {0, 0, 0}},
      {{0, 300, -500}, {0, 0, -720}, {90, 0, 0}},
      {{300, 0, -500}, {720, 0, 0}, {180, 90, 0}},
  };
  for (const Example& e : examples) {
    const std::string what = std::to_string(e.angles.azimuth) + "/" + std::to_string(e.angles.pitch);
    // The field's dip below the horizontal, from its part along the direction
    // in which gravity pulls (accel / 720).
    const double len = std::sqrt(e.field.x * e.field.x + e.field.y * e.field.y + e.field.z * e.field.z);
    const double down = (e.field.x * e.accel.x + e.field.y * e.accel.y + e.field.z * e.accel.z) / 720.0;
    WorldConfig world;
    world.fieldMicroTesla = len;
    world.inclinationDeg = std::asin(down / len) * 180 / std::numbers::pi;
    const Mat3 r = rotation_from_attitude(e.angles);
    expect_vec_near(field_in_phone(world, r), e.field, 1e-9, what + " field");
    const Vec3d g = gravity_in_phone(r);
    expect_vec_near({g.x * 720, g.y * 720, g.z * 720}, e.accel, 1e-9, what + " gravity");
    const Attitude truth = attitude_from_rotation(r);
    EXPECT_NEAR(angle_difference(truth.azimuth, e.angles.azimuth), 0, 1e-9) << what;
    EXPECT_NEAR(truth.pitch, e.angles.pitch, 1e-9) << what;
    EXPECT_NEAR(truth.roll, e.angles.roll, 1e-9) << what;
  }
}

TEST(Frame, AttitudeRoundTrip) {
  const Attitude cases[] = {
      {0, 0, 0},        {359.5, 0, 0}, {90, 45, 0}, {10, -30, 20}, {200, 60, -25}, {45, 120, 10},
      {300, -150, -20}, {123, 179, 0}, {77, 0, 89}, {5, -89, 0},   {250, 180, 0},  {0, 90, 0},
  };
  for (const Attitude& a : cases) {
    const Attitude b = attitude_from_rotation(rotation_from_attitude(a));
    EXPECT_NEAR(angle_difference(b.azimuth, a.azimuth), 0, 1e-9)
        << a.azimuth << " " << a.pitch << " " << a.roll;
    EXPECT_NEAR(angle_difference(b.pitch, a.pitch), 0, 1e-9) << a.pitch;
    EXPECT_NEAR(b.roll, a.roll, 1e-9) << a.roll;
    EXPECT_GE(b.azimuth, 0);
    EXPECT_LT(b.azimuth, 360);
  }
  EXPECT_NEAR(screen_down_angle(rotation_from_attitude({40, 180, 0})), 0, 1e-9);
  EXPECT_NEAR(screen_down_angle(rotation_from_attitude({40, 0, 0})), 180, 1e-9);
  EXPECT_NEAR(screen_down_angle(rotation_from_attitude({40, 150, 0})), 30, 1e-9);
  EXPECT_NEAR(screen_down_angle(rotation_from_attitude({40, 0, 90})), 90, 1e-9);
  // Roll larger than pitch allows is taken at its limit (phone on its side edge).
  const Attitude edge = attitude_from_rotation(rotation_from_attitude({0, 60, 80}));
  EXPECT_NEAR(edge.pitch, 60, 1e-9);
  EXPECT_NEAR(edge.roll, 30, 1e-9);
}

TEST(Frame, RotationsRoundTripThroughTruthAngles) {
  // Any rotation, screen down included, is rebuilt from its truth angles.
  for (int i = 0; i < 200; ++i) {
    const Mat3 r = mat_mul(rotation_z(i * 37.1), mat_mul(rotation_y(i * 23.3), rotation_x(i * 11.7)));
    const Mat3 back = rotation_from_attitude(attitude_from_rotation(r));
    EXPECT_LT(rotation_angle_between(r, back), 1e-6) << i;
  }
}

MotionSegment segment(MotionKind kind, double duration, Attitude attitude = {}) {
  MotionSegment s;
  s.kind = kind;
  s.duration = duration;
  s.attitude = attitude;
  return s;
}

TEST(Motion, CalibrationGesturesMoveTheFieldThroughEveryOctant) {
  // 20 s of either gesture, sampled as the daemon does (10 per second), for
  // fields from level to steep, both hemispheres, two start headings.
  for (MotionKind kind : {MotionKind::FigureEight, MotionKind::Tumble}) {
    for (double dip : {0.0, 60.0, 75.0, -60.0}) {
      for (double start : {0.0, 135.0}) {
        const std::string what = "kind " + std::to_string(static_cast<int>(kind)) + " dip " +
                                 std::to_string(dip) + " start " + std::to_string(start);
        WorldConfig world;
        world.inclinationDeg = dip;
        MotionConfig motion;
        motion.segments = {segment(kind, 20, {start, 10, 0})};
        std::set<int> octants;
        Vec3d lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
        for (double t = 0; t < 20; t += 0.1) {
          const Vec3d f = field_in_phone(world, attitude_at(motion, t));
          octants.insert((f.x > 0) | (f.y > 0) << 1 | (f.z > 0) << 2);
          lo = {std::min(lo.x, f.x), std::min(lo.y, f.y), std::min(lo.z, f.z)};
          hi = {std::max(hi.x, f.x), std::max(hi.y, f.y), std::max(hi.z, f.z)};
        }
        EXPECT_EQ(octants.size(), 8u) << what;
        // Each axis sees most of the field's range in both directions.
        for (double span : {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}) {
          EXPECT_GT(span, 1.25 * world.fieldMicroTesla) << what;
        }
      }
    }
  }
}

TEST(Motion, FigureEightReturnsToItsStartAndGoesScreenDown) {
  MotionConfig motion;
  motion.segments = {segment(MotionKind::FigureEight, 40, {30, 0, 0})};
  const Mat3 start = rotation_from_attitude({30, 0, 0});
  EXPECT_LT(rotation_angle_between(rotation_at(motion, 0), start), 1e-9);
  EXPECT_LT(rotation_angle_between(rotation_at(motion, 20), start), 1e-6);  // two loops of 20 s
  EXPECT_LT(rotation_angle_between(rotation_at(motion, 40), start), 1e-6);
  bool screenDown = false;
  for (double t = 0; t < 20; t += 0.1) screenDown |= gravity_in_phone(rotation_at(motion, t)).z > 0.5;
  EXPECT_TRUE(screenDown);
}

TEST(Motion, TurnsChangeTheirAngle) {
  struct Case {
    char axis;
    double expectAzimuth, expectPitch, expectRoll;
  };
  const Case cases[] = {
      {'z', 60 + 45, 0, 0},
      {'y', 60, 45, 0},
      {'x', 60, 0, 45},
  };
  for (const Case& k : cases) {
    MotionConfig motion;
    MotionSegment s = segment(MotionKind::Turn, 9, {60, 0, 0});
    s.axis = k.axis;
    s.rateDegPerS = 5;
    motion.segments = {s};
    const Attitude a = attitude_at(motion, 9);
    EXPECT_NEAR(angle_difference(a.azimuth, k.expectAzimuth), 0, 1e-9) << k.axis;
    EXPECT_NEAR(a.pitch, k.expectPitch, 1e-9) << k.axis;
    EXPECT_NEAR(a.roll, k.expectRoll, 1e-9) << k.axis;
  }
}

TEST(Motion, SegmentsFollowOneAnotherAndTheEndHolds) {
  MotionConfig motion;
  MotionSegment turn = segment(MotionKind::Turn, 10, {});
  turn.fromPrevious = true;
  turn.rateDegPerS = 9;
  motion.segments = {segment(MotionKind::Hold, 2, {10, 20, 5}), turn,
                     segment(MotionKind::FaceDown, 3, {250, 0, 0})};
  EXPECT_DOUBLE_EQ(motion_duration(motion), 15);
  const Attitude before = attitude_at(motion, -5);
  EXPECT_NEAR(before.azimuth, 10, 1e-9);
  EXPECT_NEAR(before.pitch, 20, 1e-9);
  // The turn starts from the hold and ends 90 degrees further round.
  const Attitude endOfTurn = attitude_at(motion, 11.999999);
  EXPECT_NEAR(endOfTurn.azimuth, 100, 1e-3);
  EXPECT_NEAR(endOfTurn.pitch, 20, 1e-9);
  for (double t : {12.5, 15.0, 100.0}) {
    const Attitude a = attitude_at(motion, t);
    EXPECT_NEAR(a.azimuth, 250, 1e-9) << t;
    EXPECT_NEAR(std::fabs(a.pitch), 180, 1e-9) << t;
    EXPECT_NEAR(a.roll, 0, 1e-9) << t;
  }
  EXPECT_NEAR(attitude_at(MotionConfig{}, 3).pitch, 0, 0);
}

// Largest rotation between samples dt apart over [0, end).
double largest_step(const MotionConfig& motion, double end, double dt) {
  double worst = 0;
  Mat3 prev = rotation_at(motion, 0);
  for (double t = dt; t < end; t += dt) {
    const Mat3 r = rotation_at(motion, t);
    worst = std::max(worst, rotation_angle_between(prev, r));
    prev = r;
  }
  return worst;
}

TEST(Motion, EveryKindMovesContinuously) {
  // A hand turns a phone by a few hundred degrees a second at most, so 2 ms
  // steps stay below one degree, segment boundaries included; a jump between
  // attitudes would be many degrees.
  const MotionKind kinds[] = {MotionKind::FigureEight, MotionKind::Tumble, MotionKind::Wander,
                              MotionKind::Turn};
  for (MotionKind kind : kinds) {
    MotionConfig motion;
    motion.seed = 11;
    motion.vibrationDeg = 0.2;
    MotionSegment s = segment(kind, 20, {});
    s.fromPrevious = true;
    s.rateDegPerS = 90;
    s.axis = 'y';
    s.amplitudeDeg = 40;
    MotionSegment wander = s;
    wander.kind = MotionKind::Wander;
    motion.segments = {segment(MotionKind::Hold, 1, {40, 30, 10}), s, wander};
    EXPECT_LT(largest_step(motion, 42, 0.002), 1.0) << static_cast<int>(kind);
  }
}

TEST(Motion, DeterministicForItsConfig) {
  MotionConfig motion;
  motion.seed = 42;
  motion.vibrationDeg = 0.5;
  motion.segments = {segment(MotionKind::Wander, 30, {100, 20, 0})};
  MotionConfig same = motion;
  MotionConfig other = motion;
  other.seed = 43;
  double differs = 0;
  for (double t : {0.3, 7.7, 21.1, 29.9}) {
    const Attitude a = attitude_at(motion, t);
    const Attitude again = attitude_at(motion, t);
    const Attitude b = attitude_at(same, t);
    EXPECT_EQ(a.azimuth, again.azimuth);
    EXPECT_EQ(a.azimuth, b.azimuth);
    EXPECT_EQ(a.pitch, b.pitch);
    EXPECT_EQ(a.roll, b.roll);
    differs = std::max(differs, rotation_angle_between(rotation_at(motion, t), rotation_at(other, t)));
  }
  EXPECT_GT(differs, 1.0);
}

TEST(Motion, FollowsChangesMadeAfterAQuery) {
  // A motion works out where its segments begin on its first query. A copy
  // given another seed, and the same motion given more segments afterwards,
  // move as a motion built that way from the start does.
  MotionSegment turn = segment(MotionKind::Turn, 10, {});
  turn.fromPrevious = true;
  turn.rateDegPerS = 9;
  MotionSegment wander = segment(MotionKind::Wander, 10, {});
  wander.fromPrevious = true;
  MotionConfig motion;
  motion.segments = {segment(MotionKind::Hold, 2, {10, 20, 5}), wander, turn};
  (void)rotation_at(motion, 5);
  MotionConfig reseeded = motion;
  reseeded.seed = 99;
  MotionConfig fresh;
  fresh.segments = motion.segments;
  fresh.seed = 99;
  EXPECT_EQ(rotation_at(reseeded, 15).m, rotation_at(fresh, 15).m);
  EXPECT_GT(rotation_angle_between(rotation_at(reseeded, 15), rotation_at(motion, 15)), 0.1);

  motion.segments.push_back(wander);
  MotionConfig longer;
  longer.segments = motion.segments;
  EXPECT_EQ(rotation_at(motion, 25).m, rotation_at(longer, 25).m);
  EXPECT_GT(rotation_angle_between(rotation_at(motion, 25), rotation_at(motion, 22)), 0.01) << "the new segment moves";
}

TEST(Motion, RepeatedAndNearbyQueriesAnswerAsAFreshMotionDoes) {
  // A motion keeps its latest answer and the vibration's latest knots (one
  // every 50 ms, four kept). Whatever the order of the questions, every
  // answer is the one a fresh copy of the motion gives, bit for bit: the same
  // instant again, the next knot, back to an earlier one, four knots on (the
  // slot of the knot asked for holds another), far ahead, and the same
  // instant after the shake's size changed.
  MotionSegment turn = segment(MotionKind::Turn, 10, {});
  turn.fromPrevious = true;
  turn.rateDegPerS = 40;
  MotionConfig motion;
  motion.seed = 5;
  motion.vibrationDeg = 0.4;
  motion.segments = {segment(MotionKind::Hold, 2, {30, 10, 0}), turn};
  struct Query {
    double t;
    double vibrationDeg;
  };
  const Query queries[] = {{1.0, 0.4},   {1.0, 0.4},   {1.02, 0.4},  {1.07, 0.4},  {1.01, 0.4},
                           {1.21, 0.4},  {1.01, 0.4},  {1.41, 0.4},  {1.2101, 0.4}, {9.5, 0.4},
                           {1.0, 0.4},   {1.0, 0.9},   {1.0, 0.0},   {1.02, 0.0},  {1.02, 0.4}};
  for (const Query& q : queries) {
    motion.vibrationDeg = q.vibrationDeg;
    const MotionConfig fresh = motion;  // a copy starts without what the motion keeps
    EXPECT_EQ(rotation_at(motion, q.t).m, rotation_at(fresh, q.t).m) << "t " << q.t << ", vibration " << q.vibrationDeg;
  }
}

TEST(Motion, WanderStaysWithinItsAmplitude) {
  MotionConfig motion;
  MotionSegment s = segment(MotionKind::Wander, 60, {200, -10, 5});
  s.amplitudeDeg = 20;
  motion.segments = {s};
  const Mat3 start = rotation_from_attitude(s.attitude);
  double farthest = 0;
  for (double t = 0; t < 60; t += 0.05)
    farthest = std::max(farthest, rotation_angle_between(start, rotation_at(motion, t)));
  EXPECT_GT(farthest, 5);
  EXPECT_LT(farthest, 20 * std::sqrt(3.0));
}

TEST(Motion, VibrationShakesByItsRms) {
  MotionConfig motion;
  motion.vibrationDeg = 0.5;
  motion.segments = {segment(MotionKind::Hold, 100, {})};
  const Mat3 still;
  double sum2 = 0;
  int n = 0;
  for (double t = 0; t < 100; t += 0.013, ++n) {
    const double a = rotation_angle_between(still, rotation_at(motion, t));
    sum2 += a * a;
  }
  // Three independent axes of RMS 0.5 degrees.
  EXPECT_NEAR(std::sqrt(sum2 / n), 0.5 * std::sqrt(3.0), 0.15);
}

TEST(Motion, ProfileInterpolates) {
  const Profile p{{{0, 20}, {10, 30}, {10, 50}, {20, 40}}};
  struct Case {
    double t, value;
  };
  const Case cases[] = {{-5, 20}, {0, 20}, {5, 25}, {10, 50}, {15, 45}, {20, 40}, {99, 40}};
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(p.at(k.t, -1), k.value) << k.t;
  EXPECT_DOUBLE_EQ(Profile{}.at(3, 25), 25);
}

}  // namespace
}  // namespace vphone
