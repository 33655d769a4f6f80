// Offset DAC check and search: range test, the single search steps, the
// offset re-base, and complete searches against a small simulated chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compasslib/compass.h"
#include "compasslib/test_points.h"

namespace {

using test_points::vec_eq;

// Tests the offset DAC logic first on hand-built histories and tables, then in a closed loop. In
// the loop a simulated chip turns a constant field and the current DAC into raw bytes,
// decompose_sample turns these into history entries, and dac_check answers with the DAC for the
// next measurement. A DAC byte is sign and magnitude with bit 7 set for positive, so 0x85 is +5,
// 0x05 is -5, and 0x00 and 0x80 are both 0. dac_search_init sets up the state before the first
// check, and an in-range field also needs dac_search_request, because a search otherwise starts
// only on a saturated sample.
int signed_value(int16_t dac) { return (dac & 0x80) != 0 ? (dac & 0x7F) : -(dac & 0x7F); }

// A history whose newest entry is v (field units), the rest empty.
struct History {
  Vec3s entries[kHistorySize];
  explicit History(Vec3s newest) {
    // Clearing has to come first, since it would wipe out the newest entry if it ran after the
    // assignment.
    clear_sample_history(entries);
    entries[0] = newest;
  }
};

// Field units are 16 per raw count around 128, so raw 255 gives 127 * 16 = 2032 and raw 1 gives
// -2032. The limits of +/-2031 therefore reject just the bytes 0, 1 and 255, and the marker 32767
// of an empty entry.
TEST(DacCheck, RangeBoundaries) {
  struct Case {
    Vec3s newest;
    int16_t result;
    const char* note;
  };
  const Case cases[] = {
      {{2031, -2031, 0}, 1, "the range limits themselves are in range"},
      {{2032, 0, 0}, 2, "raw 255 on x is saturated"},
      {{0, -2032, 0}, 2, "raw 1 on y is saturated"},
      {{0, 0, -2048}, 2, "raw 0 on z is saturated"},
      {{32767, 32767, 32767}, 2, "an empty entry is never in range"},
  };
  for (const auto& c : cases) {
    History h(c.newest);
    DacSearchState state;
    const Vec3s start_dac{0x85, 0x33, 0xC0};
    dac_search_init(&state, start_dac, 256);
    Vec3s dac = start_dac;
    Vec3s offset{10, 20, 30};
    EXPECT_EQ(dac_check(&state, h.entries, 1, &dac, &offset), c.result) << c.note;
    if (c.result == 1) {
      EXPECT_TRUE(vec_eq(dac, start_dac)) << c.note;
      EXPECT_EQ(state.step, 0) << c.note;
    } else {
      // The check that finds saturation also performs step 9 in the same call: the DAC is already
      // zeroed and the step already stands at 8 when it returns.
      EXPECT_TRUE(vec_eq(dac, Vec3s{0, 0, 0})) << c.note;
      EXPECT_EQ(state.step, 8) << c.note;
    }
    // This holds for result 2 as well, although the DAC has just been zeroed. The offset is only
    // corrected by an idle check, once the search is over.
    EXPECT_TRUE(vec_eq(offset, Vec3s{10, 20, 30})) << "unchanged DAC leaves the offset: " << c.note;
  }
}

// The second argument is the number of new samples, counted from entry 0. The 2040 in entry 1 is
// beyond 2031, so it matters for a count of 2 but not for a count of 1.
TEST(DacCheck, RangeTestCoversEveryNewSample) {
  Vec3s history[kHistorySize];
  clear_sample_history(history);
  history[0] = Vec3s{0, 0, 0};
  history[1] = Vec3s{0, 2040, 0};
  EXPECT_EQ(samples_in_range(history, 1), 1);
  EXPECT_EQ(samples_in_range(history, 2), 0);
  // With no new samples there is nothing that could be out of range, so the answer is 1.
  EXPECT_EQ(samples_in_range(history, 0), 1);
}

// The step counts down from 9. Step 9 zeroes the DAC, step 8 picks the polarity and sets bit 6 on
// trial, and a step s from 7 to 1 judges bit s - 1 and then, above step 1, sets bit s - 2 on
// trial. Traced for step 4 on x: 0x48 has negative polarity and the sample is -1, so the DAC
// overshot, bit 3 is dropped to give 0x40, and bit 2 is set to give 0x44.
TEST(DacSearchStep, EachStepSetsTheExpectedBits) {
  struct Case {
    int16_t step;
    Vec3s dac_in;
    Vec3s sample;  // already dead-banded
    Vec3s dac_out;
    const char* note;
  };
  const Case cases[] = {
      {9, {0x12, 0xFF, 0x80}, {5, 5, 5}, {0, 0, 0}, "step 9 zeroes the DAC"},
      {8, {0, 0, 0}, {300, -300, 0}, {0x40, 0xC0, 0xC0}, "polarity against the field; zero picks 0xC0"},
      // Step 7 tries bit 6: overshoot when the sign of the field matches the polarity.
      {7, {0x40, 0xC0, 0x40}, {-1, 1, 1}, {0x20, 0xA0, 0x60},
       "x and y overshot: bit 6 dropped, bit 5 set; z not: bit 6 kept"},
      {7, {0xC0, 0x40, 0xC0}, {0, 0, -9}, {0xE0, 0x60, 0xE0}, "zero keeps the bit under trial"},
      {4, {0x48, 0x48, 0xC8}, {-1, 1, 1}, {0x44, 0x4C, 0xC4}, "step 4 tries bit 3, then sets bit 2"},
      {1, {0x41, 0x41, 0xC1}, {-1, 1, 1}, {0x40, 0x41, 0xC0}, "step 1 tries bit 0 and sets nothing"},
  };
  for (const auto& c : cases) {
    Vec3s dac = c.dac_in;
    int16_t step = c.step;
    EXPECT_EQ(dac_search_step(c.sample, &dac, &step), 1) << c.note;
    EXPECT_TRUE(vec_eq(dac, c.dac_out)) << c.note;
    // The new step number tells the next call which bit was left on trial here, so DAC and step
    // must be carried over together.
    EXPECT_EQ(step, c.step - 1) << c.note;
  }
}

TEST(DacSearchStep, StepOutsideTheSearchChangesNothing) {
  // 0 and 10 are the direct neighbours of the valid steps 1 to 9. 0 is the idle state, so a step
  // call made while idle must not move the DAC.
  for (int16_t bad : {int16_t{0}, int16_t{10}, int16_t{-1}, int16_t{32767}}) {
    Vec3s dac{0x11, 0x22, 0x33};
    int16_t step = bad;
    EXPECT_EQ(dac_search_step(Vec3s{500, 500, 500}, &dac, &step), 0) << bad;
    EXPECT_TRUE(vec_eq(dac, Vec3s{0x11, 0x22, 0x33})) << bad;
    EXPECT_EQ(step, bad);
  }
  // dac_check with such a state (never produced by the search itself) returns 0.
  History h(Vec3s{0, 0, 0});
  // prevDac is zero while the DAC below is not, so a re-base would show: x would go from 0 to -17
  // and its offset would drop by 4352. The offset staying at 1, 2, 3 proves that a non-zero step
  // skips the re-base.
  DacSearchState state{{0, 0, 0}, 12, 256};
  Vec3s dac{0x11, 0x22, 0x33};
  Vec3s offset{1, 2, 3};
  EXPECT_EQ(dac_check(&state, h.entries, 1, &dac, &offset), 0);
  EXPECT_TRUE(vec_eq(dac, Vec3s{0x11, 0x22, 0x33}));
  EXPECT_TRUE(vec_eq(offset, Vec3s{1, 2, 3}));
  EXPECT_EQ(state.step, 12);
}

// The offset moves by the step size times the signed change of the DAC, cut to 16 bits. For 0x7F
// to 0xFF that is 254 * 256 = 65024, and 7 + 65024 - 65536 = -505.
TEST(DacRebase, OffsetFollowsTheSignedDacChange) {
  struct Case {
    Vec3s prev;
    Vec3s dac;
    Vec3s offset_in;
    Vec3s offset_out;
    const char* note;
  };
  const Case cases[] = {
      {{0x40, 0x80, 0x00}, {0x42, 0x81, 0x03}, {0, 0, 0}, {-512, 256, -768}, "-64 -> -66, 0 -> +1, 0 -> -3"},
      {{0x00, 0x80, 0x7F}, {0x80, 0x00, 0xFF}, {5, 6, 7}, {5, 6, -505},
       "0x00 and 0x80 are both 0; -127 -> +127 adds 65024, truncated"},
      {{0xC0, 0x40, 0x00}, {0xC0, 0x40, 0x00}, {-9, 9, 0}, {-9, 9, 0}, "unchanged DAC"},
      {{0x80, 0x80, 0x80}, {0x81, 0x80, 0x80}, {32600, 0, 0}, {-32680, 0, 0}, "32600 + 256 truncated to 16 bits"},
  };
  for (const auto& c : cases) {
    Vec3s prev = c.prev;
    Vec3s offset = c.offset_in;
    dac_rebase_offset(256, c.dac, &prev, &offset);
    EXPECT_TRUE(vec_eq(offset, c.offset_out)) << c.note;
    // The previous DAC takes over the new value, so a second call with the same DAC adds nothing
    // to the offset.
    EXPECT_TRUE(vec_eq(prev, c.dac)) << c.note;
  }
}

TEST(DacCheck, SearchOnAConstantFieldChoosesPolarityAgainstTheField) {
  // (+300, -300, 50): 50 lies in the dead band and counts as zero.
  History h(Vec3s{300, -300, 50});
  DacSearchState state;
  dac_search_init(&state, Vec3s{0, 0, 0}, 256);
  // The sample is in range, so without this request the first check would return 1 and no search
  // would run.
  dac_search_request(&state);
  Vec3s dac{0x80, 0x80, 0x80};
  Vec3s offset{0, 0, 0};
  // The first check only zeroes the DAC. The second one runs step 8, where a positive field gets
  // the negative polarity 0x40 and a negative field the positive 0xC0.
  EXPECT_EQ(dac_check(&state, h.entries, 1, &dac, &offset), 2);
  EXPECT_EQ(dac_check(&state, h.entries, 1, &dac, &offset), 3);
  EXPECT_TRUE(vec_eq(dac, Vec3s{0x40, 0xC0, 0xC0}));
}

TEST(DacCheck, ResultSequenceOfARequestedSearch) {
  // A field that reads zero whatever the DAC: every axis keeps every bit.
  History h(Vec3s{0, 127, -128});
  DacSearchState state;
  dac_search_init(&state, Vec3s{0x90, 0x90, 0x90}, 256);
  dac_search_request(&state);
  Vec3s dac{0x90, 0x90, 0x90};
  Vec3s offset{100, 100, 100};
  // The 2 is step 9, the seven 3s are steps 8 down to 2, the 4 is step 1, and the final 1 is an
  // idle check that finds the sample in range.
  const int16_t expected[] = {2, 3, 3, 3, 3, 3, 3, 3, 4, 1};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(dac_check(&state, h.entries, 1, &dac, &offset), expected[i]) << "check " << i + 1;
    if (i < 9) {
      // Keeping the old DAC lets the idle check afterwards account for the whole change at once,
      // instead of following the trial bits.
      EXPECT_TRUE(vec_eq(state.prevDac, Vec3s{0x90, 0x90, 0x90})) << "prev_dac is kept during the search";
      EXPECT_TRUE(vec_eq(offset, Vec3s{100, 100, 100})) << "the offset is not touched during the search";
    }
  }
  // Zero picks the positive polarity and then keeps each bit under trial, so bits 6 to 0 all stay
  // set on top of 0x80.
  EXPECT_TRUE(vec_eq(dac, Vec3s{0xFF, 0xFF, 0xFF}));
  // Tenth check, idle again: the offset moves by 256 per unit of the whole change, 0x90 (+16) -> 0xFF (+127).
  EXPECT_TRUE(vec_eq(offset, Vec3s{100 + 256 * 111, 100 + 256 * 111, 100 + 256 * 111}));
  EXPECT_TRUE(vec_eq(state.prevDac, dac));

