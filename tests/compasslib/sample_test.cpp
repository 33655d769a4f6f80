// Raw sample decomposition: history push, averaging window, temperature and
// adjustment-byte decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "compasslib/compass.h"
#include "compasslib/test_points.h"

namespace {

using test_points::vec_eq;

// Checks how one raw sample turns into a field vector, a temperature and a history entry, and how
// adjustment bytes turn into gains and sensitivities. The decomposition tests go through a fixture
// that keeps the history between calls, so each result depends on the samples fed before it. The
// history, temperature and adjustment tests call their functions directly and share no state.
// Outputs start from values that no case expects, such as this vector, so a skipped write shows
// up.
constexpr Vec3s kUntouched{-111, -222, -333};

// A cleared history and the outputs of the last decomposition.
struct Decomposer {
  Vec3s history[kHistorySize];
  int16_t temp = -1;
  int16_t newCount = -1;
  Vec3s field = kUntouched;

  // The empty markers matter to the averaging: until the window holds real entries, the newest
  // sample is returned alone.
  Decomposer() { clear_sample_history(history); }

  // Returns 1 when a field vector was produced and 0 when the averaging count was rejected. Each
  // call pushes onto the same history, so the order of calls matters.
  int16_t feed(int16_t t, int16_t x, int16_t y, int16_t z, int16_t avg) {
    const int16_t raw[4] = {t, x, y, z};
    return decompose_sample(raw, avg, history, &temp, &newCount, &field);
  }
};

TEST(SampleHistory, ClearFillsEveryEntryWithTheEmptyMarker) {
  Vec3s history[kHistorySize];
  // Start from non-empty entries, so that an entry missed by the clear would fail the check.
  for (auto& v : history) v = Vec3s{1, 2, 3};
  clear_sample_history(history);
  for (const auto& v : history) EXPECT_TRUE(is_empty_marker(v));
}

TEST(SampleHistory, PushMovesEntriesTowardTheEnd) {
  // GIVEN a 32-entry buffer holding 0..31 in x
  Vec3s buf[32];
  for (int16_t i = 0; i < 32; ++i) buf[i] = Vec3s{i, 0, 0};
  // WHEN one vector is pushed
  const Vec3s one{100, 101, 102};
  push_vectors(&one, 32, 1, buf);
  // THEN it is entry 0, the former entry 0 is entry 1 and the former entry 31 is gone
  EXPECT_TRUE(vec_eq(buf[0], one));
  for (int16_t i = 1; i < 32; ++i) EXPECT_EQ(buf[i].x, i - 1);

  // Two at once into a small buffer: new[0] becomes entry 0.
  Vec3s small[4] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const Vec3s two[2] = {{7, 0, 0}, {8, 0, 0}};
  // The arguments are source, capacity, count and buffer. The former entries 0 and 1 move to
  // places 2 and 3, and the former 2 and 3 drop out.
  push_vectors(two, 4, 2, small);
  const int16_t expected[4] = {7, 8, 0, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(small[i].x, expected[i]) << i;

  // n = 0 changes nothing; n above the capacity keeps within the buffer.
  push_vectors(two, 4, 0, small);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(small[i].x, expected[i]) << i;
  Vec3s tiny[1] = {{5, 5, 5}};
  // Two vectors offered to one slot: only the first is kept, since it belongs at entry 0.
  push_vectors(two, 1, 2, tiny);
  EXPECT_EQ(tiny[0].x, 7);
}

TEST(SampleDecompose, RawBytesToFieldUnits) {
  struct Case {
    int16_t raw;
    int16_t field;
    const char* note;
  };
  // Each axis is (raw - 128) * 16, so 255 gives 127 * 16 = 2032. The last row wraps: 61952 - 65536
  // = -3584.
  const Case cases[] = {
      {0, -2048, "lowest byte"},
      {1, -2032, ""},
      {127, -16, ""},
      {128, 0, "centre"},
      {129, 16, ""},
      {255, 2032, "highest byte"},
      {4000, -3584, "beyond a byte: (4000 - 128) * 16 = 61952 truncated to 16 bits"},
  };
  for (const auto& c : cases) {
    Decomposer d;
    // With an averaging count of 1 the field equals the new sample, so it must match history entry
    // 0 as well.
    ASSERT_EQ(d.feed(100, c.raw, 128, 128, 1), 1);
    EXPECT_EQ(d.field.x, c.field) << c.raw << ": " << c.note;
    EXPECT_EQ(d.history[0].x, c.field) << c.raw;
    EXPECT_EQ(d.field.y, 0);
    EXPECT_EQ(d.temp, 100);
    EXPECT_EQ(d.newCount, 1);
  }
}

TEST(SampleDecompose, AveragesTheNewestFourOnceTheHistoryHoldsThem) {
  // Raw x bytes fed with averaging count 4 into a cleared history, and the
  // averaged x in field units.
  struct Step {
    int16_t rawX;
    int16_t fieldX;
    const char* note;
  };
  const Step steps[] = {
      {130, 32, "first sample alone"},
      {131, 48, "second sample alone, not the mean of two"},
      {133, 80, "third sample alone"},
      {120, 8, "(32 + 48 + 80 - 128) / 4"},
      {100, -112, "(48 + 80 - 128 - 448) / 4: the oldest of the five dropped out"},
  };
  // One fixture serves all steps, because each expected value builds on the samples of the earlier
  // steps.
  Decomposer d;
  for (const auto& st : steps) {
    ASSERT_EQ(d.feed(128, st.rawX, 128, 128, 4), 1);
    EXPECT_EQ(d.field.x, st.fieldX) << st.note;
  }
}

TEST(SampleDecompose, WindowDividesByTheLargestPowerOfTwoAndFloors) {
  struct Case {
    int16_t avg;
    int16_t older[7];  // entries 1..7 before the push, x only; the new sample is raw 128 (0)
    int16_t expected;
    const char* note;
  };
  // The 99s and 50s lie outside the window and would shift the result if they were read. In the
  // first row the new 0 and the three older values sum to -7, and -7 / 4 = -1.75 floors to -2.
  const Case cases[] = {
      {4, {-2, -2, -3, 9, 9, 9, 9}, -2, "sum -7 over a window of 4 floors to -2, not -1"},
      {3, {10, 20, 99, 99, 99, 99, 99}, 15, "window 3 divides by 2: 30 / 2"},
      {6, {4, 4, 4, 4, 4, 99, 99}, 5, "window 6 divides by 4: 20 / 4"},
      {2, {-1, 50, 50, 50, 50, 50, 50}, -1, "-1 / 2 floors to -1"},
      {1, {77, 77, 77, 77, 77, 77, 77}, 0, "window 1 is the new sample"},
  };
  for (const auto& c : cases) {
    Decomposer d;
    // Written straight into the history, so the older values need not be multiples of 16 as
    // decoded samples are.
    for (int i = 0; i < 7; ++i) d.history[i] = Vec3s{c.older[i], 0, 0};
    // The push moves entries 0..6 to 1..7.
    ASSERT_EQ(d.feed(128, 128, 128, 128, c.avg), 1);
    EXPECT_EQ(d.field.x, c.expected) << c.note;
  }
}

TEST(SampleDecompose, FullWindowOfThirtyTwo) {
  Decomposer d;
  int32_t sum = 0;
  for (int i = 0; i < 32; ++i) {
    const auto raw = static_cast<int16_t>(3 + 7 * i);
    ASSERT_EQ(d.feed(128, raw, 255, 0, 32), 1);
    sum += (raw - 128) * 16;
  }
  // On y the 32 samples total 32 * 2032 = 65024, which does not fit in 16 bits, so the sum has to
  // be held in a wider type.
  EXPECT_EQ(d.field.x, static_cast<int16_t>(std::floor(sum / 32.0)));
  EXPECT_EQ(d.field.y, 2032);
  EXPECT_EQ(d.field.z, -2048);
}

TEST(SampleDecompose, AveragingCountZeroGivesTheZeroVector) {
  Decomposer d;
  EXPECT_EQ(d.feed(128, 200, 10, 60, 0), 1);
  EXPECT_TRUE(vec_eq(d.field, Vec3s{0, 0, 0}));
  // The second call finds an earlier sample in the history, and the result is still zero with
  // status 1.
  EXPECT_EQ(d.feed(128, 200, 10, 60, 0), 1);
  EXPECT_TRUE(vec_eq(d.field, Vec3s{0, 0, 0}));
}

TEST(SampleDecompose, InvalidWindowStillRecordsTheSample) {
  // 33 is one above the largest window used successfully here and -1 is one below zero. Only the
  // field output depends on the window, so the history, temperature and count are still written.
  for (int16_t avg : {int16_t{33}, int16_t{-1}, int16_t{32767}, int16_t{-32768}}) {
    Decomposer d;
    EXPECT_EQ(d.feed(77, 130, 126, 128, avg), 0) << avg;
    EXPECT_TRUE(vec_eq(d.field, kUntouched)) << avg;
    EXPECT_TRUE(vec_eq(d.history[0], Vec3s{32, -32, 0})) << avg;
    EXPECT_TRUE(is_empty_marker(d.history[1])) << avg;
    EXPECT_EQ(d.temp, 77) << avg;
    EXPECT_EQ(d.newCount, 1) << avg;
  }
}

TEST(SampleTemperature, ConvertsEveryRawAndFlagsTheValidRange) {
  struct Case {
    int16_t raw;
    uint8_t formula;
    int16_t value;
    int16_t valid;
    const char* note;
  };
  // Formula 0 is (880 - 5 * raw) >> 3 and formula 1 is (1840 - 9 * raw) >> 3. Raw 33 with formula
  // 0 gives 715 >> 3 = 89. The valid flag depends on the raw value, with 33 and 224 as the
  // inclusive limits, and not on the converted temperature.
  const Case cases[] = {
      {128, 0, 30, 1, "(880 - 640) >> 3"},
      {33, 0, 89, 1, "lowest valid raw"},
      {224, 0, -30, 1, "highest valid raw"},
      {32, 0, 90, 0, "below the range: value still written"},
      {225, 0, -31, 0, "above the range: (880 - 1125) >> 3 floors"},
      {177, 0, -1, 1, "(880 - 885) >> 3 = -5 >> 3 floors to -1"},
      {128, 1, 86, 1, "(1840 - 1152) >> 3"},
      {0, 1, 230, 0, "1840 >> 3"},
      {205, 1, -1, 1, "(1840 - 1845) >> 3 floors to -1"},
      {128, 7, 30, 1, "any formula but 1 is formula 0"},
  };
  for (const auto& c : cases) {
    int16_t out = 12345;
    EXPECT_EQ(convert_temperature(c.raw, c.formula, &out), c.valid) << c.raw << ": " << c.note;
    EXPECT_EQ(out, c.value) << c.raw << " formula " << int{c.formula} << ": " << c.note;
  }
}

TEST(SampleAdjustment, GainTableMatchesItsFormula) {
  // entry i = round(16384 + (i - 7) * 330 / 7)
  for (int i = 0; i < 16; ++i) {
    // Entry 7 is 16384, which stands for 1.0 with 14 fractional bits; entry 0 is 16384 - 330 =
    // 16054.
    EXPECT_EQ(kSensitivityGainTable[i], std::lround(16384.0 + (i - 7) * 330.0 / 7.0)) << i;
  }
  const int16_t listed[16] = {16054, 16101, 16148, 16195, 16243, 16290, 16337, 16384,
                              16431, 16478, 16525, 16573, 16620, 16667, 16714, 16761};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kSensitivityGainTable[i], listed[i]) << i;
}

TEST(SampleAdjustment, DecodesGainAndSensitivity) {
  struct Case {
    uint16_t byte;
    int16_t mask;
    int16_t base;
    uint16_t gain;
    int16_t sens;
    const char* note;
  };
  // The expected values match a table index of (byte | mask) >> 4 and a gain of byte & mask. For
  // 0x0F with mask 0x70 that is 0x7F >> 4 = 7 and gain 0.
  const Case cases[] = {
      {0x7A, 15, 800, 0x0A, 800, "index 7 is 1.0"},
      {0x05, 15, 800, 5, 784, "index 0: (800 * 16054 + 8192) >> 14"},
      {0xF0, 15, 800, 0, 818, "index 15: (800 * 16761 + 8192) >> 14"},
      {0x1F, 15, 800, 15, 786, "index 1: 786.18 rounds to 786"},
      {0xFF, 0x70, 800, 0x70, 818, "mask 0x70: bit 7 gives 8, mask bits 4..6 add 7"},
      {0x0F, 0x70, 800, 0x00, 800, "mask 0x70, no bits above it: index 7"},
      {0x7A, 15, 0, 0x0A, 0, "base 0"},
      {0x7A, 15, -800, 0x0A, -800, "negative base: (-800 * 16384 + 8192) >> 14 floors to -800"},
  };
  for (const auto& c : cases) {
    // The middle axis has its low four bits flipped, which must leave the sensitivity alone; with
    // mask 15 it changes the gain, as from 0x0A to 5. This also shows that each axis is decoded
    // from its own byte.
    const uint16_t bytes[3] = {c.byte, static_cast<uint16_t>(c.byte ^ 0x0F), c.byte};
    uint16_t gain[3] = {99, 99, 99};
    int16_t sens[3] = {99, 99, 99};
    decode_adjustment_bytes(bytes, c.mask, c.base, gain, sens);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(sens[i], c.sens) << std::hex << c.byte << " axis " << i << ": " << c.note;
    }
    EXPECT_EQ(gain[0], c.gain) << std::hex << c.byte << ": " << c.note;
    EXPECT_EQ(gain[1], (c.byte ^ 0x0F) & c.mask) << std::hex << c.byte << ": " << c.note;
    EXPECT_EQ(gain[2], c.gain) << std::hex << c.byte << ": " << c.note;
  }
}

TEST(SampleAdjustment, SensitivityIsTheRoundedScaledBaseForEveryIndex) {
  for (int idx = 0; idx < 16; ++idx) {
    const uint16_t bytes[3] = {static_cast<uint16_t>(idx << 4), static_cast<uint16_t>((idx << 4) | 3),
                               static_cast<uint16_t>((idx << 4) | 15)};
    uint16_t gain[3];
    int16_t sens[3];
    decode_adjustment_bytes(bytes, 15, 800, gain, sens);
    // Adding 0.5 and flooring is the floating-point counterpart of adding 8192 before the shift by
    // 14.
    const double exact = 800.0 * kSensitivityGainTable[idx] / 16384.0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(sens[i], static_cast<int16_t>(std::floor(exact + 0.5))) << idx;
    }
    EXPECT_EQ(gain[0], 0);
    EXPECT_EQ(gain[1], 3);
    EXPECT_EQ(gain[2], 15);
  }
}

}  // namespace
