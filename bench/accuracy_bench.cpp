// Accuracy of the MZ3107 path's calibration and orientation against the truth.
//
// Drives the daemon's measurement cycle at full speed with samples of the
// virtual phone's chip and accelerometer models (no clock, no threads, no
// driver): a phone with a strong hard-iron offset, a DAC search, a figure-eight
// gesture, then holds at several headings and tilts. Each benchmark iteration is
// one whole run of about 50 scenario seconds. The counters give what the run
// achieved:
//   level1_s, level2_s, level3_s  scenario time of the first cycle at each LEVEL
//   offset_err                    largest per-axis error of the estimated
//                                 hard-iron offset against the truth (field units)
//   ref_offset_err                the same for the floating-point least-squares
//                                 sphere fit (vphone's sphere_fit) over every
//                                 sample of the gesture
//   hold_az_rms, hold_az_max      azimuth error on the holds (degrees, from 1 s
//                                 after each hold begins)
//   hold_tilt_rms                 pitch and roll error on the holds (degrees)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "compasslib/compass.h"
#include "device/accel.h"
#include "device/board_id.h"
#include "measure/measure_cycle.h"
#include "measure/measure_state.h"
#include "measure/measurement_loop.h"
#include "vphone/model/frame.h"
#include "vphone/model/model.h"
#include "vphone/model/recorded_world_fit.h"

namespace {

using vphone::Vec3d;

struct Phone {
  vphone::WorldConfig world;
  vphone::ChipConfig chip;
  vphone::AccelConfig accel;
  vphone::MotionConfig motion;
  double gestureEnd = 0;                    // scenario time the gesture ends
  std::vector<std::pair<double, double>> holds;  // [start, end) of each hold after it
};

Phone make_phone() {
  Phone p;
  p.world.fieldMicroTesla = 48;
  p.world.inclinationDeg = 60;
  p.chip.adjustment = {0x77, 0x86, 0x69};
  p.chip.hardOffsetCounts = Vec3d{160, -185, 145};
  p.chip.noiseCounts = 0.4;
  // Mounted as on a K3100 board (the daemon's matrix for "MSM7X25_K3100").
  for (size_t i = 0; i < p.chip.mounting.size(); ++i) p.chip.mounting[i] = kBoardMatrixK3100[i];
  p.motion.seed = 3;
  p.motion.vibrationDeg = 0.2;
  using vphone::MotionKind;
  using vphone::MotionSegment;
  auto hold = [](double duration, double az, double pitch, double roll) {
    MotionSegment s;
    s.kind = MotionKind::Hold;
    s.duration = duration;
    s.attitude = vphone::Attitude{az, pitch, roll};
    return s;
  };
  p.motion.segments.push_back(hold(2, 0, 0, 0));
  MotionSegment eight;
  eight.kind = MotionKind::FigureEight;
  eight.duration = 20;
  eight.fromPrevious = true;
  p.motion.segments.push_back(eight);
  p.gestureEnd = 22;
  const double headings[][3] = {{30, 0, 0}, {120, 10, 5}, {215, -20, 0}, {300, 0, 25}, {75, 35, -15}};
  double t = p.gestureEnd;
  for (const auto& h : headings) {
    p.motion.segments.push_back(hold(6, h[0], h[1], h[2]));
    p.holds.emplace_back(t, t + 6);
    t += 6;
  }
  return p;
}

// The offset the estimation should find, per chip axis in field units.
std::array<double, 3> true_offset(const Phone& p, const Vec3s& dac) {
  const int16_t d[3] = {dac.x, dac.y, dac.z};
  const double h[3] = {p.chip.hardOffsetCounts.x, p.chip.hardOffsetCounts.y, p.chip.hardOffsetCounts.z};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const int magnitude = d[i] & 0x7F;
    const int signed_dac = (d[i] & 0x80) != 0 ? magnitude : -magnitude;
    out[i] = 16.0 * (h[i] + 16.0 * signed_dac);
  }
  return out;
}

struct RunResult {
  double levelTime[4] = {-1, -1, -1, -1};
  double offsetErr = 0;
  double refOffsetErr = 0;
  double holdAzRms = 0;
  double holdAzMax = 0;
  double holdTiltRms = 0;
};

