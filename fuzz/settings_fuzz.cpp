// The settings file as a hand edit, a crash or a hostile process may leave it:
// any bytes. Loading must take what it can (or the defaults), a save over it
// must succeed, and what the save wrote must load back as exactly the values
// saved, whatever else the old file held.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/process_folder.h"
#include "measure/measure_state.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"

namespace {

const std::string& settings_path() {
  static const std::string path = [] {
    // Removed by its guardian however the fuzzer ends.
    const std::string folder = fuzz::process_folder("settings-fuzz");
    if (folder.empty()) std::abort();
    return folder + "/magd_set.txt";
  }();
  return path;
}

bool same_calibration(const MeasureState& a, const MeasureState& b) {
  for (int f = 0; f < kFormationCount; ++f) {
    if (static_cast<int16_t>(a.levelByForm[f]) != static_cast<int16_t>(b.levelByForm[f])) return false;
    if (a.temperatureByForm[f] != b.temperatureByForm[f]) return false;
    if (std::memcmp(&a.offsetDacByForm[f], &b.offsetDacByForm[f], sizeof(Vec3s)) != 0) return false;
    if (std::memcmp(&a.hardOffsetByForm[f], &b.hardOffsetByForm[f], sizeof(Vec3s)) != 0) return false;
  }
  return std::memcmp(&a.accelSensitivity, &b.accelSensitivity, sizeof(Vec3s)) == 0 &&
         std::memcmp(&a.accelOffset, &b.accelOffset, sizeof(Vec3s)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = settings_path().c_str();
  if (FILE* f = std::fopen(path, "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  static MeasureState loaded, reloaded;
  std::memset(&loaded, 0, sizeof loaded);
  load_calibration_at(&loaded, path);
  // Saving over any file succeeds (a file that the save would take past the
  // size bound keeps only our keys), and loads back as saved.
  if (save_calibration_at(&loaded, path).status != SaveStatus::Saved) std::abort();
  std::memset(&reloaded, 0xA5, sizeof reloaded);
  load_calibration_at(&reloaded, path);
  if (!same_calibration(loaded, reloaded)) std::abort();
  Vec3s offsets{0, 0, 0};
  load_combo_offsets_at(&offsets, path);
  return 0;
}