  // A new out-of-range sample on the next idle check starts the next search.
  History out(Vec3s{-2048, 0, 0});
  EXPECT_EQ(dac_check(&state, out.entries, 1, &dac, &offset), 2);
}

TEST(DacCheck, InitForgetsASearchInProgress) {
  History h(Vec3s{2032, 0, 0});
  DacSearchState state;
  dac_search_init(&state, Vec3s{0, 0, 0}, 256);
  Vec3s dac{0, 0, 0};
  Vec3s offset{0, 0, 0};
  // These two checks have to succeed for the rest to mean anything. They leave the step at 7, in
  // the middle of a search, which init must then reset to 0.
  ASSERT_EQ(dac_check(&state, h.entries, 1, &dac, &offset), 2);
  ASSERT_EQ(dac_check(&state, h.entries, 1, &dac, &offset), 3);
  dac_search_init(&state, Vec3s{0x40, 0x40, 0x40}, 256);
  EXPECT_EQ(state.step, 0);
  EXPECT_TRUE(vec_eq(state.prevDac, Vec3s{0x40, 0x40, 0x40}));
  EXPECT_EQ(state.stepSize, 256);
}

// ---------------------------------------------------------------- simulated chip

// The chip's field byte for one axis: the field in raw counts, moved by 16
// counts per signed DAC unit, clamped to the byte.
int16_t chip_byte(int field_counts, int16_t dac) {
  // The sum is formed in int and clamped before the cast. A field of 400 counts reads 528, clamped
  // to 255, at DAC 0, and 528 - 1024 = -496, clamped to 0, at DAC 0x40.
  return static_cast<int16_t>(std::clamp(128 + field_counts + 16 * signed_value(dac), 0, 255));
}

