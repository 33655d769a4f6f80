// The daemon's calibration as the settings file holds it, read with the
// daemon's own settings reader, and the file watched over a run.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>


namespace vphone {

// ---------------------------------------------------------------- the stored calibration

// The bytes of the file at path, if it is a regular file (a link, a FIFO or a
// device is not followed or opened as one), read without blocking, at most
// kSettingsSnapshotMax + 1 bytes: one more than the daemon reads, so that a
// file too large for it shows as one.
inline constexpr size_t kSettingsSnapshotMax = 64 * 1024;
std::optional<std::string> snapshot_settings(const std::string& path);

// The settings file over a combined-chip run, as far as the summary needs it:
// the moment the daemon first saved a calibration of its own. Only the content
// last seen is kept.
struct SettingsWatch {
  bool started = false;                // the file before the daemon started has been seen
  std::optional<std::string> last;     // the content last seen (none: no regular file)
  std::array<int, 3> before{};         // its combined-chip offsets before the daemon started
  // Scenario time of the first content whose combined-chip offsets, read with
  // the daemon's reader, are not all 0 and differ from those before: the first
  // save of new offsets. None while there is no such content.
  std::optional<double> firstComboCalibrationS;
};

// The file's content at timeS (none: no regular file there): the first call
// gives the file before the daemon started, each later one counts when the
// content differs from the one before.
void note_settings(SettingsWatch* watch, double timeS, std::optional<std::string> content);
// Looks at the file at path (snapshot_settings) and notes what it holds.
void watch_settings(const std::string& path, double timeS, SettingsWatch* watch);

// The daemon's calibration as its settings reader loads it.
struct StoredCalibration {
  bool found = false;  // there was a settings file; without one every value below is 0
  // Per formation: HSUC_HO_FORM%d (field units, chip axes), HSUC_HDAC_FORM%d
  // and the LEVEL, HSUC_HDST_FORM%d.
  std::array<std::array<int, 3>, 2> hardOffset{};
  std::array<std::array<int, 3>, 2> dac{};
  std::array<int, 2> level{};
  // AS and AO: the accelerometer's sensitivity (256 when the file has none)
  // and offset from the console's accelerometer calibration.
  std::array<int, 3> accelSensitivity{};
  std::array<int, 3> accelOffset{};
  // x-offset0, y-offset0, z-offset0: the combined chip's offsets in its
  // magnetometer counts (z at the x/y gain).
  std::array<int, 3> comboOffset{};
  // Scenario time of the first save of new combined-chip offsets (see
  // SettingsWatch); none when the run saved none.
  std::optional<double> firstComboCalibrationS;
};

// Loads the calibration from the settings file at path with the daemon's
// reader: load_calibration_at for the MZ3107 keys, settings_read_int (default
// 0) for the combined chip's. Reading never changes the file.
StoredCalibration read_stored_calibration(const std::string& settingsPath);

}  // namespace vphone
