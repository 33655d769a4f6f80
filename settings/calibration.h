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


// Writes base + ".x", ".y", ".z" in this order, in one replacement of the
// file (settings_write_entries).
SaveResult settings_write_vec3(const char* section, const char* base, const Vec3s* v, const char* path);
// Reads base + ".x", ".y", ".z" into the components (one read of the file), the
// same default for all.
void settings_read_vec3(const char* section, const char* base, Vec3s* destination,
                        int16_t default_value, const char* path);

// What the owner of the settings file answers before each save at the fixed
// path (daemon/owner_lock.h gives the check; without one every save goes).
enum class SaveClearance {
  Go,      // this process owns the settings file: save
  Reload,  // it owns it again after another process did: the file's values win, then save
  Skip,    // another process owns it now: no save (the service, which goes on)
  Lost,    // another process took it: no save, and this process ends (a console or a daemon started by hand)
};
using SaveCheck = SaveClearance (*)();
// Installs the check that the fixed-path saves make first (nullptr: none).
void set_save_check(SaveCheck check);

// Writes the 22 keys of the magnetometer calibration in one replacement of the
// file, so that the file holds either the old or the new calibration after a
// crash at any point. Saved; NotSaved when it could not be (one log line with
// the path and the reason; the file is unchanged); NotDurable when the file
// was replaced but the replacement may not survive a power cut (logged);
// NotOwner when the save check says another process owns the file (nothing
// written). On Reload the file's calibration is loaded into *state first
// (reloaded set), then saved.
SaveResult save_calibration(MeasureState* state);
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
// the result and the save check as save_calibration's (on Reload the file's
// three offsets, default 0, replace *offsets first).
SaveResult save_combo_offsets(Vec3s* offsets);
SaveResult save_combo_offsets_at(const Vec3s* offsets, const char* path);
// Reads the three combined-chip offsets (default 0). A file that cannot be
// queried or is empty gives zeros; a file over kComboSettingsMaxSize bytes, or
// one whose three offsets are all 0, is deleted. Returns 1.
int load_combo_offsets(Vec3s* offsets);
int load_combo_offsets_at(Vec3s* offsets, const char* path);
