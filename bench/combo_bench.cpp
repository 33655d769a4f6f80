// Cost of the combined chip's work: one evaluation of a full calibration
// buffer, and one worker sample (heading, smoothing and report, without the
// driver requests and the sleep).
//
// The evaluation must fit well inside the start-up loop's 25 ms on a phone core
// several times slower than a desktop one. Its buffer holds 22 readings spread
// over a sphere of 110 counts (48 uT at 2.3 counts per uT) around (60, -45, 30);
// the state is not calibrated, so no early stop cuts the enumeration short and
// all 7315 quadruples are tried.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "combo/combo_calibration.h"
#include "combo/combo_heading.h"
#include "combo/combo_run.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// 22 readings of a Fibonacci lattice on the sphere, rounded to whole counts.
void fill_sphere(ComboState* s) {
  const double golden = kPi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < kComboPoints; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / kComboPoints;
    const double rho = std::sqrt(1.0 - z * z);
    ComboSample& p = s->points[i];
    p = ComboSample{};
    p.az = 1024;
    p.mx = static_cast<int16_t>(std::lround(60 + 110 * rho * std::cos(golden * i)));
    p.my = static_cast<int16_t>(std::lround(-45 + 110 * rho * std::sin(golden * i)));
    p.mz = static_cast<int16_t>(std::lround(30 + 110 * z));
  }
  s->pointCount = kComboPoints;
}

void BM_ComboFullEvaluation(benchmark::State& state) {
  ComboState prepared;
  combo_calibration_init(&prepared, kComboGravityScale, kComboRadius);
  fill_sphere(&prepared);
  int accepted = 0;
  for (auto _ : state) {
    ComboState s = prepared;
    evaluate_calibration_buffer(&s);
    accepted = s.estimateCount;
    benchmark::DoNotOptimize(s.offset);
  }
  state.counters["estimates"] = accepted;
}
BENCHMARK(BM_ComboFullEvaluation)->Unit(benchmark::kMicrosecond);

void BM_ComboWorkerSample(benchmark::State& state) {
  // A calibrated worker on a phone held tilted: each sample is within the
  // spacing of the last stored one, so the collector drops it and the cost is
  // the heading, the smoothing and the report.
  ComboState s;
  combo_calibration_init(&s, kComboGravityScale, kComboRadius);
  set_combo_offsets(&s, 60, -45, 30);
  reset_collection(&s);
  ComboSample sample{};
  sample.ax = 3;
  sample.ay = 512;
  sample.az = 887;
  sample.mx = 60 + 48;
  sample.my = -45 + 20;
  sample.mz = 30 - 90;
  ComboFilter filter;
  int16_t report[6];
  int32_t time = 0;
  for (auto _ : state) {
    sample.time = time;
    time += 25;
    process_combo_sample(&s, &sample);
    build_combo_report(&s, &sample, &filter, report);
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_ComboWorkerSample);

}  // namespace
