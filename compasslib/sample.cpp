// Raw sample decomposition: the MZ3107's register bytes become field vectors
// in the newest-first sample history, its temperature byte a temperature, and
// its EEPROM adjustment bytes gain-register values and per-axis sensitivities.
#include <cstdint>

#include "compasslib/compass.h"

namespace {

constexpr int32_t kRawCentre = 128;      // raw byte of a zero field
constexpr int32_t kFieldPerRawCount = 16;  // field units per raw count
constexpr int16_t kTemperatureMinRaw = 33;   // raw bytes of the valid temperature range
constexpr int16_t kTemperatureMaxRaw = 224;

// Raw byte to field units, truncated to int16 (0..255 give -2048..2032).
int16_t raw_to_field(int16_t raw) { return trunc16((raw - kRawCentre) * kFieldPerRawCount); }

}  // namespace

void clear_sample_history(Vec3s history[kHistorySize]) {
  for (int i = 0; i < kHistorySize; ++i) {
    history[i] = kEmptyMarker;
  }
}

void push_vectors(const Vec3s* newv, int16_t capacity, int16_t n, Vec3s* buffer) {
  if (n <= 0 || capacity <= 0) {
    return;
  }
  if (n > capacity) {
    n = capacity;
  }
  for (int j = capacity - 1; j >= n; --j) {
    buffer[j] = buffer[j - n];
  }
  for (int j = 0; j < n; ++j) {
    buffer[j] = newv[j];
  }
}

int16_t decompose_sample(const int16_t raw[4], int16_t avg_count, Vec3s history[kHistorySize],
                         int16_t* temp_out, int16_t* new_count_out, Vec3s* field_out) {
  *temp_out = raw[0];
  *new_count_out = 1;
  const int16_t new_count = *new_count_out;

  const Vec3s incoming{raw[1], raw[2], raw[3]};
  push_vectors(&incoming, static_cast<int16_t>(kHistorySize), new_count, history);
  for (int j = 0; j < new_count; ++j) {
    Vec3s& v = history[j];
    v = Vec3s{raw_to_field(v.x), raw_to_field(v.y), raw_to_field(v.z)};
  }

  int16_t w = trunc16(static_cast<int32_t>(avg_count) * new_count);
  if (w > kHistorySize || w < 0) {
    return 0;
  }
  const int k = w > 0 ? w - 1 : 0;
  if (is_empty_marker(history[k])) {
    // Not filled that far yet: the newest sample alone (or nothing for count 0).
    w = avg_count != 0 ? new_count : 0;
  }

  // At most 32 entries of at most 32767: the sums fit easily in 32 bits.
  int32_t sx = 0;
  int32_t sy = 0;
  int32_t sz = 0;
  for (int j = 0; j < w; ++j) {
    sx += history[j].x;
    sy += history[j].y;
    sz += history[j].z;
  }
  // Divide by the largest power of two not above w, flooring.
  while (w > 1) {
    sx >>= 1;
    sy >>= 1;
    sz >>= 1;
    w = static_cast<int16_t>(w >> 1);
  }
  *field_out = Vec3s{trunc16(sx), trunc16(sy), trunc16(sz)};
  return 1;
}

int16_t convert_temperature(int16_t raw, uint8_t formula, int16_t* out) {
  const int32_t value = formula == 1 ? (1840 - 9 * raw) >> 3 : (880 - 5 * raw) >> 3;
  *out = trunc16(value);
  return (raw >= kTemperatureMinRaw && raw <= kTemperatureMaxRaw) ? 1 : 0;
}

void decode_adjustment_bytes(const uint16_t bytes[3], int16_t mask, int16_t base, uint16_t gain_out[3],
                             int16_t sens_out[3]) {
  const int32_t m = mask;
  for (int i = 0; i < 3; ++i) {
    const int32_t b = bytes[i];
    gain_out[i] = static_cast<uint16_t>(b & m);
    // The bits above the mask select the gain factor; bits 4..6 of the mask
    // move the index up by as much as the unmasked field shrinks, so it never
    // leaves 0..15.
    const int32_t idx = ((b & ~m & 0xFF) >> 4) + ((m >> 4) & 7);
    const int32_t product = static_cast<int32_t>(base) * kSensitivityGainTable[idx];  // < 2^30
    sens_out[i] = trunc16((product + 8192) >> 14);
  }
}
