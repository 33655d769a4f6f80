// The settings file as the runner reads it: without blocking, never following
// a link, with the daemon's own reader.
#include "vphone/runner/runner_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "measure/measure_state.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"

namespace vphone {
namespace {

// x-offset0, y-offset0, z-offset0 as the daemon's reader finds them in a
// file's contents (default 0).
std::array<int, 3> combo_offsets(const std::optional<std::string>& content) {
  std::array<int, 3> out{};
  if (!content) return out;
  const SettingsText text{*content};
  const char* keys[3] = {"x-offset0", "y-offset0", "z-offset0"};
  for (size_t i = 0; i < 3; ++i) out[i] = settings_text_int(text, keys[i], 0);
  return out;
}

}  // namespace

std::optional<std::string> snapshot_settings(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Read in small pieces, so that the copy is as large as the file and no
    // larger (one more byte than the daemon reads: an oversized file shows).
    std::string bytes;
    char piece[4096];
    while (bytes.size() <= kSettingsSnapshotMax) {
      const size_t want = std::min(sizeof piece, kSettingsSnapshotMax + 1 - bytes.size());
      const ssize_t n = ::read(fd, piece, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(piece, static_cast<size_t>(n));
    }
    out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

void note_settings(SettingsWatch* watch, double timeS, std::optional<std::string> content) {
  if (!watch->started) {
    watch->started = true;
    watch->before = combo_offsets(content);
    watch->last = std::move(content);
    return;
  }
  if (content == watch->last) return;
  if (!watch->firstComboCalibrationS) {
    const std::array<int, 3> o = combo_offsets(content);
    if (o != std::array<int, 3>{0, 0, 0} && o != watch->before) watch->firstComboCalibrationS = timeS;
  }
  watch->last = std::move(content);
}

void watch_settings(const std::string& path, double timeS, SettingsWatch* watch) {
  note_settings(watch, timeS, snapshot_settings(path));
}

StoredCalibration read_stored_calibration(const std::string& settingsPath) {
  StoredCalibration out;
  struct stat st {};
  if (::lstat(settingsPath.c_str(), &st) != 0) return out;
  out.found = true;
  // The daemon's reading of what stands at the path: what is no usable file
  // to it (a link, a FIFO, a folder, an oversized file) reads as defaults.
  // The runner reads the bytes itself, so that its reading leaves no line in
  // the daemon's log.
  std::optional<std::string> content = snapshot_settings(settingsPath);
  if (content && content->size() > kSettingsFileMax) content.reset();
  // Only the calibration fields are read; the rest of the record stays zero.
  MeasureState state{};
  calibration_from_text(SettingsText{content.value_or(std::string())}, &state);
  for (size_t f = 0; f < 2; ++f) {
    out.hardOffset[f] = {state.hardOffsetByForm[f].x, state.hardOffsetByForm[f].y, state.hardOffsetByForm[f].z};
    out.dac[f] = {state.offsetDacByForm[f].x, state.offsetDacByForm[f].y, state.offsetDacByForm[f].z};
    out.level[f] = static_cast<int>(state.levelByForm[f]);
  }
  out.accelSensitivity = {state.accelSensitivity.x, state.accelSensitivity.y, state.accelSensitivity.z};
  out.accelOffset = {state.accelOffset.x, state.accelOffset.y, state.accelOffset.z};
  out.comboOffset = combo_offsets(content);
  return out;
}

}  // namespace vphone
