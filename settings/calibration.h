// Calibration persistence: the keys of section "MZ3107" in the settings file
// that keep the magnetometer calibration (per formation: LEVEL, temperature
// byte, offset DAC setting and hard-iron offset), the accelerometer calibration
// and the combined chip's three hard-iron offsets.
//
// The fixed-path operations use platform_path(FixedPath::Settings); the *_at
// forms take the path explicitly and do the same work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compasslib/compass.h"
#include "settings/settings_file.h"

struct MeasureState;

inline constexpr const char* kSettingsSection = "MZ3107";
// Default of the accelerometer sensitivity keys "AS.x", "AS.y", "AS.z".
inline constexpr int16_t kDefaultAccelSensitivity = 256;
// The combined chip's load deletes a settings file larger than this (bytes).
inline constexpr long kComboSettingsMaxSize = 1000;

// Every key of this system in section "MZ3107": the magnetometer path's 22 in
// the order of a file written from scratch by its save, then the combined
// chip's three. A save whose merged file would pass the size bound keeps only
// these.
inline constexpr const char* kCalibrationKeys[] = {
    "HSUC_HDST_FORM0", "HSUC_TEMP_FORM0", "HSUC_HDAC_FORM0.x", "HSUC_HDAC_FORM0.y", "HSUC_HDAC_FORM0.z",
    "HSUC_HO_FORM0.x", "HSUC_HO_FORM0.y", "HSUC_HO_FORM0.z",   "HSUC_HDST_FORM1",   "HSUC_TEMP_FORM1",
    "HSUC_HDAC_FORM1.x", "HSUC_HDAC_FORM1.y", "HSUC_HDAC_FORM1.z", "HSUC_HO_FORM1.x", "HSUC_HO_FORM1.y",
    "HSUC_HO_FORM1.z", "AS.x", "AS.y", "AS.z", "AO.x", "AO.y", "AO.z", "x-offset0", "y-offset0", "z-offset0",
};
inline constexpr size_t kCalibrationKeyCount = sizeof kCalibrationKeys / sizeof kCalibrationKeys[0];

// Writes base + ".x", ".y", ".z" in this order, in one replacement of the
// file (settings_write_entries).
SaveResult settings_write_vec3(const char* section, const char* base, const Vec3s* v, const char* path);
// Reads base + ".x", ".y", ".z" into the components (one read of the file), the
// same default for all.
void settings_read_vec3(const char* section, const char* base, Vec3s* destination,
                        int16_t default_value, const char* path);

// Writes the 22 keys of the magnetometer calibration in one replacement of the
// file, so that the file holds either the old or the new calibration after a
// crash at any point. Saved; NotSaved when it could not be (one log line with
// the path and the reason; the file is unchanged); NotDurable when the file
// was replaced but the replacement may not survive a power cut (logged).
SaveResult save_calibration(const MeasureState* state);
SaveResult save_calibration_at(const MeasureState* state, const char* path);
// Sets every calibration field from the file (read once) or the key's default
// (0, 256 for "AS"); a missing or unusable file gives all defaults. Cannot fail,
// returns 1.
int load_calibration(MeasureState* state);
int load_calibration_at(MeasureState* state, const char* path);
// The same from a file's contents already read: every calibration field from
// text or the key's default.
void calibration_from_text(const SettingsText& text, MeasureState* state);

// Writes "x-offset0", "y-offset0", "z-offset0" in one replacement of the file;
// the result as save_calibration's.
SaveResult save_combo_offsets(const Vec3s* offsets);
SaveResult save_combo_offsets_at(const Vec3s* offsets, const char* path);
// Reads the three combined-chip offsets (default 0). A file that cannot be
// queried or is empty gives zeros; a file over kComboSettingsMaxSize bytes, or
// one whose three offsets are all 0, is deleted. Returns 1.
int load_combo_offsets(Vec3s* offsets);
int load_combo_offsets_at(Vec3s* offsets, const char* path);
