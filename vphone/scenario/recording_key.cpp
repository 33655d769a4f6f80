// The scenario key "recording" and the defaults of a recording run (recording_key.h).
#include "vphone/scenario/recording_key.h"

#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

namespace vphone {
namespace {

using json = nlohmann::json;

// Whether the scenario file gives the key at path ("device", "noiseCounts").
bool has(const json& j, const std::vector<const char*>& path) {
  // Walks one level per key, so {"device", "noiseCounts"} needs an object "device" that holds
  // "noiseCounts". Only presence counts: a key given as null or 0 is still given.
  const json* at = &j;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return false;
    at = &(*at)[key];
  }
  return true;
}

}  // namespace

// The caller must have checked that the scenario has "recording", because the const lookup below
// does not handle a missing key. The short string form and the object form both fill one
// RecordingKey, which use_recording then loads and applies.
bool read_recording_key(const json& scenario, const std::string& source, Scenario* out, std::string* error) {
  const json& k = scenario["recording"];
  const auto fail = [&](const std::string& field, const std::string& reason) {
    *error = source + ": " + field + ": " + reason;
    return false;
  };
  RecordingKey key;
  if (k.is_string()) {
    key.folder = k.get<std::string>();
  } else if (k.is_object()) {
    // Names are checked before values, so a misspelt optional key is reported instead of silently
    // leaving its default.
    for (const auto& [name, value] : k.items()) {
      if (name != "folder" && name != "platform" && name != "chip" && name != "interpolate") {
        return fail("recording." + name, "unknown key (folder, platform, chip, interpolate)");
      }
    }
    if (!k.contains("folder") || !k["folder"].is_string()) return fail("recording.folder", "expected a folder");
    key.folder = k["folder"].get<std::string>();
    if (k.contains("platform")) {
      if (!k["platform"].is_string() || (k["platform"] != "ios" && k["platform"] != "android")) {
        return fail("recording.platform", "expected \"ios\" or \"android\"");
      }
      key.platform = k["platform"].get<std::string>();
    }
    if (k.contains("chip")) {
      if (!k["chip"].is_string() || (k["chip"] != "mz3107" && k["chip"] != "combo")) {
        return fail("recording.chip", "expected \"mz3107\" or \"combo\"");
      }
      key.chip = k["chip"].get<std::string>();
    }
    if (k.contains("interpolate")) {
      if (!k["interpolate"].is_boolean()) return fail("recording.interpolate", "expected true or false");
      key.interpolate = k["interpolate"].get<bool>();
    }
  } else {
    return fail("recording", "expected a folder or an object with \"folder\"");
  }
  // This has to come before the path is joined: an empty folder counts as relative and would turn
  // into the scenario file's own folder.
  if (key.folder.empty()) return fail("recording", "an empty folder");
  const std::filesystem::path folder(key.folder);
  // With source "runs/a.json", "../rec/x" becomes "rec/x". The folding works on the text alone and
  // does not look at the disk.
  if (folder.is_relative()) key.folder = (std::filesystem::path(source).parent_path() / folder).lexically_normal().string();
  return use_recording(key, scenario, out, error);
}

// Takes key.folder as it stands, and needs out->source already set for its messages. The forbidden
// keys and the load come before the first change to the scenario, so a failure in either leaves
// its settings as they were.
bool use_recording(const RecordingKey& key, const json& scenario, Scenario* out, std::string* error) {
  for (const std::vector<const char*>& path :
       {std::vector<const char*>{"world"}, {"motion"}, {"device", "hardOffsetCounts"},
        {"device", "offsetDriftCountsPerDegC"}, {"device", "formation1", "hardOffsetCounts"},
        {"combo", "hardOffsetCounts"}}) {
    if (!has(scenario, path)) continue;
    std::string name;
    for (const char* p : path) {
      if (!name.empty()) name += '.';
      name += p;
    }
    *error = out->source + ": " + name + ": a recording's field and motion are the recorded ones";
    return false;
  }
  RecordingOptions options;
  options.platform = key.platform;
  options.interpolate = key.interpolate;
  auto world = std::make_shared<RecordedWorld>();
  if (!load_recording(key.folder, options, world.get(), error)) return false;

  Scenario& s = *out;
  DeviceConfig& d = s.device;
  // The recorded raw field already contains the phone's hard iron, so an offset left here would be
  // added on top of it.
  d.chip.hardOffsetCounts = {};
  d.chip.offsetDriftCountsPerDegC = {};
  d.chip.formationOneOffsetCounts.reset();
  s.combo.hardOffsetCounts = {};
  if (!has(scenario, {"device", "noiseCounts"})) d.chip.noiseCounts = 0;
  if (!has(scenario, {"device", "accelNoiseG"})) d.accel.noiseG = 0;
  if (!has(scenario, {"combo", "noiseCounts"})) s.combo.noiseCounts = 0;
  // An accelerometer that already belongs to the combined chip keeps its name; another is
  // replaced. An empty key.chip skips both this and the next check.
  if (key.chip == "combo" && !is_combo_accelerometer(d.accel.name)) d.accel.name = "st_303dlh";
  if (key.chip == "mz3107" && is_combo_accelerometer(d.accel.name)) {
    *error = out->source + ": recording.chip: \"mz3107\" beside the combined chip's accelerometer \"" + d.accel.name + "\"";
    return false;
  }
  // Divides by 1e6 to get seconds: an end of 12500000 closes at 12.5. It must run before world is
  // moved from below.
  if (!has(scenario, {"activations"})) s.activations = {Activation{0.0, static_cast<double>(world->end) / 1e6, true}};
  s.motion = MotionConfig{};
  if (s.description.empty()) s.description = "the recording " + key.folder;
  s.recording = std::move(world);
  return true;
}

}  // namespace vphone
