// Cost of the offset estimation, the sphere fit and the orientation
// computation per measurement cycle (one new sample every 100 ms).
//
// The samples lie on a sphere of radius 600 around (300, -200, 150), in
// field units quantised to whole raw counts (16), each far enough from the
// one before on every axis to be buffered. Doubles appear only in making
// them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compasslib/compass.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Deterministic uniform [0, 1).
struct Lcg {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  }
};

Vec3s sphere_point(Lcg& rng) {
  const double z = 2 * rng.next() - 1, phi = 2 * kPi * rng.next(), r = std::sqrt(1 - z * z);
  auto q = [](double v) { return static_cast<int16_t>(16 * std::lround(v / 16)); };
  return Vec3s{q(300 + 600 * r * std::cos(phi)), q(-200 + 600 * r * std::sin(phi)), q(150 + 600 * z)};
}

bool far_apart(const Vec3s& a, const Vec3s& b) {
  return std::abs(a.x - b.x) >= 32 && std::abs(a.y - b.y) >= 32 && std::abs(a.z - b.z) >= 32;
}

// A ring of samples, each at least 32 from its predecessor on every axis
// (the last from the first too), so every one of them is buffered.
std::vector<Vec3s> sample_ring(size_t n) {
  Lcg rng;
  std::vector<Vec3s> ring;
  while (ring.size() < n) {
    const Vec3s s = sphere_point(rng);
    if (!ring.empty() && !far_apart(ring.back(), s)) continue;
    if (ring.size() == n - 1 && !far_apart(s, ring.front())) continue;
    ring.push_back(s);
  }
  return ring;
}

struct Estimation {
  Estimation() {
    clear_sample_history(history);
    offset_estimation_init(&state, kDefaultEstimationParams, kDefaultSelectionParams, 1, Vec3s{0, 0, 0}, 0);
  }
  int16_t feed(const Vec3s& s) {
    push_vectors(&s, kHistorySize, 1, history);
    return offset_estimation_update(&state, history, 1, 0, 1, &offset, &level);
  }
  OffsetEstimationState state{};
  Vec3s history[kHistorySize];
  Vec3s offset{0, 0, 0};
  uint8_t level = 0;
};

// Full sample buffer: every new sample is buffered and runs both fits.
void BM_EstimationUpdateTwoFits(benchmark::State& st) {
  const std::vector<Vec3s> ring = sample_ring(4096);
  Estimation e;
  for (size_t i = 0; i < 512; ++i) e.feed(ring[i]);  // settle at the top level (N = 24)
  size_t i = 0;
  int64_t accepted = 0;
  for (auto _ : st) {
    accepted += e.feed(ring[i]);
    i = (i + 1) & 4095;
  }
  if (!far_apart(e.state.samples[1], e.state.samples[0]) || e.state.level != 2) st.SkipWithError("not buffering");
  st.counters["accepted_per_sample"] = benchmark::Counter(static_cast<double>(accepted) / st.iterations());
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_EstimationUpdateTwoFits);

// Sample buffer not yet full: the sample is buffered, no fit runs.
void BM_EstimationUpdateFilling(benchmark::State& st) {
  const std::vector<Vec3s> ring = sample_ring(4096);
  Estimation e;
  const int16_t n = kDefaultEstimationParams[1][0].sampleCount;
  size_t i = 0;
  for (auto _ : st) {
    e.feed(ring[i]);
    e.state.samples[n - 1] = kEmptyMarker;  // keep the buffer one short of full
    i = (i + 1) & 4095;
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_EstimationUpdateFilling);

// A phone at rest: the sample moved less than the minimum step.
void BM_EstimationUpdateStill(benchmark::State& st) {
  const std::vector<Vec3s> ring = sample_ring(64);
  Estimation e;
  for (const Vec3s& s : ring) e.feed(s);
  const Vec3s still = e.state.samples[0];
  for (auto _ : st) benchmark::DoNotOptimize(e.feed(still));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_EstimationUpdateStill);

void BM_FitSphere32(benchmark::State& st) {
  // 32 samples centred on their bounding box, as the estimation passes them.
  std::vector<Vec3s> pts = sample_ring(32);
  Vec3s mn, mx, mid, span;
  box_stats(pts.data(), 32, &mn, &mx, &mid, &span);
  shift_vectors(pts.data(), 32, mid, -1);
  Vec3s centre{};
  int16_t matrix[9], radius = 0, spread = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(fit_sphere(pts.data(), 32, &centre, matrix, &radius, &spread));
    benchmark::DoNotOptimize(centre);
  }
  if (radius < 590 || radius > 610) st.SkipWithError("fit off");
}
BENCHMARK(BM_FitSphere32);

void BM_ComputeOrientation(benchmark::State& st) {
  constexpr int16_t kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // A tilted phone: field and gravity at varying attitudes.
  std::vector<Vec3s> fields, accels;
  Lcg rng;
  for (int i = 0; i < 256; ++i) {
    const Vec3s f = sphere_point(rng);
    fields.push_back(Vec3s{static_cast<int16_t>(f.x - 300), static_cast<int16_t>(f.y + 200),
                           static_cast<int16_t>(f.z - 150)});
    const double p = (rng.next() - 0.5) * kPi, r = (rng.next() - 0.5) * 0.5 * kPi;
    accels.push_back(Vec3s{static_cast<int16_t>(std::lround(720 * std::sin(p))),
                           static_cast<int16_t>(std::lround(-720 * std::sin(r) * std::cos(p))),
                           static_cast<int16_t>(std::lround(-720 * std::cos(r) * std::cos(p)))});
  }
  int16_t azimuth = 0, inclination = 0, fl = 0, al = 0, pitch = 0, roll = 0, matrix[9];
  size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(compute_orientation(fields[i], accels[i], Vec3s{0, 0, 0}, kIdentity, kIdentity,
                                                 &azimuth, &inclination, &fl, &al, &pitch, &roll, matrix));
    i = (i + 1) & 255;
  }
}
BENCHMARK(BM_ComputeOrientation);

}  // namespace
