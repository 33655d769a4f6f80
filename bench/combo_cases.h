// The combined chip's benchmark cases, shared by the Google Benchmark program
// (combo_bench.cpp) and the instruction counter (combo_count.cpp):
//   - a full buffer: 22 readings spread over a sphere of 110 counts (48 uT at
//     2.3 counts per uT) around (60, -45, 30), the state not calibrated, so no
//     early stop cuts the enumeration short: all 7315 quadruples are tried and
//     4833 estimates accepted, close to the worst case;
//   - the shipped combo scenario's buffers: the seven full buffers that
//     vphone/scenarios/combo.json hands the calibration (the start-up one,
//     which calibrates, then six in the worker, calibrated, each refining or
//     stopping after its first round), as the virtual phone gave them when they
//     were recorded here; fixed data, so the case does not move with the model;
//   - one worker sample: a calibrated worker on a phone held tilted, each sample
//     within the spacing of the last stored one (the collector drops it), so
//     the cost is the heading, the smoothing and the report.
#pragma once

#include <cmath>
#include <cstdint>

#include "combo/combo_calibration.h"
#include "combo/combo_heading.h"
#include "combo/combo_run.h"
#include "combo/combo_state.h"

namespace combo_bench {

// 22 readings of a Fibonacci lattice on the sphere, rounded to whole counts,
// into a buffer as the collector leaves it when full.
inline void fill_sphere(ComboState* s) {
  const double pi = 3.14159265358979323846;
  const double golden = pi * (3.0 - std::sqrt(5.0));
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

// A state as the run prepares it, holding the full buffer.
inline ComboState full_buffer_state() {
  ComboState s;
  combo_calibration_init(&s, kComboGravityScale, kComboRadius);
  fill_sphere(&s);
  return s;
}

// One recorded buffer: whether the state was calibrated when it filled, and
// the magnetometer values of its 22 readings.
struct RecordedBuffer {
  bool calibrated;
  int16_t points[kComboPoints][3];
};

inline constexpr int kScenarioBufferCount = 7;
inline constexpr RecordedBuffer kScenarioBuffers[kScenarioBufferCount] = {
    {false, {
      {59, 11, 125}, {46, 31, 106}, {39, 47, 89}, {38, 54, 70}, {41, 61, 53}, {50, 66, 32},
      {64, 65, 14}, {82, 59, -2}, {101, 48, -14}, {118, 35, -20}, {129, 17, -30}, {135, 0, -33},
      {134, -19, -43}, {124, -33, -60}, {107, -38, -68}, {87, -41, -75}, {65, -35, -77}, {48, -30, -78},
      {27, -22, -74}, {5, -10, -60}, {-6, -1, -43}, {-15, 16, -23},
    }},
    {true, {
      {-14, 21, -16}, {-12, 34, 3}, {-5, 45, 24}, {6, 53, 43}, {28, 57, 58}, {49, 56, 74},
      {71, 48, 86}, {102, 19, 109}, {106, -3, 121}, {103, -27, 130}, {93, -53, 134}, {75, -78, 133},
      {56, -100, 124}, {35, -118, 109}, {18, -131, 86}, {7, -138, 56}, {7, -143, 29}, {13, -142, -1},
      {26, -137, -22}, {54, -121, -49}, {84, -109, -57}, {101, -98, -61},
    }},
    {true, {
      {104, -92, -56}, {84, -102, -62}, {57, -114, -57}, {27, -128, -33}, {16, -135, -13}, {9, -141, 8},
      {9, -143, 35}, {16, -142, 61}, {29, -136, 85}, {51, -125, 104}, {70, -109, 117}, {90, -92, 124},
      {107, -71, 125}, {119, -48, 122}, {121, -25, 118}, {116, -3, 112}, {107, 16, 111}, {75, 44, 95},
      {58, 51, 81}, {41, 58, 68}, {27, 60, 51}, {22, 59, 32},
    }},
    {true, {
      {17, 56, 13}, {25, 48, -15}, {49, 45, -32}, {70, 45, -32}, {81, 54, -15}, {61, 64, 11},
      {29, 60, 29}, {14, 56, 46}, {2, 45, 63}, {-3, 27, 81}, {-3, 7, 102}, {5, -15, 120},
      {18, -42, 130}, {36, -69, 135}, {56, -93, 126}, {70, -117, 112}, {81, -135, 89}, {83, -149, 63},
      {73, -155, 38}, {59, -155, 19}, {44, -151, 1}, {23, -141, -10},
    }},
    {true, {
      {10, -131, -19}, {-12, -101, -31}, {-17, -77, -42}, {-5, -60, -56}, {16, -51, -69}, {51, -56, -79},
      {68, -57, -78}, {87, -66, -74}, {106, -75, -66}, {130, -97, -37}, {135, -111, -16}, {133, -123, 4},
      {123, -133, 25}, {92, -146, 59}, {72, -145, 74}, {50, -139, 87}, {33, -128, 99}, {20, -108, 111},
      {14, -87, 118}, {17, -63, 131}, {26, -38, 135}, {42, -11, 134},
    }},
    {true, {
      {64, 8, 126}, {82, 30, 109}, {100, 42, 85}, {113, 49, 58}, {114, 52, 30}, {108, 50, 2},
      {94, 48, -20}, {80, 41, -37}, {63, 32, -49}, {36, 16, -59}, {18, 2, -59}, {38, 10, -62},
      {62, 26, -56}, {81, 30, -44}, {105, 46, -12}, {111, 50, 7}, {112, 53, 37}, {103, 53, 62},
      {89, 46, 86}, {72, 35, 105}, {48, 20, 118}, {31, 1, 124},
    }},
    {true, {
      {14, -20, 125}, {2, -43, 124}, {0, -65, 118}, {5, -86, 116}, {13, -107, 108}, {44, -134, 93},
      {61, -143, 80}, {79, -148, 69}, {92, -148, 52}, {99, -146, 32}, {103, -147, 14}, {95, -140, -15},
      {73, -135, -33}, {50, -135, -34}, {38, -144, -15}, {49, -151, 2}, {75, -153, 17}, {105, -146, 46},
      {116, -133, 63}, {124, -121, 84}, {124, -96, 103}, {119, -73, 120},
    }},
};

// Evaluates the first `count` scenario buffers one after the other, as the
// collector does (the evaluation, then reset_collection), on a state as the
// run prepares it. False when a buffer met a state whose calibrated flag is
// not the recorded one (the case no longer is the scenario's). With a
// checksum, each evaluation's estimate count, candidate centre and offsets are
// folded into it before the reset.
inline bool evaluate_scenario_buffers(ComboState* s, int count, uint32_t* checksum = nullptr) {
  bool same = true;
  for (int b = 0; b < count; ++b) {
    const RecordedBuffer& buffer = kScenarioBuffers[b];
    same = same && (is_calibrated(s) != 0) == buffer.calibrated;
    for (int i = 0; i < kComboPoints; ++i) {
      s->points[i] = ComboSample{};
      s->points[i].az = 1024;
      s->points[i].mx = buffer.points[i][0];
      s->points[i].my = buffer.points[i][1];
      s->points[i].mz = buffer.points[i][2];
    }
    s->pointCount = kComboPoints;
    evaluate_calibration_buffer(s);
    if (checksum != nullptr) {
      const int32_t seen[7] = {s->estimateCount,      s->candidateCentre[0], s->candidateCentre[1],
                               s->candidateCentre[2], s->offset[0],          s->offset[1],
                               s->offset[2]};
      for (int32_t v : seen) *checksum = *checksum * 31u + static_cast<uint32_t>(v);
    }
    reset_collection(s);
  }
  return same;
}

// The worker sample's case: its state, its sample and the report's filter.
struct WorkerCase {
  ComboState state;
  ComboSample sample;
  ComboFilter filter;
  int32_t time = 0;
};

inline void prepare_worker(WorkerCase* w) {
  combo_calibration_init(&w->state, kComboGravityScale, kComboRadius);
  set_combo_offsets(&w->state, 60, -45, 30);
  reset_collection(&w->state);
  w->sample = ComboSample{};
  w->sample.ax = 3;
  w->sample.ay = 512;
  w->sample.az = 887;
  w->sample.mx = 60 + 48;
  w->sample.my = -45 + 20;
  w->sample.mz = 30 - 90;
  w->filter = ComboFilter{};
  w->time = 0;
}

// One worker sample without the driver requests and the sleep: the collector,
// the heading and its smoothing, the report.
inline void worker_step(WorkerCase* w, int16_t report[6]) {
  w->sample.time = w->time;
  w->time += 25;
  process_combo_sample(&w->state, &w->sample);
  build_combo_report(&w->state, &w->sample, &w->filter, report);
}

}  // namespace combo_bench
