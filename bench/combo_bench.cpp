// Cost of the combined chip's work (the cases are in combo_cases.h): one
// evaluation of a full calibration buffer, the shipped scenario's buffers, and
// one worker sample (heading, smoothing and report, without the driver
// requests and the sleep).
//
// The evaluation runs inside the start-up loop's 25 ms sampling period, on a
// phone core several times slower than a desktop one. scripts/arm-count counts
// the same cases' instructions on 32-bit ARM (combo_count.cpp).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "combo_cases.h"

namespace {

void BM_ComboFullEvaluation(benchmark::State& state) {
  const ComboState prepared = combo_bench::full_buffer_state();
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

void BM_ComboScenarioBuffers(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ComboState s;
    combo_calibration_init(&s, kComboGravityScale, kComboRadius);
    if (!combo_bench::evaluate_scenario_buffers(&s, count)) state.SkipWithError("not the recorded calibration states");
    benchmark::DoNotOptimize(s.offset);
  }
}
// 1: the start-up evaluation; 7: all of the scenario's.
BENCHMARK(BM_ComboScenarioBuffers)->Arg(1)->Arg(combo_bench::kScenarioBufferCount)->Unit(benchmark::kMicrosecond);

void BM_ComboWorkerSample(benchmark::State& state) {
  combo_bench::WorkerCase w;
  combo_bench::prepare_worker(&w);
  int16_t report[6];
  for (auto _ : state) {
    combo_bench::worker_step(&w, report);
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_ComboWorkerSample);

}  // namespace
