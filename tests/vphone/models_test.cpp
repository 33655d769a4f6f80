// The virtual phone's truth against the compass library: the field and gravity
// that the models put in the phone frame, handed to the library's orientation
// computation, give back the truth angles of the attitude that produced them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compasslib/compass.h"
#include "vphone/model/model.h"
#include "vphone/phone/board.h"

namespace vphone {
namespace {

constexpr int16_t kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

int16_t to_int16(double v) { return static_cast<int16_t>(std::lround(v)); }

struct Library {
  int16_t mask = 0;
  double azimuth = 0, pitch = 0, roll = 0;  // degrees
};

// Field scaled to a length of 600, gravity at 720 per g, as the measurement
// cycle hands them over.
Library library_orientation(const WorldConfig& world, const Mat3& rotation) {
  const Vec3d f = field_in_phone(world, rotation);
  const Vec3d g = gravity_in_phone(rotation);
  const double k = 600.0 / world.fieldMicroTesla;
  const Vec3s field{to_int16(f.x * k), to_int16(f.y * k), to_int16(f.z * k)};
  const Vec3s accel{to_int16(g.x * 720), to_int16(g.y * 720), to_int16(g.z * 720)};
  int16_t azimuth = -1, inclination = 0, fieldLength = 0, accelLength = 0, pitch = 0, roll = 0;
  int16_t matrix[9] = {};
  Library out;
  out.mask = compute_orientation(field, accel, Vec3s{0, 0, 0}, kIdentity, kIdentity, &azimuth, &inclination,
                                 &fieldLength, &accelLength, &pitch, &roll, matrix);
  out.azimuth = azimuth / 64.0;
  out.pitch = pitch / 64.0;
  out.roll = roll / 64.0;
  return out;
}

void expect_truth(const WorldConfig& world, const Mat3& rotation, const std::string& what) {
  const Attitude truth = attitude_from_rotation(rotation);
  const Library lib = library_orientation(world, rotation);
  const std::string where = what + " (truth " + std::to_string(truth.azimuth) + ", " +
                            std::to_string(truth.pitch) + ", " + std::to_string(truth.roll) + ")";
  ASSERT_EQ(lib.mask, 3) << where;
  EXPECT_NEAR(angle_difference(lib.azimuth, truth.azimuth), 0, 1.0) << "azimuth " << lib.azimuth << where;
  EXPECT_NEAR(angle_difference(lib.pitch, truth.pitch), 0, 1.0) << "pitch " << lib.pitch << where;
  EXPECT_NEAR(lib.roll, truth.roll, 1.0) << "roll " << lib.roll << where;
}

TEST(TruthRoundTrip, HoldsGiveTheirAnglesBack) {
  const Attitude holds[] = {
      {0, 0, 0},     {90, 0, 0},    {180, 0, 0},   {270, 0, 0},    {45, 20, 0},
      {300, -35, 0}, {10, 0, 30},   {200, 0, -45}, {135, 40, 25},  {225, -50, -30},
      {60, 80, 5},   {330, -85, 0}, {120, 120, 0}, {20, -140, 15}, {250, 160, -10},
      {75, 178, 0},  {75, 180, 3},  {5, 10, 80},   {359, 30, -55},
  };
  for (double dip : {60.0, 20.0, -45.0}) {
    WorldConfig world;
    world.inclinationDeg = dip;
    for (const Attitude& a : holds) {
      expect_truth(world, rotation_from_attitude(a), "hold, dip " + std::to_string(dip));
    }
  }
}

TEST(TruthRoundTrip, ExactlyFaceDownLevelHasNoHeading) {
  // Lying exactly level, screen down, the phone has no smallest levelling tilt
  // and the library's decomposition has no heading of the z axis: the two
  // azimuths part (the library mirrors it), while pitch and roll still agree.
  // A tilt of a degree or two in any direction is enough for them to agree
  // again (see the holds above).
  const WorldConfig world;
  const Mat3 r = rotation_from_attitude({75, 180, 0});
  const Library lib = library_orientation(world, r);
  EXPECT_NEAR(std::fabs(lib.pitch), 180, 1.0);
  EXPECT_NEAR(lib.roll, 0, 1.0);
  EXPECT_NEAR(lib.azimuth, 360 - 75, 1.0);
}

TEST(TruthRoundTrip, AlongTheFigureEight) {
  const WorldConfig world;
  MotionConfig motion;
  MotionSegment s;
  s.kind = MotionKind::FigureEight;
  s.duration = 20;
  s.attitude = {70, 10, 0};
  motion.segments = {s};
  for (double t = 0; t < 20; t += 0.1) {
    expect_truth(world, rotation_at(motion, t), "figure-eight t=" + std::to_string(t));
  }
}

// The factory shipment test's sequence on the chip model, with the library's
// DAC search: a healthy chip reads 0 after reset and power-down, status 1 and
// a room temperature after a measurement, and field bytes within 128 +- 24
// once the search has compensated field and hard-iron offset.
TEST(HealthyChip, PassesTheFactorySequence) {
  struct Case {
    const char* board;
    Vec3d offsetCounts;
    Attitude attitude;
  };
  const Case cases[] = {
      {"MSM7X25_K3100.V1", {0, 0, 0}, {0, 0, 0}},
      {"MSM7X25_K3100.V1", {160, -185, 145}, {30, 10, 5}},
      {"MSM7X25_K3200.V1", {-1500, 900, 1900}, {250, -40, 20}},
      {"OTHER.1", {600, 20, -800}, {120, 170, 0}},
  };
  const WorldConfig world;
  for (const Case& k : cases) {
    ChipConfig cfg;
    cfg.mounting = board_mounting(k.board);
    cfg.hardOffsetCounts = k.offsetCounts;
    cfg.adjustment = {0x7A, 0x86, 0x69};
    ChipState chip;
    std::mt19937 rng(9);
    const ChipEnvironment env{field_in_phone(world, k.attitude), 24.0};
    const auto write = [&](uint8_t reg, std::vector<uint8_t> bytes) {
      chip_write(chip, cfg, reg, bytes.data(), static_cast<int>(bytes.size()), env, rng);
    };
    const auto read = [&](uint8_t reg, int n) {
      std::vector<uint8_t> out(static_cast<size_t>(n));
      chip_read(chip, cfg, reg, out.data(), n);
      return out;
    };

    chip_reset(chip);
    write(kRegMode, {kModeEeprom});
    const std::vector<uint8_t> adjustment = read(kRegAdjustX, 3);
    EXPECT_EQ(adjustment, (std::vector<uint8_t>{0x7A, 0x86, 0x69})) << k.board;
    write(kRegMode, {kModePowerDown});
    write(kRegGainX, adjustment);
    EXPECT_EQ(read(kRegStatus, 5), std::vector<uint8_t>(5, 0)) << k.board;

    write(kRegMode, {kModeMeasure});
    const std::vector<uint8_t> first = read(kRegStatus, 2);
    EXPECT_EQ(first[0], 1) << k.board;
    EXPECT_GE(first[1], 120) << k.board;
    EXPECT_LE(first[1], 152) << k.board;

    Vec3s history[kHistorySize];
    clear_sample_history(history);
    DacSearchState search{};
    Vec3s dac{0, 0, 0}, offset{0, 0, 0};
    dac_search_init(&search, dac, 256);
    dac_search_request(&search);
    int16_t result = 0;
    for (int pass = 0; pass < 9 && result != 4; ++pass) {
      write(kRegMode, {kModeMeasure});
      const std::vector<uint8_t> b = read(kRegTemperature, 4);
      const int16_t raw[4] = {b[0], b[1], b[2], b[3]};
      int16_t temperature = 0, count = 0;
      Vec3s field{};
      decompose_sample(raw, 4, history, &temperature, &count, &field);
      result = dac_check(&search, history, count, &dac, &offset);
      write(kRegDacX,
            {static_cast<uint8_t>(dac.x), static_cast<uint8_t>(dac.y), static_cast<uint8_t>(dac.z)});
    }
    EXPECT_EQ(result, 4) << k.board;
    write(kRegMode, {kModeMeasure});
    for (uint8_t byte : read(kRegFieldX, 3)) {
      EXPECT_GE(byte, 104) << k.board << " offset " << k.offsetCounts.x;
      EXPECT_LE(byte, 152) << k.board << " offset " << k.offsetCounts.x;
    }
  }
}

}  // namespace
}  // namespace vphone
