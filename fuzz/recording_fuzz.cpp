// A recording's files come from a phone app or from anyone: any bytes must
// read or be refused with one line that names the file and the row, without
// crashing, hanging or a value that is not finite. The first byte picks the
// convention (the file kind) the rest is read with.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "vphone/scenario/recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& conventions = vphone::kRecordingConventions;
  const vphone::RecordingConvention& convention = conventions[data[0] % conventions.size()];
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  vphone::RecordedFile file;
  std::string error;
  if (!vphone::read_recording_file(in, "fuzz.csv", convention, &file, &error)) {
    if (error.rfind("fuzz.csv: row ", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  for (const vphone::Vec3d& v : file.value) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) std::abort();
  }
  for (size_t i = 1; i < file.timeNs.size(); ++i) {
    if (file.timeNs[i] <= file.timeNs[i - 1]) std::abort();
  }
  return 0;
}
