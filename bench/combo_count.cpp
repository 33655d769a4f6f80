// The combined chip's benchmark cases (combo_cases.h) run once each, for
// counting executed instructions (scripts/arm-count: qemu-user on 32-bit ARM,
// callgrind on the host), where Google Benchmark's own loop would drown them.
//
//   combo_count CASE work|skip
// CASE: full (the full buffer), startup (the scenario's start-up buffer),
// scenario (all its buffers) or worker (kWorkerSamples worker samples). "skip"
// prepares the case and does everything but the work itself (the worker's
// loop and its checksum included): the difference of the two runs' counts is
// the work's. The line printed (the
// results: estimates, offsets, checksums of each evaluation and of the
// reports) shows that two builds computed the same.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "combo_cases.h"

namespace {

constexpr int kWorkerSamples = 1000;

// Static: the cases' states stay off the stack, as the daemon's does.
ComboState state;
combo_bench::WorkerCase worker;

void print_state(const char* name, const ComboState& s) {
  std::printf("%s: estimates %u, calibrated %d, offsets %d %d %d, centre %d %d %d\n", name,
              static_cast<unsigned>(s.estimateCount), s.calibrated, s.offset[0], s.offset[1], s.offset[2],
              s.candidateCentre[0], s.candidateCentre[1], s.candidateCentre[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "work") != 0 && std::strcmp(argv[2], "skip") != 0)) {
    std::fprintf(stderr, "usage: combo_count full|startup|scenario|worker work|skip\n");
    return 64;
  }
  const char* name = argv[1];
  const bool work = std::strcmp(argv[2], "work") == 0;
  if (std::strcmp(name, "full") == 0) {
    state = combo_bench::full_buffer_state();
    if (work) evaluate_calibration_buffer(&state);
    print_state(name, state);
  } else if (std::strcmp(name, "startup") == 0 || std::strcmp(name, "scenario") == 0) {
    combo_calibration_init(&state, kComboGravityScale, kComboRadius);
    const int count = std::strcmp(name, "startup") == 0 ? 1 : combo_bench::kScenarioBufferCount;
    uint32_t sum = 0;
    if (work && !combo_bench::evaluate_scenario_buffers(&state, count, &sum)) {
      std::fprintf(stderr, "combo_count: not the recorded calibration states\n");
      return 1;
    }
    std::printf("%s: %d buffers, checksum %08x; ", name, count, static_cast<unsigned>(sum));
    print_state("then", state);
  } else if (std::strcmp(name, "worker") == 0) {
    combo_bench::prepare_worker(&worker);
    uint32_t sum = 0;
    int16_t report[6] = {0, 0, 0, 0, 0, 0};
    for (int n = 0; n < kWorkerSamples; ++n) {
      if (work) combo_bench::worker_step(&worker, report);
      for (int16_t v : report) sum = sum * 31u + static_cast<uint16_t>(v);
    }
    std::printf("worker: %d samples, report checksum %08x, last report %d %d %d %d %d %d\n", kWorkerSamples,
                static_cast<unsigned>(sum), report[0], report[1], report[2], report[3], report[4], report[5]);
  } else {
    std::fprintf(stderr, "combo_count: unknown case %s\n", name);
    return 64;
  }
  return 0;
}
