// The runner's --recording (runner_recording.h).
#include "vphone/runner/runner_recording.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "vphone/scenario/recording_key.h"

namespace vphone {

// Builds a scenario from a recording folder alone: a local one is named, filled by use_recording
// and moved to *out once that succeeds.
bool recording_scenario(const std::string& dir, const std::string& platform, const std::string& chip,
                        bool interpolate, Scenario* out, std::string* error) {
  RecordingKey key{dir, platform, chip, interpolate};
  Scenario s;
  std::filesystem::path name = std::filesystem::path(dir).lexically_normal();
  // "runs/walk/" ends in an empty file name; its parent path, "runs/walk", gives "walk".
  if (!name.has_filename()) name = name.parent_path();
  s.name = name.filename().string();
  s.source = dir;
  if (!use_recording(key, nlohmann::json::object(), &s, error)) return false;
  *out = std::move(s);
  return true;
}

}  // namespace vphone