RunResult run_once(const Phone& phone, const MeasureState& initial) {
  MeasureState state = initial;
  state.formation = 0;
  begin_measurement(&state);  // registers are not reachable here: only the state is set up

  vphone::ChipState chip;
  vphone::chip_reset(chip);
  std::mt19937 rng(11);
  // The gain registers as the daemon writes them: the adjustment bytes' low nibbles.
  const uint8_t gains[3] = {static_cast<uint8_t>(phone.chip.adjustment[0] & 0x0F),
                            static_cast<uint8_t>(phone.chip.adjustment[1] & 0x0F),
                            static_cast<uint8_t>(phone.chip.adjustment[2] & 0x0F)};
  vphone::chip_write(chip, phone.chip, vphone::kRegGainX, gains, 3, vphone::ChipEnvironment{}, rng);
  std::vector<Vec3d> gesture_samples;
  RunResult result;
  double az_sq = 0, tilt_sq = 0;
  int az_n = 0, tilt_n = 0;
  const double end = phone.holds.back().second;

  for (double t = 0; t < end; t += 0.1) {
    const vphone::Mat3 r = vphone::rotation_at(phone.motion, t);
    const vphone::ChipEnvironment env{vphone::field_in_phone(phone.world, r), 25.0};
    const uint8_t measure = vphone::kModeMeasure;
    vphone::chip_write(chip, phone.chip, vphone::kRegMode, &measure, 1, env, rng);
    uint8_t raw[4];
    vphone::chip_read(chip, phone.chip, vphone::kRegTemperature, raw, 4);
    const int16_t sample[4] = {raw[0], raw[1], raw[2], raw[3]};

    const std::array<int32_t, 3> counts =
        vphone::accel_raw_separate(vphone::gravity_in_phone(r), phone.accel, rng);
    float si[3];
    int16_t accel[3];
    accel_counts_to_si(counts.data(), si);
    accel_si_to_library(si, accel);
    state.accelVector = Vec3s{accel[0], accel[1], accel[2]};

    const int16_t code = measure_cycle(sample, &state, 0);
    if (code >= kCycleDacStarted && code <= kCycleDacFinished) {
      const uint8_t dac[3] = {static_cast<uint8_t>(state.offsetDac.x), static_cast<uint8_t>(state.offsetDac.y),
                              static_cast<uint8_t>(state.offsetDac.z)};
      vphone::chip_write(chip, phone.chip, vphone::kRegDacX, dac, 3, env, rng);
      continue;
    }
    if (state.level >= 0 && state.level <= 3 && result.levelTime[state.level] < 0) {
      result.levelTime[state.level] = t;
    }
    if (t >= 2 && t < phone.gestureEnd) {
      gesture_samples.push_back({(raw[1] - 128) * 16.0, (raw[2] - 128) * 16.0, (raw[3] - 128) * 16.0});
    }
    for (const auto& [from, to] : phone.holds) {
      if (t < from + 1 || t >= to) continue;
      const vphone::Attitude truth = vphone::attitude_from_rotation(r);
      const double daz = vphone::angle_difference(state.azimuth / 64.0, truth.azimuth);
      az_sq += daz * daz;
      ++az_n;
      result.holdAzMax = std::max(result.holdAzMax, std::fabs(daz));
      const double dp = state.pitch / 64.0 - truth.pitch, dr = state.roll / 64.0 - truth.roll;
      tilt_sq += dp * dp + dr * dr;
      tilt_n += 2;
    }
  }
  const std::array<double, 3> truth = true_offset(phone, state.offsetDac);
  const vphone::SphereFit fit = vphone::sphere_fit(gesture_samples);
  const std::array<double, 3> ref = {fit.centre.x, fit.centre.y, fit.centre.z};
  const int16_t est[3] = {state.hardOffset.x, state.hardOffset.y, state.hardOffset.z};
  for (int i = 0; i < 3; ++i) {
    result.offsetErr = std::max(result.offsetErr, std::fabs(est[i] - truth[i]));
    result.refOffsetErr = std::max(result.refOffsetErr, std::fabs(ref[i] - truth[i]));
  }
  result.holdAzRms = az_n > 0 ? std::sqrt(az_sq / az_n) : 0;
  result.holdTiltRms = tilt_n > 0 ? std::sqrt(tilt_sq / tilt_n) : 0;
  return result;
}

void BM_FigureEightCalibrationRun(benchmark::State& st) {
  const Phone phone = make_phone();
  static MeasureState initial;
  init_measure_state(&initial);
  for (int i = 0; i < 9; ++i) initial.magAxisMatrix[0][i] = static_cast<int16_t>(phone.chip.mounting[i]);
  initial.sensitivity[0] = static_cast<int16_t>(vphone::chip_sensitivity(phone.chip.adjustment[0]));
  initial.sensitivity[1] = static_cast<int16_t>(vphone::chip_sensitivity(phone.chip.adjustment[1]));
  initial.sensitivity[2] = static_cast<int16_t>(vphone::chip_sensitivity(phone.chip.adjustment[2]));
  RunResult r;
  // The cycle prints the DAC search's console texts; keep them out of the table.
  std::fflush(stdout);
  const int saved_stdout = dup(STDOUT_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  for (auto _ : st) {
    r = run_once(phone, initial);
    benchmark::DoNotOptimize(r);
  }
  std::fflush(stdout);
  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);
  close(null_fd);
  st.counters["level1_s"] = r.levelTime[1];
  st.counters["level2_s"] = r.levelTime[2];
  st.counters["level3_s"] = r.levelTime[3];
  st.counters["offset_err"] = r.offsetErr;
  st.counters["ref_offset_err"] = r.refOffsetErr;
  st.counters["hold_az_rms"] = r.holdAzRms;
  st.counters["hold_az_max"] = r.holdAzMax;
  st.counters["hold_tilt_rms"] = r.holdTiltRms;
}
BENCHMARK(BM_FigureEightCalibrationRun)->Unit(benchmark::kMillisecond);

}  // namespace
