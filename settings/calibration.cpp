#include "settings/calibration.h"

#include <android/log.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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

namespace {

// Appends base + ".x", ".y", ".z" with the components of v.
void add_vec3(std::vector<SettingsEntry>* entries, const std::string& base, const Vec3s& v) {
  entries->push_back({base + ".x", std::to_string(v.x)});
  entries->push_back({base + ".y", std::to_string(v.y)});
  entries->push_back({base + ".z", std::to_string(v.z)});
}

void add_int(std::vector<SettingsEntry>* entries, const std::string& key, int value) {
  entries->push_back({key, std::to_string(value)});
}

SaveResult write_all(const std::vector<SettingsEntry>& entries, const char* path) {
  return settings_write_entries(kSettingsSection, entries.data(), entries.size(), path, kCalibrationKeys,
                                kCalibrationKeyCount);
}

void text_vec3(const SettingsText& text, const std::string& base, Vec3s* destination, int16_t default_value) {
  destination->x = settings_text_int(text, (base + ".x").c_str(), default_value);
  destination->y = settings_text_int(text, (base + ".y").c_str(), default_value);
  destination->z = settings_text_int(text, (base + ".z").c_str(), default_value);
}

}  // namespace

SaveResult settings_write_vec3(const char* section, const char* base, const Vec3s* v, const char* path) {
  std::vector<SettingsEntry> entries;
  add_vec3(&entries, base, *v);
  return settings_write_entries(section, entries.data(), entries.size(), path, kCalibrationKeys, kCalibrationKeyCount);
}

void settings_read_vec3(const char*, const char* base, Vec3s* destination, int16_t default_value, const char* path) {
  SettingsText text;
  settings_read_text(path, &text);
  text_vec3(text, base, destination, default_value);
}

// Save order, which is also the layout of a file written from scratch: per
// formation LEVEL, temperature byte, DAC setting and hard-iron offset, then
// the accelerometer's sensitivity and offset. All 22 keys go into the file in
// one replacement, so that a crash leaves either the old or the new
// calibration.
SaveResult save_calibration_at(const MeasureState* state, const char* path) {
  std::vector<SettingsEntry> entries;
  entries.reserve(22);
  for (int f = 0; f < kFormationCount; ++f) {
    // LEVEL is kept in 32 bits in memory and as a 16-bit value in the file.
    add_int(&entries, formation_key("HSUC_HDST_FORM", f), trunc16(state->levelByForm[f]));
    add_int(&entries, formation_key("HSUC_TEMP_FORM", f), state->temperatureByForm[f]);
    add_vec3(&entries, formation_key("HSUC_HDAC_FORM", f), state->offsetDacByForm[f]);
    add_vec3(&entries, formation_key("HSUC_HO_FORM", f), state->hardOffsetByForm[f]);
  }
  add_vec3(&entries, "AS", state->accelSensitivity);
  add_vec3(&entries, "AO", state->accelOffset);
  return write_all(entries, path);
}

namespace {

SaveCheck saveCheck = nullptr;

SaveClearance clearance() { return saveCheck == nullptr ? SaveClearance::Go : saveCheck(); }

SaveResult not_owner(SaveClearance c) {
  SaveResult r;
  r.status = SaveStatus::NotOwner;
  r.reason = c == SaveClearance::Lost ? "another process took the devices and the settings file"
                                      : "another process owns the devices and the settings file";
  return r;
}

}  // namespace

void set_save_check(SaveCheck check) { saveCheck = check; }

SaveResult save_calibration(MeasureState* state) {
  const char* path = platform_path(FixedPath::Settings);
  const SaveClearance c = clearance();
  if (c == SaveClearance::Skip || c == SaveClearance::Lost) return not_owner(c);
  if (c == SaveClearance::Reload) load_calibration_at(state, path);
  SaveResult r = save_calibration_at(state, path);
  r.reloaded = c == SaveClearance::Reload;
  return r;
}

// The file is read once; every field of the table is overwritten: a key
// missing from the file (or a file that is missing or not usable) sets its
// field to the default.
void calibration_from_text(const SettingsText& text, MeasureState* state) {
  for (int f = 0; f < kFormationCount; ++f) {
    // LEVEL: a 16-bit value in the file, sign-extended into 32 bits.
    state->levelByForm[f] = settings_text_int(text, formation_key("HSUC_HDST_FORM", f).c_str(), 0);
    state->temperatureByForm[f] = settings_text_int(text, formation_key("HSUC_TEMP_FORM", f).c_str(), 0);
    text_vec3(text, formation_key("HSUC_HDAC_FORM", f), &state->offsetDacByForm[f], 0);
    text_vec3(text, formation_key("HSUC_HO_FORM", f), &state->hardOffsetByForm[f], 0);
  }
  text_vec3(text, "AS", &state->accelSensitivity, kDefaultAccelSensitivity);
  text_vec3(text, "AO", &state->accelOffset, 0);
}

int load_calibration_at(MeasureState* state, const char* path) {
  SettingsText text;
  settings_read_text(path, &text);
  calibration_from_text(text, state);
  return 1;
}

int load_calibration(MeasureState* state) { return load_calibration_at(state, platform_path(FixedPath::Settings)); }

// The three keys in one replacement of the file.
SaveResult save_combo_offsets_at(const Vec3s* offsets, const char* path) {
  std::vector<SettingsEntry> entries;
  add_int(&entries, "x-offset0", offsets->x);
  add_int(&entries, "y-offset0", offsets->y);
  add_int(&entries, "z-offset0", offsets->z);
  return write_all(entries, path);
}

SaveResult save_combo_offsets(Vec3s* offsets) {
  const char* path = platform_path(FixedPath::Settings);
  const SaveClearance c = clearance();
  if (c == SaveClearance::Skip || c == SaveClearance::Lost) return not_owner(c);
  if (c == SaveClearance::Reload) {
    SettingsText text;
    settings_read_text(path, &text);
    offsets->x = settings_text_int(text, "x-offset0", 0);
    offsets->y = settings_text_int(text, "y-offset0", 0);
    offsets->z = settings_text_int(text, "z-offset0", 0);
  }
  SaveResult r = save_combo_offsets_at(offsets, path);
  r.reloaded = c == SaveClearance::Reload;
  return r;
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
  SettingsText text;
  settings_read_text(path, &text);
  offsets->x = settings_text_int(text, "x-offset0", 0);
  offsets->y = settings_text_int(text, "y-offset0", 0);
  offsets->z = settings_text_int(text, "z-offset0", 0);
  if (offsets->x == 0 && offsets->y == 0 && offsets->z == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kComboLogTag, "rm the magd_set.txt\n");
    platform_unlink(path);
  }
  return 1;
}

int load_combo_offsets(Vec3s* offsets) { return load_combo_offsets_at(offsets, platform_path(FixedPath::Settings)); }
