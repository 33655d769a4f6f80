#include "combo/combo_run.h"

#include <android/log.h>

#include <cstring>

#include "combo/combo_calibration.h"
#include "combo/combo_heading.h"
#include "device/accel.h"
#include "device/compass_driver.h"
#include "device/process_state.h"
#include "device/key_stop.h"
#include "measure/registers.h"
#include "platform/platform.h"
#include "settings/calibration.h"

Vec3s comboOffsets = {0, 0, 0};
uint32_t startupSampleCounter = 0;
uint32_t workerSampleCounter = 0;

namespace {

constexpr const char* kLogTag = "ORIENTD";
constexpr const char* kRunModeProperty = "ro.runmode";
constexpr const char* kFactoryRunMode = "factory";

// z gain correction: the start-up loop's two factors, and the worker's single
// constant (230 / 205 rounded to single precision).
constexpr float kZGainNumerator = 230.0f;
constexpr float kZGainDenominator = 205.0f;
constexpr float kZGainRatio = 1.1219512f;

// Field filter: the new value's weight is the float just below 0.4 (bit
// pattern 0x3ECCCCCC), the old value's the float nearest 0.6.
constexpr float kFilterNew = 0.39999998f;
constexpr float kFilterOld = 0.6f;
// Report scaling of the filtered field: counts at 230 per gauss to the
// driver's unit, 1600 per gauss; y and z turned.
constexpr float kFieldCountsPerGauss = 230.0f;
constexpr float kReportPerGauss = 1600.0f;

// Big-endian int16 from two register bytes.
int16_t be16(uint8_t hi, uint8_t lo) {
  return static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint16_t>(hi) << 8) | lo));
}

void log_offsets_seeded(const Vec3s& o) {
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: set offset to lib : %d  %d  %d \n", "main", o.x, o.y, o.z);
}

void fetch_offsets() { get_combo_offsets(&comboState, &comboOffsets.x, &comboOffsets.y, &comboOffsets.z); }

// Saves comboOffsets. When the save took up the file's offsets instead (this
// process owns the settings file again after another did), the calibration
// goes on from them.
bool save_offsets() {
  const SaveResult r = save_combo_offsets(&comboOffsets);
  if (r.reloaded) {
    set_combo_offsets(&comboState, comboOffsets.x, comboOffsets.y, comboOffsets.z);
    reset_collection(&comboState);
  }
  return r.status == SaveStatus::Saved;
}

}  // namespace

int16_t scale_combo_z(int16_t z, ComboZScale scale) {
  const float v = scale == ComboZScale::StartUp ? static_cast<float>(z) * kZGainNumerator / kZGainDenominator
                                                : static_cast<float>(z) * kZGainRatio;
  return truncate_saturate16(v);
}

ComboSample take_combo_sample(uint32_t* counter, ComboZScale scale, bool* read) {
  ComboSample s{};
  int16_t a[3] = {0, 0, 0};
  read_accel_raw(a);
  s.ax = a[0];
  s.ay = a[1];
  s.az = a[2];
  uint8_t b[6] = {0, 0, 0, 0, 0, 0};
  const bool got = read_registers(kComboDataRegister, b, 6);
  if (read != nullptr) *read = got;
  s.mx = be16(b[0], b[1]);
  s.my = be16(b[2], b[3]);
  s.mz = scale_combo_z(be16(b[4], b[5]), scale);
  // counter * 25 wraps after 2^31 in int32; the smoothing takes time
  // differences the same way.
  s.time = static_cast<int32_t>(*counter * kComboTimeStep);
  *counter += 1;
  return s;
}

void build_combo_report(const ComboState* state, const ComboSample* sample, ComboFilter* filter, int16_t out[6]) {
  out[0] = saturate16(static_cast<int32_t>(current_heading(state)) * 64);
  combo_pitch_roll(sample->ax, sample->ay, sample->az, &out[1], &out[2]);
  int16_t o[3] = {0, 0, 0};
  get_combo_offsets(state, &o[0], &o[1], &o[2]);
  const int16_t m[3] = {sample->mx, sample->my, sample->mz};
  for (int a = 0; a < 3; ++a) {
    const float d = static_cast<float>(saturate16(m[a] - o[a]));
    filter->f[a] = truncate_saturate16(d * kFilterNew + static_cast<float>(filter->f[a]) * kFilterOld);
  }
  out[3] = truncate_saturate16(static_cast<float>(filter->f[0]) / kFieldCountsPerGauss * kReportPerGauss);
  out[4] = truncate_saturate16(static_cast<float>(filter->f[1]) / kFieldCountsPerGauss * -kReportPerGauss);
  out[5] = truncate_saturate16(static_cast<float>(filter->f[2]) / kFieldCountsPerGauss * -kReportPerGauss);
}

void send_combo_report(const ComboState* state, const ComboSample* sample, ComboFilter* filter) {
  int16_t values[6];
  build_combo_report(state, sample, filter, values);
  send_short_report(values);
}

bool prepare_combo_path() {
  combo_calibration_init(&comboState, kComboGravityScale, kComboRadius);
  load_combo_offsets(&comboOffsets);
  if (comboOffsets.x == 0 && comboOffsets.y == 0 && comboOffsets.z == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s:please calibrate compass!!!  \n", "main");
    return run_startup_calibration();
  }
  log_offsets_seeded(comboOffsets);
  set_combo_offsets(&comboState, comboOffsets.x, comboOffsets.y, comboOffsets.z);
  reset_collection(&comboState);
  return true;
}

bool run_startup_calibration() {
  ComboFilter filter;
  uint32_t n = 0;
  // The main thread's loop: a signal that asks the process to end is seen at
  // the next sample (the sleep it interrupts goes on to its end).
  while (is_calibrated(&comboState) == 0 && n != kStartupSamples && end_requested() == 0) {
    bool read = false;
    const ComboSample s = take_combo_sample(&startupSampleCounter, ComboZScale::StartUp, &read);
    platform_property_get(kRunModeProperty, comboRunMode, "");
    if (std::strlen(comboRunMode) == 0) {
      __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s:read runmode failed :%s  \n", "main", comboRunMode);
    }
    if (read) {
      process_combo_sample(&comboState, &s);
      if (std::strcmp(comboRunMode, kFactoryRunMode) == 0) send_combo_report(&comboState, &s, &filter);
    }
    sleep_ms(kStartupSampleMs);
    ++n;
  }
  // Also a calibration that completed with the last sample is kept at once, so
  // that a restart before the first activation does not lose it.
  if (is_calibrated(&comboState) == 0) return true;
  fetch_offsets();
  const bool saved = save_offsets();
  __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s: calibration successful,x_offset:%d  y_offset:%d z_offset:%d \n",
                      "main", comboOffsets.x, comboOffsets.y, comboOffsets.z);
  return saved;
}

void combo_worker_loop() {
  ComboFilter filter;
  for (;;) {
    bool read = false;
    const ComboSample s = take_combo_sample(&workerSampleCounter, ComboZScale::Worker, &read);
    if (read) {
      process_combo_sample(&comboState, &s);
      send_combo_report(&comboState, &s, &filter);
    }
    sleep_ms(kWorkerSampleMs);
    if (should_stop() == 1) {
      close_key_device();
      return;
    }
  }
}

bool save_combo_path_offsets() {
  fetch_offsets();
  return save_offsets();
}
