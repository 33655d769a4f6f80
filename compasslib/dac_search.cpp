// Offset DAC check and search.
//
// Each axis of the MZ3107 has an 8-bit offset DAC that shifts the measured
// field by 256 field units (16 raw counts) per signed DAC unit. When the DAC
// does not suit the field around the phone, the raw bytes pin at 0 or 255 and
// nothing downstream can work, so every new sample is checked:
//
//   idle (step 0)     the newest samples are in range: keep the hard-iron
//                     offset consistent with the DAC in use (re-base) -> 1.
//                     A component out of range starts a search at once.
//   search (9 .. 1)   one successive-approximation step per measurement on
//                     the newest sample, all three axes together:
//                       9     DAC to (0, 0, 0)                       -> 2
//                       8     polarity against the field, half scale -> 3
//                       7..2  trial of bits 6..1                     -> 3
//                       1     trial of bit 0                         -> 4, idle
//
// The caller writes the DAC to the chip after every search step, so each step
// sees a sample measured with the previous step's setting. prev_dac keeps the
// pre-search setting during the search, so the first idle check afterwards
// moves the offset by the whole DAC change.
#include <cstdint>

#include "compasslib/compass.h"

namespace {

constexpr int16_t kPolarityBit = 0x80;   // set: positive signed DAC value
constexpr int16_t kMagnitudeMask = 0x7F;
constexpr int16_t kHalfScaleNegative = 0x40;  // -64: compensates a positive field
constexpr int16_t kHalfScalePositive = 0xC0;  // +64: compensates a negative or zero field

// Signed DAC value: +magnitude with bit 7 set, -magnitude with it clear.
int32_t signed_dac(int16_t dac) {
  const int32_t magnitude = dac & kMagnitudeMask;
  return (dac & kPolarityBit) != 0 ? magnitude : -magnitude;
}

bool in_range(int16_t v) { return v >= -kSampleRangeLimit && v <= kSampleRangeLimit; }

// Components within -step_size/2 .. step_size/2 - 1 count as zero during a search.
int16_t dead_band(int16_t v, int16_t step_size) {
  const int32_t half = step_size >> 1;
  return (v >= -half && v < half) ? int16_t{0} : v;
}

}  // namespace

void dac_search_init(DacSearchState* state, Vec3s dac, int16_t step_size) {
  state->prevDac = dac;
  state->step = 0;
  state->stepSize = step_size;
}

void dac_search_request(DacSearchState* state) { state->step = kDacSearchSteps; }

int16_t samples_in_range(const Vec3s* history, int16_t count) {
  for (int j = 0; j < count; ++j) {
    const Vec3s& v = history[j];
    if (!in_range(v.x) || !in_range(v.y) || !in_range(v.z)) {
      return 0;
    }
  }
  return 1;
}

int16_t dac_search_step(Vec3s sample, Vec3s* dac, int16_t* step) {
  const int16_t current = *step;
  if (current < 1 || current > kDacSearchSteps) {
    return 0;
  }
  for (int axis = 0; axis < 3; ++axis) {
    const int16_t v = vec_at(sample, axis);
    int16_t& d = vec_at(*dac, axis);
    if (current == 9) {
      d = 0;
    } else if (current == 8) {
      d = v > 0 ? kHalfScaleNegative : kHalfScalePositive;
    } else {
      // Steps 7..1 try bits 6..0: drop the bit under trial when the
      // compensation overshot (the field's sign now matches the polarity),
      // then try the next lower bit.
      const int s = 7 - current;
      int32_t bits = d;
      const bool positive = (bits & kPolarityBit) != 0;
      if ((positive && v > 0) || (!positive && v < 0)) {
        bits &= 0xFFBF >> s;
      }
      bits |= 0x20 >> s;
      d = trunc16(bits);
    }
  }
  *step = static_cast<int16_t>(current - 1);
  return 1;
}

void dac_rebase_offset(int16_t step_size, Vec3s dac, Vec3s* prev_dac, Vec3s* offset) {
  for (int axis = 0; axis < 3; ++axis) {
    // |step_size * difference| <= 32768 * 254 and the offset adds at most
    // 32768 more: the sum fits 32 bits and is then truncated.
    const int32_t change = step_size * (signed_dac(vec_at(dac, axis)) - signed_dac(vec_at(*prev_dac, axis)));
    int16_t& o = vec_at(*offset, axis);
    o = trunc16(o + change);
  }
  *prev_dac = dac;
}

int16_t dac_check(DacSearchState* state, const Vec3s history[kHistorySize], int16_t count, Vec3s* dac,
                  Vec3s* offset) {
  if (state->step == 0) {
    const int16_t n = count > kHistorySize ? static_cast<int16_t>(kHistorySize) : count;
    if (samples_in_range(history, n) != 0) {
      dac_rebase_offset(state->stepSize, *dac, &state->prevDac, offset);
      return 1;
    }
    state->step = kDacSearchSteps;
  }
  // The newest sample, not the average, steers the search.
  Vec3s v = history[0];
  v.x = dead_band(v.x, state->stepSize);
  v.y = dead_band(v.y, state->stepSize);
  v.z = dead_band(v.z, state->stepSize);
  if (dac_search_step(v, dac, &state->step) == 0) {
    return 0;
  }
  if (state->step == 8) {
    return 2;
  }
  return state->step == 0 ? 4 : 3;
}