struct ChipRun {
  std::vector<int16_t> results;
  Vec3s dac;
  Vec3s offset;
  Vec3s compensated;  // raw counts the chip sees with the final DAC, before clamping
};

// Runs checks against a constant field until the search ends (or max_checks
// pass), feeding each measurement with the DAC the previous check set.
ChipRun run_chip(const int field[3], Vec3s start_dac, Vec3s start_offset, bool request, int max_checks) {
  ChipRun run{{}, start_dac, start_offset, {0, 0, 0}};
  Vec3s history[kHistorySize];
  clear_sample_history(history);
  DacSearchState state;
  dac_search_init(&state, start_dac, 256);
  if (request) dac_search_request(&state);
  for (int i = 0; i < max_checks; ++i) {
    // run.dac holds what the previous check wrote, so the bytes always belong to the DAC setting
    // that dac_check is about to judge.
    const int16_t raw[4] = {128, chip_byte(field[0], run.dac.x), chip_byte(field[1], run.dac.y),
                            chip_byte(field[2], run.dac.z)};
    int16_t temp = 0;
    int16_t count = 0;
    Vec3s averaged{};
    decompose_sample(raw, 4, history, &temp, &count, &averaged);
    run.results.push_back(dac_check(&state, history, count, &run.dac, &run.offset));
  }
  for (int a = 0; a < 3; ++a) {
    // Left unclamped so that a field beyond the DAC's reach shows its true remainder: 2100 counts
    // with the DAC at -127 leave 2100 - 2032 = 68.
    vec_at(run.compensated, a) = static_cast<int16_t>(field[a] + 16 * signed_value(vec_at(run.dac, a)));
  }
  return run;
}

