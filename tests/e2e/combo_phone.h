// Pieces of the combined chip's end-to-end tests: the test phone, the stored
// offsets, and the log lines of the settings file's checks, which carry an
// empty tag.
#pragma once

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace combo {

// The phone's true hard-iron offset, in the combined chip's x/y-gain counts.
constexpr std::array<int, 3> kTrueOffset = {70, -55, 40};

// A phone with the combined chip (st_303dlh), 48 uT at 60 degrees, the chip at
// 230 counts per gauss with one count of noise, the accelerometer with three.
inline Json phone(const Json& segments, const Json& activations) {
  return Json{
      {"seed", 5},
      {"world", {{"fieldMicroTesla", 48}, {"inclinationDeg", 60}}},
      {"device", {{"accelerometer", "st_303dlh"}, {"accelNoiseG", 0.003}}},
      {"combo",
       {{"countsPerMicroTesla", 2.3},
        {"hardOffsetCounts", {kTrueOffset[0], kTrueOffset[1], kTrueOffset[2]}},
        {"noiseCounts", 1.0}}},
      {"motion", {{"segments", segments}}},
      {"activations", activations},
  };
}

inline std::string offsets_file(int x, int y, int z) {
  return "[MZ3107]\nx-offset0=" + std::to_string(x) + "\ny-offset0=" + std::to_string(y) +
         "\nz-offset0=" + std::to_string(z) + "\n";
}

// The phone with its true offsets stored: the worker is calibrated from its
// first sample and the start-up calibration is skipped.
inline Json calibrated_phone(const Json& segments, const Json& activations) {
  Json s = phone(segments, activations);
  s["settings"] = offsets_file(kTrueOffset[0], kTrueOffset[1], kTrueOffset[2]);
  return s;
}

inline Json tumble(double duration) { return {{"kind", "tumble"}, {"duration", duration}, {"fromPrevious", true}}; }

// The messages of the empty-tag error lines (the settings file's checks of
// the combined chip) in the daemon's log, each with its final line feed when
// it had one.
inline std::vector<std::string> untagged_log(const std::string& log) { return log_messages(log_lines(log), ""); }

// The value of a key line "key=value" in the settings file, or "" when absent.
inline std::string setting(const std::optional<std::string>& settings, const std::string& key) {
  if (!settings) return "";
  const std::string prefix = key + "=";
  size_t at = settings->rfind(prefix, 0) == 0 ? 0 : settings->find("\n" + prefix);
  if (at == std::string::npos) return "";
  if (at != 0) ++at;
  const size_t end = settings->find('\n', at);
  return settings->substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

inline int count_of(const std::vector<std::string>& messages, const std::string& m) {
  int n = 0;
  for (const std::string& s : messages) n += s == m ? 1 : 0;
  return n;
}

}  // namespace combo
}  // namespace e2e
