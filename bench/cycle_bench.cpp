// Cost of the per-cycle arithmetic around the estimation: decomposing a raw
// sample into the history, the DAC check (idle, and a whole nine-step
// search), scaling the field and smoothing the azimuth; plus the angle
// helpers they lean on.
//
// Inputs cycle through small precomputed rings so the compiler cannot fold
// the calls away and the branch predictor sees realistic variety.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "compasslib/compass.h"

namespace {

constexpr int kRing = 64;

// Deterministic 16-bit pseudo-random values.
struct Lcg {
  uint32_t s = 0x2545F491u;
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s >> 16;
  }
};

std::array<std::array<int16_t, 4>, kRing> raw_ring() {
  Lcg rng;
  std::array<std::array<int16_t, 4>, kRing> ring{};
  for (auto& r : ring) {
    r[0] = static_cast<int16_t>(100 + rng.next() % 60);
    for (int a = 1; a < 4; ++a) r[a] = static_cast<int16_t>(40 + rng.next() % 176);  // in range
  }
  return ring;
}

void BM_DecomposeSample(benchmark::State& st) {
  const auto ring = raw_ring();
  Vec3s history[kHistorySize];
  clear_sample_history(history);
  int16_t temp = 0;
  int16_t count = 0;
  Vec3s field{};
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(decompose_sample(ring[i].data(), 4, history, &temp, &count, &field));
    benchmark::DoNotOptimize(field);
    i = (i + 1) & (kRing - 1);
  }
}
BENCHMARK(BM_DecomposeSample);

void BM_DacCheckIdle(benchmark::State& st) {
  Vec3s history[kHistorySize];
  clear_sample_history(history);
  history[0] = Vec3s{400, -900, 1200};
  DacSearchState state;
  Vec3s dac{0x85, 0x12, 0xC3};
  dac_search_init(&state, dac, kDacStepFieldUnits);
  Vec3s offset{100, 200, 300};
  for (auto _ : st) {
    benchmark::DoNotOptimize(dac_check(&state, history, 1, &dac, &offset));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DacCheckIdle);

// One complete search (nine checks) on a constant field; reported per check.
void BM_DacCheckSearch(benchmark::State& st) {
  Vec3s history[kHistorySize];
  clear_sample_history(history);
  history[0] = Vec3s{640, -1280, 48};
  DacSearchState state;
  Vec3s dac{0x80, 0x80, 0x80};
  Vec3s offset{0, 0, 0};
  for (auto _ : st) {
    dac_search_init(&state, dac, kDacStepFieldUnits);
    dac_search_request(&state);
    for (int k = 0; k < kDacSearchSteps; ++k) {
      benchmark::DoNotOptimize(dac_check(&state, history, 1, &dac, &offset));
      history[0].x = static_cast<int16_t>(-history[0].x);  // alternate overshoot and undershoot
    }
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kDacSearchSteps);
}
BENCHMARK(BM_DacCheckSearch);

void BM_ScaleField(benchmark::State& st) {
  Lcg rng;
  std::array<Vec3s, kRing> fields{};
  for (auto& f : fields) {
    f = Vec3s{static_cast<int16_t>(static_cast<int>(rng.next() % 4096) - 2048),
              static_cast<int16_t>(static_cast<int>(rng.next() % 4096) - 2048),
              static_cast<int16_t>(static_cast<int>(rng.next() % 4096) - 2048)};
  }
  const int16_t sensitivity[3] = {784, 800, 818};
  const Vec3s offset{320, -176, 48};
  Vec3s out{};
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(scale_field(fields[i], offset, sensitivity, 800, &out));
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kRing - 1);
  }
}
BENCHMARK(BM_ScaleField);

void BM_SmoothAzimuth(benchmark::State& st) {
  Lcg rng;
  std::array<int16_t, kRing> azimuths{};
  for (auto& a : azimuths) a = static_cast<int16_t>(rng.next() % 23040);
  int16_t smoothed = 0;
  int i = 0;
  for (auto _ : st) {
    smoothed = smooth_azimuth(azimuths[i], smoothed, 4128);
    benchmark::DoNotOptimize(smoothed);
    i = (i + 1) & (kRing - 1);
  }
}
BENCHMARK(BM_SmoothAzimuth);

// The per-cycle chain from raw bytes to a smoothed azimuth input, without
// the estimation and orientation steps (measured in their own bench).
void BM_CycleArithmetic(benchmark::State& st) {
  const auto ring = raw_ring();
  Vec3s history[kHistorySize];
  clear_sample_history(history);
  DacSearchState state;
  Vec3s dac{0x80, 0x80, 0x80};
  dac_search_init(&state, dac, kDacStepFieldUnits);
  Vec3s offset{0, 0, 0};
  const int16_t sensitivity[3] = {784, 800, 818};
  int16_t temp = 0;
  int16_t temperature = 0;
  int16_t count = 0;
  int16_t azimuth = 0;
  Vec3s averaged{};
  Vec3s field{};
  int i = 0;
  for (auto _ : st) {
    decompose_sample(ring[i].data(), 4, history, &temp, &count, &averaged);
    convert_temperature(temp, 0, &temperature);
    dac_check(&state, history, count, &dac, &offset);
    scale_field(averaged, offset, sensitivity, 800, &field);
    azimuth = smooth_azimuth(static_cast<int16_t>(ring[i][1] * 90), azimuth, 4128);
    benchmark::DoNotOptimize(field);
    benchmark::DoNotOptimize(azimuth);
    benchmark::DoNotOptimize(temperature);
    i = (i + 1) & (kRing - 1);
  }
}
BENCHMARK(BM_CycleArithmetic);

void BM_SinDeg64(benchmark::State& st) {
  int16_t a = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(sin_deg64(a));
    a = static_cast<int16_t>((a + 97) % 23040);
  }
}
BENCHMARK(BM_SinDeg64);

void BM_Atan2Deg64(benchmark::State& st) {
  Lcg rng;
  std::array<Vec3s, kRing> v{};
  for (auto& p : v) {
    p = Vec3s{static_cast<int16_t>(rng.next()), static_cast<int16_t>(rng.next()), 0};
  }
  int i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(atan2_deg64(v[i].x, v[i].y));
    i = (i + 1) & (kRing - 1);
  }
}
BENCHMARK(BM_Atan2Deg64);

}  // namespace