// The search is a successive approximation over seven magnitude bits. For a field of 100 counts
// the polarity is negative; 64, 32, 16 and 8 overshoot and are dropped, 4 leaves 36 and is kept, 6
// leaves 4 and is kept, and 7 leaves -12, outside the dead band, and is dropped. The DAC ends at
// -6 with 4 counts remaining.
TEST(DacSearchOnSimulatedChip, ConvergesIntoTheDeadBandOrToTheLimit) {
  struct Case {
    int field[3];  // raw counts around 128
    Vec3s start_dac;
    bool request;  // in-range fields need a requested search
    const char* note;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0x80, 0x80, 0x80}, true, "zero field"},
      {{100, -100, 5}, {0x80, 0x80, 0x80}, true, "in range, requested search"},
      {{7, -8, 8}, {0x23, 0xB1, 0x80}, true, "dead band edges"},
      {{9, -9, 23}, {0x80, 0x80, 0x80}, true, "just outside the dead band"},
      {{400, -700, 1000}, {0x80, 0x80, 0x80}, false, "saturated at DAC 0: search starts by itself"},
      {{2000, -2000, 130}, {0x80, 0x80, 0x80}, false, "large fields within the DAC's reach"},
      {{-129, 140, 1}, {0xFF, 0x7F, 0x80}, false, "saturated by a wrong start setting"},
      {{2100, -2100, 0}, {0x80, 0x80, 0x80}, false, "beyond the DAC's reach: the DAC ends at its limit"},
  };
  for (const auto& c : cases) {
    // Nine checks are exactly one search, so the run stops before the idle check that would
    // re-base the offset.
    const ChipRun run = run_chip(c.field, c.start_dac, Vec3s{0, 0, 0}, c.request, 9);
    const std::vector<int16_t> expected{2, 3, 3, 3, 3, 3, 3, 3, 4};
    EXPECT_EQ(run.results, expected) << c.note;
    for (int a = 0; a < 3; ++a) {
      const int residual = vec_at(run.compensated, a);
      const int magnitude = vec_at(run.dac, a) & 0x7F;
      // Dead band: -128 <= field units < 128, i.e. -8 <= counts < 8.
      const bool in_dead_band = residual >= -8 && residual < 8;
      // Full magnitude alone is not enough. What remains must still point against the DAC, so a
      // full setting that overshot the field does not pass as being at its limit.
      const bool at_limit = magnitude == 127 && (residual > 0) == (signed_value(vec_at(run.dac, a)) < 0);
      EXPECT_TRUE(in_dead_band || at_limit)
          << c.note << ": axis " << a << " residual " << residual << " counts, DAC " << vec_at(run.dac, a);
    }
  }
}

