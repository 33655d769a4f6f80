// The scenario reader's walk over the JSON tree, shared by the readers of the
// scenario's sections (one file each: scenario_world.cpp, scenario_device.cpp,
// scenario_activations.cpp, scenario_faults.cpp). Internal to vphone/scenario/.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vphone/scenario/scenario.h"

namespace vphone::scenario_reading {

using nlohmann::json;

// Walks the JSON tree, remembering the first error. Every accessor checks the
// type first and answers false (with the error set) on a mismatch.
struct Reader {
  std::string source;
  std::string error;

  bool fail(const std::string& field, const std::string& reason) {
    if (error.empty()) error = source + ": " + (field.empty() ? "(top level)" : field) + ": " + reason;
    return false;
  }

  static std::string join(const std::string& base, const std::string& key) {
    return base.empty() ? key : base + "." + key;
  }
  static std::string index(const std::string& base, size_t i) { return base + "[" + std::to_string(i) + "]"; }

  // Only the listed keys may appear in an object: a misspelt field is an error
  // rather than a silently ignored default.
  bool object(const json& j, const std::string& field, std::initializer_list<const char*> keys) {
    if (!j.is_object()) return fail(field, "expected an object");
    std::set<std::string> known;
    for (const char* k : keys) known.insert(k);
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (known.count(it.key()) == 0) return fail(join(field, it.key()), "unknown field");
    }
    return true;
  }

  bool number(const json& j, const std::string& field, double* out) {
    if (!j.is_number()) return fail(field, "expected a number");
    const double v = j.get<double>();
    if (!std::isfinite(v)) return fail(field, "expected a finite number");
    *out = v;
    return true;
  }

  bool number_in(const json& j, const std::string& field, double lo, double hi, double* out) {
    double v = 0;
    if (!number(j, field, &v)) return false;
    if (v < lo || v > hi) {
      std::ostringstream why;
      why << "must be between " << lo << " and " << hi;
      return fail(field, why.str());
    }
    *out = v;
    return true;
  }

  bool integer_in(const json& j, const std::string& field, long long lo, long long hi, long long* out) {
    if (!j.is_number_integer()) return fail(field, "expected an integer");
    const long long v = j.is_number_unsigned() && j.get<unsigned long long>() > static_cast<unsigned long long>(
                                                                                    std::numeric_limits<long long>::max())
                            ? std::numeric_limits<long long>::max()
                            : j.get<long long>();
    if (v < lo || v > hi) {
      return fail(field, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
    }
    *out = v;
    return true;
  }

  // A byte as a number (119) or a hexadecimal string ("0x77").
  bool byte(const json& j, const std::string& field, uint8_t* out) {
    if (j.is_string()) {
      const std::string s = j.get<std::string>();
      char* end = nullptr;
      errno = 0;
      const unsigned long v = std::strtoul(s.c_str(), &end, 0);
      if (s.empty() || end == nullptr || *end != '\0' || errno != 0 || v > 255) {
        return fail(field, "expected a byte (0..255 or \"0x..\")");
      }
      *out = static_cast<uint8_t>(v);
      return true;
    }
    long long v = 0;
    if (!integer_in(j, field, 0, 255, &v)) return false;
    *out = static_cast<uint8_t>(v);
    return true;
  }

  bool boolean(const json& j, const std::string& field, bool* out) {
    if (!j.is_boolean()) return fail(field, "expected true or false");
    *out = j.get<bool>();
    return true;
  }

  bool text(const json& j, const std::string& field, std::string* out) {
    if (!j.is_string()) return fail(field, "expected a string");
    *out = j.get<std::string>();
    return true;
  }

  bool vec3(const json& j, const std::string& field, Vec3d* out) {
    if (!j.is_array() || j.size() != 3) return fail(field, "expected an array of three numbers");
    double v[3];
    for (size_t i = 0; i < 3; ++i) {
      if (!number(j[i], index(field, i), &v[i])) return false;
    }
    *out = {v[0], v[1], v[2]};
    return true;
  }

  bool time(const json& j, const std::string& field, double* out) {
    return number_in(j, field, 0, 1e9, out);
  }
};

// The sections, each with its own fields and errors. Each answers false with
// the reader's error set at the first fault.
// scenario_world.cpp: "world" and "motion".
bool read_world(Reader& r, const json& j, WorldConfig* w);
bool read_motion(Reader& r, const json& j, MotionConfig* m);
// scenario_device.cpp: "device" (with its board), "combo" and "formation".
bool read_device(Reader& r, const json& j, DeviceConfig* d);
bool read_combo(Reader& r, const json& j, ComboConfig* c);
bool read_formation(Reader& r, const json& j, FormationProfile* out);
// scenario_activations.cpp: "activations", "keys", "properties" and "console".
bool read_activations(Reader& r, const json& j, std::vector<Activation>* out);
bool read_keys(Reader& r, const json& j, std::vector<KeyEvent>* out);
bool read_properties(Reader& r, const json& j, std::map<std::string, std::string>* out);
bool read_console(Reader& r, const json& j, std::vector<ConsoleLine>* out);
// scenario_faults.cpp: "faults".
bool read_faults(Reader& r, const json& j, FaultConfig* out);

}  // namespace vphone::scenario_reading
