#include "settings/calibration.h"

#include <android/log.h>
#include <sys/stat.h>

#include <string>

#include "compasslib/fixed_point.h"
#include "measure/measure_state.h"
#include "platform/platform.h"
#include "settings/settings_file.h"

namespace {

// Key of a per-formation value: the name followed by the formation digit
// ("HSUC_HO_FORM" and 1 give "HSUC_HO_FORM1").
std::string formation_key(const char* name, int formation) { return name + std::to_string(formation); }

// The combined chip's checks log with an empty tag.
constexpr const char* kComboLogTag = "";

}  // namespace

int settings_write_vec3(const char* section, const char* base, const Vec3s* v, const char* path) {
  const std::string name = base;
  settings_write_int(section, (name + ".x").c_str(), v->x, path);
  settings_write_int(section, (name + ".y").c_str(), v->y, path);
  return settings_write_int(section, (name + ".z").c_str(), v->z, path);
}

void settings_read_vec3(const char* section, const char* base, Vec3s* destination, int16_t default_value,
                        const char* path) {
  const std::string name = base;
  settings_read_int(section, (name + ".x").c_str(), &destination->x, default_value, path);
  settings_read_int(section, (name + ".y").c_str(), &destination->y, default_value, path);
  settings_read_int(section, (name + ".z").c_str(), &destination->z, default_value, path);
}

// Save order, which is also the layout of a file written from scratch: per
// formation LEVEL, temperature byte, DAC setting and hard-iron offset, then
// the accelerometer's sensitivity and offset. Failed writes are skipped; the
// remaining keys are still written.
int save_calibration_at(const MeasureState* state, const char* path) {
  for (int f = 0; f < kFormationCount; ++f) {
    // LEVEL is kept in 32 bits in memory and as a 16-bit value in the file.
    settings_write_int(kSettingsSection, formation_key("HSUC_HDST_FORM", f).c_str(), trunc16(state->levelByForm[f]),
                       path);
    settings_write_int(kSettingsSection, formation_key("HSUC_TEMP_FORM", f).c_str(), state->temperatureByForm[f],
                       path);
    settings_write_vec3(kSettingsSection, formation_key("HSUC_HDAC_FORM", f).c_str(), &state->offsetDacByForm[f],
                        path);
    settings_write_vec3(kSettingsSection, formation_key("HSUC_HO_FORM", f).c_str(), &state->hardOffsetByForm[f],
                        path);
  }
  settings_write_vec3(kSettingsSection, "AS", &state->accelSensitivity, path);
  settings_write_vec3(kSettingsSection, "AO", &state->accelOffset, path);
  return 1;
}

int save_calibration(const MeasureState* state) {
  return save_calibration_at(state, platform_path(FixedPath::Settings));
}

// Every field of the table is overwritten: a key missing from the file sets
// its field to the default.
int load_calibration_at(MeasureState* state, const char* path) {
  for (int f = 0; f < kFormationCount; ++f) {
    int16_t level = 0;
    settings_read_int(kSettingsSection, formation_key("HSUC_HDST_FORM", f).c_str(), &level, 0, path);
    state->levelByForm[f] = level;  // sign-extended
    settings_read_int(kSettingsSection, formation_key("HSUC_TEMP_FORM", f).c_str(), &state->temperatureByForm[f], 0,
                      path);
    settings_read_vec3(kSettingsSection, formation_key("HSUC_HDAC_FORM", f).c_str(), &state->offsetDacByForm[f], 0,
                       path);
    settings_read_vec3(kSettingsSection, formation_key("HSUC_HO_FORM", f).c_str(), &state->hardOffsetByForm[f], 0,
                       path);
  }
  settings_read_vec3(kSettingsSection, "AS", &state->accelSensitivity, kDefaultAccelSensitivity, path);
  settings_read_vec3(kSettingsSection, "AO", &state->accelOffset, 0, path);
  return 1;
}

int load_calibration(MeasureState* state) { return load_calibration_at(state, platform_path(FixedPath::Settings)); }

int save_combo_offsets_at(const Vec3s* offsets, const char* path) {
  settings_write_int(kSettingsSection, "x-offset0", offsets->x, path);
  settings_write_int(kSettingsSection, "y-offset0", offsets->y, path);
  settings_write_int(kSettingsSection, "z-offset0", offsets->z, path);
  return 1;
}

int save_combo_offsets(const Vec3s* offsets) {
  return save_combo_offsets_at(offsets, platform_path(FixedPath::Settings));
}

// A file too large to be one of ours, or one without offsets, is deleted so
// that the next start begins with zero offsets and calibrates afresh.
int load_combo_offsets_at(Vec3s* offsets, const char* path) {
  *offsets = Vec3s{0, 0, 0};
  struct stat st {};
  long size = 0;
  if (platform_stat(path, &st) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kComboLogTag, "fail to get  stats of magd_set.txt ");
  } else {
    size = static_cast<long>(st.st_size);
  }
  if (size > kComboSettingsMaxSize) {
    __android_log_print(ANDROID_LOG_ERROR, kComboLogTag, "rm the magd_set.txt  buf.st_size=%ld\n", size);
    platform_unlink(path);
    return 1;
  }
  if (size == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kComboLogTag, "the file not exist of magd_set.txt  buf.st_size=%d\n", 0);
    return 1;
  }
  settings_read_int(kSettingsSection, "x-offset0", &offsets->x, 0, path);
  settings_read_int(kSettingsSection, "y-offset0", &offsets->y, 0, path);
  settings_read_int(kSettingsSection, "z-offset0", &offsets->z, 0, path);
  if (offsets->x == 0 && offsets->y == 0 && offsets->z == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kComboLogTag, "rm the magd_set.txt\n");
    platform_unlink(path);
  }
  return 1;
}

int load_combo_offsets(Vec3s* offsets) { return load_combo_offsets_at(offsets, platform_path(FixedPath::Settings)); }