// The tenth check is the first idle one. For 400 counts from DAC 0 the search ends at -25, so the
// x offset becomes 300 - 25 * 256 = -6100.
TEST(DacSearchOnSimulatedChip, FirstIdleCheckRebasesTheOffsetByTheDacChange) {
  struct Case {
    int field[3];
    Vec3s start_dac;
    bool request;
    const char* note;
  };
  const Case cases[] = {
      {{400, -700, 1000}, {0x80, 0x80, 0x80}, false, "from DAC 0"},
      {{-129, 140, 1}, {0xFF, 0x7F, 0x80}, false, "from a wrong setting"},
      {{100, -100, 5}, {0x85, 0x05, 0x80}, true, "requested, in range"},
  };
  for (const auto& c : cases) {
    const Vec3s start_offset{300, -200, 1000};
    const ChipRun run = run_chip(c.field, c.start_dac, start_offset, c.request, 10);
    // Entries 8 and 9 are read next, so a wrong size has to end the test here.
    ASSERT_EQ(run.results.size(), 10u);
    EXPECT_EQ(run.results[8], 4) << c.note;
    EXPECT_EQ(run.results[9], 1) << c.note << ": tenth check is idle and in range";
    for (int a = 0; a < 3; ++a) {
      const int change = signed_value(vec_at(run.dac, a)) - signed_value(vec_at(c.start_dac, a));
      // The expected value is not cut to 16 bits, so the cases must stay inside that range. The
      // largest change is x going from +127 to +8, which gives 300 - 119 * 256 = -30164.
      EXPECT_EQ(vec_at(run.offset, a), vec_at(start_offset, a) + 256 * change) << c.note << ": axis " << a;
    }
  }
}

}  // namespace
