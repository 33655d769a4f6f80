// The MZ3107 register model: the states a healthy chip reads in, the
// conversion time, the field byte's arithmetic, the gain registers and the
// board mountings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "vphone/model/model.h"
#include "vphone/phone/board.h"

namespace vphone {
namespace {

// A chip with exact arithmetic: no noise, no offset, identity mounting,
// nominal sensitivity and one count per microtesla.
ChipConfig exact_chip() {
  ChipConfig cfg;
  cfg.noiseCounts = 0;
  cfg.countsPerMicroTesla = 1.0;
  cfg.mounting = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  return cfg;
}

// A chip with its own clock (env.time): reads and writes happen at that time.
// It starts as the daemon leaves it: reset, gains written from the adjustment
// bytes.
struct Chip {
  ChipConfig cfg = exact_chip();
  ChipState state;
  ChipEnvironment env;
  std::mt19937 rng{7};

  Chip() {
    chip_reset(state);
    write_own_gains();
  }
  void write(uint8_t first, std::initializer_list<uint8_t> bytes) { write(first, std::vector<uint8_t>(bytes)); }
  void write(uint8_t first, const std::vector<uint8_t>& data) {
    chip_write(state, cfg, first, data.data(), static_cast<int>(data.size()), env, rng);
  }
  // The whole adjustment bytes into the gain registers, as the factory test does.
  void write_own_gains() { write(kRegGainX, {cfg.adjustment[0], cfg.adjustment[1], cfg.adjustment[2]}); }
  void mode(uint8_t m) { write(kRegMode, {m}); }
  void wait(Micros us) { env.time += us; }
  // A whole measurement: the mode write and the conversion time.
  void measure() {
    mode(kModeMeasure);
    wait(cfg.conversionUs);
  }
  std::vector<uint8_t> read(uint8_t first, int n) const {
    std::vector<uint8_t> out(static_cast<size_t>(n), 0xAA);
    chip_read(state, cfg, first, out.data(), n, env.time);
    return out;
  }
};

TEST(ChipModel, ResetAndPowerDownReadZero) {
  // Each preparation starts from a chip holding a latched measurement, so a
  // reset or power-down that kept it would show.
  struct Case {
    const char* name;
    void (*prepare)(Chip&);
  };
  const Case cases[] = {
      {"reset", [](Chip& c) { chip_reset(c.state); }},
      {"power-down", [](Chip& c) { c.mode(kModePowerDown); }},
      {"reset, EEPROM read, power-down, gains written",
       [](Chip& c) {
         chip_reset(c.state);
         c.mode(kModeEeprom);
         (void)c.read(kRegAdjustX, 3);
         c.mode(kModePowerDown);
         c.write(kRegGainX, {0x77, 0x77, 0x77});
       }},
  };
  for (const Case& k : cases) {
    Chip c;
    c.env.fieldMicroTesla = {20, -30, 40};
    c.measure();
    ASSERT_EQ(c.read(kRegStatus, 1)[0], 1) << k.name;
    k.prepare(c);
    EXPECT_EQ(c.read(kRegStatus, 5), std::vector<uint8_t>(5, 0)) << k.name;
  }
}

TEST(ChipModel, MeasurementLatchesStatusTemperatureAndField) {
  Chip c;
  c.env.fieldMicroTesla = {10, -20, 30};
  c.env.temperatureC = 25;
  c.measure();
  // 128 + counts on each axis; the daemon reads 25 C back from the byte.
  const std::vector<uint8_t> got = c.read(kRegStatus, 5);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ((880 - 5 * got[1]) >> 3, 25);
  EXPECT_EQ(got[2], 138);
  EXPECT_EQ(got[3], 108);
  EXPECT_EQ(got[4], 158);

  // The data stay latched while the field changes, until the next measurement.
  c.env.fieldMicroTesla = {0, 0, 0};
  EXPECT_EQ(c.read(kRegFieldX, 3), (std::vector<uint8_t>{138, 108, 158}));
  c.measure();
  EXPECT_EQ(c.read(kRegFieldX, 3), (std::vector<uint8_t>{128, 128, 128}));
}

// A measurement latches only after its conversion time; until then status
// reads 0 and the data registers what they held before. Each case is a
// sequence of register accesses at given times on a chip whose x axis reads
// 128 + the field in microtesla.
TEST(ChipModel, MeasurementLatchesAfterItsConversionTime) {
  struct Step {
    Micros at;
    char what;       // 'm' start a measurement of fieldX, 'p' power down, 'r' read ST and H1X
    double fieldX;   // 'm': the field on x
    int status = 0;  // 'r': what ST and H1X read
    int x = 0;
  };
  struct Case {
    const char* name;
    Micros conversionUs;
    bool statusStaysZero;
    std::vector<Step> steps;
  };
  const Micros k = 18000;  // the chip's own conversion time
  const Case cases[] = {
      {"first measurement after reset", k, false,
       {{0, 'm', 40}, {0, 'r', 0, 0, 0}, {k - 1, 'r', 0, 0, 0}, {k, 'r', 0, 1, 168}, {k + 500000, 'r', 0, 1, 168}}},
      {"previous values until the next latch", k, false,
       {{0, 'm', 40}, {k, 'r', 0, 1, 168}, {100000, 'm', -30}, {100000, 'r', 0, 0, 168},
        {100000 + k - 1, 'r', 0, 0, 168}, {100000 + k, 'r', 0, 1, 98}}},
      {"a daemon that waits 20 ms", k, false, {{0, 'm', 10}, {20000, 'r', 0, 1, 138}}},
      {"a second start before the latch begins again", k, false,
       {{0, 'm', 40}, {10000, 'm', 20}, {k, 'r', 0, 0, 0}, {10000 + k, 'r', 0, 1, 148}}},
      {"power-down before the latch ends the measurement", k, false,
       {{0, 'm', 40}, {k, 'r', 0, 1, 168}, {100000, 'm', 20}, {105000, 'p', 0}, {200000, 'r', 0, 0, 0}}},
      {"no conversion time", 0, false, {{0, 'm', 40}, {0, 'r', 0, 1, 168}}},
      {"status that never reports the end", k, true,
       {{0, 'm', 40}, {k - 1, 'r', 0, 0, 0}, {k, 'r', 0, 0, 168}, {100000, 'm', 20}, {100000 + k, 'r', 0, 0, 148}}},
  };
  for (const Case& c : cases) {
    Chip chip;
    chip.cfg.conversionUs = c.conversionUs;
    chip.cfg.statusStaysZero = c.statusStaysZero;
    for (const Step& step : c.steps) {
      chip.env.time = step.at;
      switch (step.what) {
        case 'm':
          chip.env.fieldMicroTesla = {step.fieldX, 0, 0};
          chip.mode(kModeMeasure);
          break;
        case 'p':
          chip.mode(kModePowerDown);
          break;
        default: {
          const std::vector<uint8_t> got = chip.read(kRegStatus, 3);
          EXPECT_EQ(got[0], step.status) << c.name << ", ST at " << step.at << " us";
          EXPECT_EQ(got[2], step.x) << c.name << ", H1X at " << step.at << " us";
        }
      }
    }
  }
}

TEST(ChipModel, TemperatureByteReadsBackAsTheTemperature) {
  for (int t = -30; t <= 89; ++t) {
    const int b = temperature_byte(t);
    EXPECT_EQ((880 - 5 * b) >> 3, t) << t << " C";
  }
  // The factory test's healthy range, 120..152, holds room temperatures.
  for (int t = 16; t <= 34; ++t) {
    EXPECT_GE(temperature_byte(t), 120) << t << " C";
    EXPECT_LE(temperature_byte(t), 152) << t << " C";
  }
  EXPECT_EQ(temperature_byte(1000), 0);
  EXPECT_EQ(temperature_byte(-1000), 255);
}

TEST(ChipModel, FieldByteArithmetic) {
  struct Case {
    double counts;
    uint8_t dac;
    int byte;
  };
  const Case cases[] = {
      {0, 0x00, 128},    {0, 0x80, 128},    // both zero DAC settings
      {0, 0x81, 144},    {0, 0x01, 112},    // one DAC unit is 16 counts, polarity set = up
      {300, 0x10, 172},  {-300, 0x90, 84},  // 128 + 300 - 256, 128 - 300 + 256
      {0, 0x7F, 0},      {0, 0xFF, 255},    // saturation by the DAC alone
      {127, 0x00, 255},  {128, 0x00, 255},  // top end
      {-128, 0x00, 0},   {-1000, 0x00, 0},  // bottom end
      {2.4, 0x00, 130},  {2.6, 0x00, 131},  // rounding
      {-2.6, 0x00, 125}, {std::nan(""), 0x00, 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(field_byte(k.counts, k.dac), k.byte) << k.counts << " counts, DAC " << int(k.dac);
  }
}

TEST(ChipModel, DacRegistersShiftTheMeasuredByte) {
  Chip c;
  c.env.fieldMicroTesla = {40, -40, 0};
  c.write(kRegDacX, {0x80, 0x80, 0x80});
  c.measure();
  const std::vector<uint8_t> base = c.read(kRegFieldX, 3);
  c.write(kRegDacX, {0x81, 0x01, 0x82});
  c.measure();
  const std::vector<uint8_t> moved = c.read(kRegFieldX, 3);
  EXPECT_EQ(moved[0] - base[0], 16);
  EXPECT_EQ(moved[1] - base[1], -16);
  EXPECT_EQ(moved[2] - base[2], 32);

  // A field beyond the byte's range saturates until the DAC pulls it back.
  c.env.fieldMicroTesla = {200, -200, 0};
  c.write(kRegDacX, {0x00, 0x00, 0x00});
  c.measure();
  EXPECT_EQ(c.read(kRegFieldX, 2), (std::vector<uint8_t>{255, 0}));
  c.write(kRegDacX, {0x0C, 0x8C});  // -12 and +12 units: 128 + 200 - 192, 128 - 200 + 192
  c.measure();
  EXPECT_EQ(c.read(kRegFieldX, 2), (std::vector<uint8_t>{136, 120}));
}

TEST(ChipModel, SixByteWriteSetsDacAndGainRegisters) {
  Chip c;
  c.write(kRegDacX, {0x11, 0x92, 0x33, 0x04, 0x05, 0x06});
  EXPECT_EQ(c.read(kRegDacX, 6), (std::vector<uint8_t>{0x11, 0x92, 0x33, 0x04, 0x05, 0x06}));
  c.write(kRegDacX, {0x80, 0x80, 0x80});  // the DAC alone, gains kept
  EXPECT_EQ(c.read(kRegDacX, 6), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x04, 0x05, 0x06}));
}

TEST(ChipModel, AdjustmentBytesOnlyInEepromMode) {
  struct Case {
    const char* name;
    int mode;  // -1: straight after reset
    bool visible;
  };
  const Case cases[] = {
      {"after reset", -1, false},
      {"EEPROM mode", kModeEeprom, true},
      {"power-down", kModePowerDown, false},
      {"measurement", kModeMeasure, false},
  };
  for (const Case& k : cases) {
    Chip c;
    c.cfg.adjustment = {0x7A, 0x05, 0xF0};
    if (k.mode >= 0) c.mode(static_cast<uint8_t>(k.mode));
    const std::vector<uint8_t> want =
        k.visible ? std::vector<uint8_t>{0x7A, 0x05, 0xF0} : std::vector<uint8_t>{0, 0, 0};
    EXPECT_EQ(c.read(kRegAdjustX, 3), want) << k.name;
  }
  // The EEPROM cannot be written.
  Chip c;
  c.mode(kModeEeprom);
  c.write(kRegAdjustX, {1, 2, 3});
  EXPECT_EQ(c.read(kRegAdjustX, 3), (std::vector<uint8_t>{0x77, 0x77, 0x77}));
}

TEST(ChipModel, AxisSensitivityFollowsTheAdjustmentByte) {
  // The daemon decodes the high nibble into 784 (0), 800 (7) or 818 (15) and
  // scales the axis by 800 / sensitivity; the chip reads the field at that
  // sensitivity, so the daemon's scaling gives the nominal 40 counts back.
  Chip c;
  c.cfg.adjustment = {0x05, 0x7A, 0xF0};
  c.write_own_gains();
  c.env.fieldMicroTesla = {40, 40, 40};
  const Vec3d counts = chip_counts(c.cfg, c.env);
  EXPECT_DOUBLE_EQ(counts.x, 40.0 * 784 / 800);
  EXPECT_DOUBLE_EQ(counts.y, 40.0);
  EXPECT_DOUBLE_EQ(counts.z, 40.0 * 818 / 800);
  c.measure();
  EXPECT_EQ(c.read(kRegFieldX, 3), (std::vector<uint8_t>{167, 168, 169}));
}

// A gain register whose low nibble differs from the axis's adjustment nibble
// skews that axis by 1/16 a step; its high nibble changes nothing. The axes
// have distinct adjustment bytes, so gains written to the wrong axes show.
TEST(ChipModel, GainRegistersSkewTheAxisTheyDoNotMatch) {
  struct Case {
    const char* name;
    std::array<uint8_t, 3> gains;
    std::array<int, 3> steps;  // gain nibble - adjustment nibble, per axis
  };
  const Case cases[] = {
      {"the adjustment bytes whole", {0x77, 0x86, 0x69}, {0, 0, 0}},
      {"their low nibbles", {0x07, 0x06, 0x09}, {0, 0, 0}},
      {"other high nibbles", {0xF7, 0x36, 0x09}, {0, 0, 0}},
      {"axes in the order z, y, x", {0x69, 0x86, 0x77}, {2, 0, -2}},
      {"the high nibbles", {0x07, 0x08, 0x06}, {0, 2, -3}},
      {"never written", {0x00, 0x00, 0x00}, {-7, -6, -9}},
  };
  for (const Case& c : cases) {
    Chip chip;
    chip.cfg.adjustment = {0x77, 0x86, 0x69};
    chip.env.fieldMicroTesla = {64, 64, 64};
    chip.write(kRegGainX, {c.gains[0], c.gains[1], c.gains[2]});
    chip.measure();
    const std::vector<uint8_t> got = chip.read(kRegFieldX, 3);
    for (size_t axis = 0; axis < 3; ++axis) {
      // 64 counts at the sensitivity the high nibble encodes (800 * Q14 gain / 16384).
      const double nominal = 64.0 * chip_sensitivity(chip.cfg.adjustment[axis]) / 800;
      const double want = 128 + nominal * (1 + c.steps[axis] / 16.0);
      EXPECT_EQ(got[axis], std::lround(want)) << c.name << ", axis " << axis;
    }
  }
}

TEST(ChipModel, HardIronOffsetDriftsWithTemperature) {
  Chip c;
  c.cfg.hardOffsetCounts = {100, -50, 0};
  c.cfg.offsetDriftCountsPerDegC = {2, 0, -1};
  c.env.temperatureC = 30;
  c.measure();
  EXPECT_EQ(c.read(kRegFieldX, 3), (std::vector<uint8_t>{238, 78, 123}));
  EXPECT_DOUBLE_EQ(chip_offset_counts(c.cfg, 20).x, 90);
}

TEST(ChipModel, NoiseHasItsRmsAndRepeatsWithTheSeed) {
  ChipConfig cfg = exact_chip();
  cfg.noiseCounts = 3.0;
  auto run = [&cfg](uint32_t seed, double* rms) {
    ChipState chip;
    chip_reset(chip);
    std::mt19937 rng(seed);
    const ChipEnvironment env;
    const uint8_t measure = kModeMeasure;
    std::vector<uint8_t> bytes;
    double sum2 = 0;
    for (int i = 0; i < 2000; ++i) {
      chip_write(chip, cfg, kRegMode, &measure, 1, env, rng);
      uint8_t x = 0;
      chip_read(chip, cfg, kRegFieldX, &x, 1);
      bytes.push_back(x);
      sum2 += (x - 128.0) * (x - 128.0);
    }
    *rms = std::sqrt(sum2 / 2000);
    return bytes;
  };
  double rms1 = 0, rms2 = 0;
  EXPECT_EQ(run(5, &rms1), run(5, &rms2));
  EXPECT_NEAR(rms1, std::sqrt(9.0 + 1.0 / 12), 0.2);  // noise plus rounding
}

// The board table as the daemon has it: phone = M * chip, row-major.
struct Board {
  const char* name;
  std::array<int, 9> matrix;
};
const Board kBoards[] = {
    {"MSM7X25_K3100.V1", {0, -1, 0, -1, 0, 0, 0, 0, -1}},
    {"MSM7X25_K3200.V2", {0, 1, 0, 1, 0, 0, 0, 0, -1}},
    {"MSM7X25_K3100", {0, -1, 0, 1, 0, 0, 0, 0, 1}},  // a name without "." selects no board
    {"SOME_OTHER_BOARD.1", {0, -1, 0, 1, 0, 0, 0, 0, 1}},
    {"", {0, -1, 0, 1, 0, 0, 0, 0, 1}},
};

TEST(ChipModel, BoardMountingIsUndoneByTheBoardsAxisMatrix) {
  const double phone[3] = {30, -20, 10};
  for (const Board& b : kBoards) {
    Chip c;
    c.cfg.mounting = board_mounting(b.name);
    c.env.fieldMicroTesla = {phone[0], phone[1], phone[2]};
    c.measure();
    const std::vector<uint8_t> bytes = c.read(kRegFieldX, 3);
    for (int r = 0; r < 3; ++r) {
      int v = 0;
      for (int k = 0; k < 3; ++k)
        v += b.matrix[static_cast<size_t>(r * 3 + k)] * (bytes[static_cast<size_t>(k)] - 128);
      EXPECT_EQ(v, phone[r]) << b.name << " axis " << r;
    }
  }
}

TEST(ChipModel, TransfersStayInsideTheRegisterFile) {
  Chip c;
  c.write(0xFE, {1, 2, 3, 4});  // wraps to 0x00, 0x01
  EXPECT_EQ(c.read(0xFE, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  c.write(kRegDacX, {});
  chip_write(c.state, c.cfg, kRegDacX, nullptr, 3, c.env, c.rng);
  chip_read(c.state, c.cfg, kRegDacX, nullptr, 3);
  std::vector<uint8_t> none = c.read(kRegDacX, 0);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vphone
