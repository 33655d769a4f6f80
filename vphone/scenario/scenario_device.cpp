// The scenario's device: the accelerometer, the board, the MZ3107, formation 1
// and the formation profile; the combined chip.
#include "vphone/scenario/scenario_reader.h"

#include <cstdint>

#include "platform/driver_codes.h"

namespace vphone::scenario_reading {
namespace {

// Fills the device, combo and formation settings from their JSON sections, and answers two
// questions about them: which formation holds at a given time, and whether an accelerometer name
// is one of the combined chips. The device reader hands its nested sections to the helpers in the
// unnamed namespace. Nearly all keys are optional, and a setting whose key is absent keeps what
// the caller's structure held. A reader stops at the first error and returns false, leaving
// earlier settings already stored. Time series are stored in non-decreasing order, which the
// formation lookup depends on.
bool read_temperature(Reader& r, const json& j, DeviceConfig* d) {
  const std::string f = "device.temperature";
  if (j.is_number()) return r.number_in(j, f, -60, 150, &d->temperatureC);
  if (!j.is_array() || j.empty()) return r.fail(f, "expected a number or an array of [time, degrees] pairs");
  double last = -1;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string fi = Reader::index(f, i);
    if (!j[i].is_array() || j[i].size() != 2) return r.fail(fi, "expected a [time, degrees] pair");
    double t = 0, c = 0;
    if (!r.time(j[i][0], fi + "[0]", &t) || !r.number_in(j[i][1], fi + "[1]", -60, 150, &c)) return false;
    if (t < last) return r.fail(fi, "times must not decrease");
    last = t;
    d->temperature.points.emplace_back(t, c);
  }
  return true;
}

// A plain boolean sets accelActive, while an array fills accelActiveFrom and leaves accelActive
// untouched. An empty array is refused, so the array form yields at least one point.
bool read_accel_active(Reader& r, const json& j, DeviceConfig* d) {
  const std::string f = "device.accelActive";
  if (j.is_boolean()) return r.boolean(j, f, &d->accelActive);
  if (!j.is_array() || j.empty()) return r.fail(f, "expected true, false or an array of [time, active] pairs");
  // Starting below zero lets a first point at time 0 pass the order check.
  double last = -1;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string fi = Reader::index(f, i);
    if (!j[i].is_array() || j[i].size() != 2) return r.fail(fi, "expected a [time, active] pair");
    double t = 0;
    bool active = false;
    if (!r.time(j[i][0], fi + "[0]", &t) || !r.boolean(j[i][1], fi + "[1]", &active)) return false;
    if (t < last) return r.fail(fi, "times must not decrease");
    last = t;
    d->accelActiveFrom.emplace_back(t, active);
  }
  return true;
}

// A mounting: nine entries of 0, 1 and -1 forming a rotation (one nonzero
// entry in every row and column, determinant +1: a chip cannot be mirrored).
bool read_mounting(Reader& r, const json& j, const std::string& f, std::array<int, 9>* out) {
  if (!j.is_array() || j.size() != 9) return r.fail(f, "expected an array of nine entries (row by row)");
  // The entries are gathered in a local array, so *out keeps its old value if a check fails.
  std::array<int, 9> m{};
  for (size_t i = 0; i < 9; ++i) {
    long long v = 0;
    if (!r.integer_in(j[i], Reader::index(f, i), -1, 1, &v)) return false;
    m[i] = static_cast<int>(v);
  }
  // One pass counts row k and column k together: m[k * 3 + i] walks along the row and m[i * 3 + k]
  // down the column.
  for (size_t k = 0; k < 3; ++k) {
    int row = 0, col = 0;
    for (size_t i = 0; i < 3; ++i) {
      row += m[k * 3 + i] != 0 ? 1 : 0;
      col += m[i * 3 + k] != 0 ? 1 : 0;
    }
    if (row != 1 || col != 1) return r.fail(f, "expected one nonzero entry in every row and column");
  }
  // With one entry of 1 or -1 in every row and column, the determinant can only be 1 or -1, so
  // anything but 1 is a mirror image. For example, 0 1 0, 1 0 0, 0 0 1 gives -1 and is refused;
  // turning the first 1 into -1 gives 1 and is accepted.
  const int det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                  m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (det != 1) return r.fail(f, "a mirrored mounting (determinant -1)");
  *out = m;
  return true;
}

// The settings for formation 1 go to two places: the offset and mounting to the chip,
// accelMounting to the accelerometer. The chip's own hardOffsetCounts is a separate field and is
// not changed here.
bool read_formation_one(Reader& r, const json& j, DeviceConfig* d) {
  const std::string f = "device.formation1";
  if (!r.object(j, f, {"hardOffsetCounts", "mounting", "accelMounting"})) return false;
  if (j.contains("hardOffsetCounts")) {
    Vec3d o;
    if (!r.vec3(j["hardOffsetCounts"], f + ".hardOffsetCounts", &o)) return false;
    d->chip.formationOneOffsetCounts = o;
  }
  if (j.contains("mounting") && !read_mounting(r, j["mounting"], f + ".mounting", &d->chip.formationOneMounting)) {
    return false;
  }
  if (j.contains("accelMounting") &&
      !read_mounting(r, j["accelMounting"], f + ".accelMounting", &d->accel.formationOneMounting)) {
    return false;
  }
  return true;
}

}  // namespace

// Reads the keys in a fixed order, whatever their order in the JSON, so with several errors the
// one reported is the first in this sequence.
bool read_device(Reader& r, const json& j, DeviceConfig* d) {
  const std::string f = "device";
  if (!r.object(j, f,
                {"accelerometer", "accelNoiseG", "accelActive", "accelDelay", "board", "boardFile", "adjustment",
                 "countsPerMicroTesla", "hardOffsetCounts", "offsetDriftCountsPerDegC", "noiseCounts",
                 "conversionMs", "temperature", "formation1"})) {
    return false;
  }
  if (j.contains("accelerometer")) {
    if (!r.text(j["accelerometer"], "device.accelerometer", &d->accel.name)) return false;
    // size() counts bytes, not characters, so a name with non-ASCII letters in UTF-8 reaches the
    // limit sooner.
    if (d->accel.name.size() > kAccelNameSize) {
      return r.fail("device.accelerometer", "longer than " + std::to_string(kAccelNameSize) + " bytes");
    }
  }
  if (j.contains("accelNoiseG") && !r.number_in(j["accelNoiseG"], "device.accelNoiseG", 0, 10, &d->accel.noiseG)) {
    return false;
  }
  if (j.contains("accelActive") && !read_accel_active(r, j["accelActive"], d)) return false;
  if (j.contains("accelDelay")) {
    long long v = 0;
    if (!r.integer_in(j["accelDelay"], "device.accelDelay", INT16_MIN, INT16_MAX, &v)) return false;
    d->accelDelay = static_cast<int16_t>(v);
  }
  // Both keys write d->boardFile, so the later one would silently win. The pair is refused before
  // either is stored.
  if (j.contains("board") && j.contains("boardFile")) {
    return r.fail("device.boardFile", "give either board or boardFile");
  }
  if (j.contains("board")) {
    if (!r.text(j["board"], "device.board", &d->board)) return false;
    // A board name is wrapped into file content with a heading line: "abc" becomes
    // "board_id\nabc\n". The boardFile key below supplies the whole content as it stands and
    // leaves d->board alone.
    d->boardFile = "board_id\n" + d->board + "\n";
  }
  if (j.contains("boardFile")) {
    std::string content;
    if (!r.text(j["boardFile"], "device.boardFile", &content)) return false;
    d->boardFile = content;
  }
  if (j.contains("adjustment")) {
    const json& a = j["adjustment"];
    if (!a.is_array() || a.size() != 3) return r.fail("device.adjustment", "expected an array of three bytes");
    for (size_t i = 0; i < 3; ++i) {
      // Bytes go straight into the chip's settings, so a bad third byte leaves the first two
      // already replaced.
      if (!r.byte(a[i], Reader::index("device.adjustment", i), &d->chip.adjustment[i])) return false;
    }
  }
  if (j.contains("countsPerMicroTesla") &&
      !r.number_in(j["countsPerMicroTesla"], "device.countsPerMicroTesla", 0, 100, &d->chip.countsPerMicroTesla)) {
    return false;
  }
  if (j.contains("hardOffsetCounts") &&
      !r.vec3(j["hardOffsetCounts"], "device.hardOffsetCounts", &d->chip.hardOffsetCounts)) {
    return false;
  }
  if (j.contains("offsetDriftCountsPerDegC") &&
      !r.vec3(j["offsetDriftCountsPerDegC"], "device.offsetDriftCountsPerDegC", &d->chip.offsetDriftCountsPerDegC)) {
    return false;
  }
  if (j.contains("noiseCounts") &&
      !r.number_in(j["noiseCounts"], "device.noiseCounts", 0, 100, &d->chip.noiseCounts)) {
    return false;
  }
  if (j.contains("conversionMs")) {
    double ms = 0;
    if (!r.number_in(j["conversionMs"], "device.conversionMs", 0, 1000, &ms)) return false;
    // Milliseconds become whole microseconds, so 8.5 is stored as 8500. Rounding keeps a product
    // that lands just under a whole number from losing a microsecond, as a bare cast would.
    d->chip.conversionUs = static_cast<Micros>(std::llround(ms * 1000));
  }
  if (j.contains("temperature") && !read_temperature(r, j["temperature"], d)) return false;
  if (j.contains("formation1") && !read_formation_one(r, j["formation1"], d)) return false;
  return true;
}

bool read_combo(Reader& r, const json& j, ComboConfig* c) {
  if (!r.object(j, "combo", {"countsPerMicroTesla", "hardOffsetCounts", "noiseCounts", "dataRateHz"})) return false;
  // The lower bound keeps the rate above zero; 0.1 Hz is one period in ten seconds.
  if (j.contains("dataRateHz") && !r.number_in(j["dataRateHz"], "combo.dataRateHz", 0.1, 1e6, &c->dataRateHz)) {
    return false;
  }
  if (j.contains("countsPerMicroTesla") &&
      !r.number_in(j["countsPerMicroTesla"], "combo.countsPerMicroTesla", 0, 1000, &c->countsPerMicroTesla)) {
    return false;
  }
  if (j.contains("hardOffsetCounts") && !r.vec3(j["hardOffsetCounts"], "combo.hardOffsetCounts", &c->hardOffsetCounts)) {
    return false;
  }
  if (j.contains("noiseCounts") && !r.number_in(j["noiseCounts"], "combo.noiseCounts", 0, 1000, &c->noiseCounts)) {
    return false;
  }
  return true;
}

// A single number becomes one point at time 0, so FormationProfile::at needs no special case for a
// constant formation. An empty array is accepted and adds no points, which at() reads as formation
// 0.
bool read_formation(Reader& r, const json& j, FormationProfile* out) {
  const std::string f = "formation";
  long long v = 0;
  // This also takes in numbers with a fraction; integer_in decides whether they pass.
  if (j.is_number()) {
    if (!r.integer_in(j, f, 0, 1, &v)) return false;
    out->points.emplace_back(0.0, static_cast<int16_t>(v));
    return true;
  }
  if (!j.is_array()) return r.fail(f, "expected 0, 1 or an array of [time, formation] pairs");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string fi = Reader::index(f, i);
    if (!j[i].is_array() || j[i].size() != 2) return r.fail(fi, "expected a [time, formation] pair");
    double t = 0;
    if (!r.time(j[i][0], fi + "[0]", &t) || !r.integer_in(j[i][1], fi + "[1]", 0, 1, &v)) return false;
    // FormationProfile::at stops at the first later time, so an unsorted list would hide points.
    // Equal times are allowed.
    if (!out->points.empty() && t < out->points.back().first) return r.fail(fi, "times must not decrease");
    out->points.emplace_back(t, static_cast<int16_t>(v));
  }
  return true;
}

}  // namespace vphone::scenario_reading

namespace vphone {

// Returns the value of the last point at or before t, or 0 if there is none. With points (2, 1),
// (5, 0) and (5, 1), time 1 gives 0, time 3 gives 1 and time 5 gives 1, because the later of two
// equal times wins.
int16_t FormationProfile::at(double t) const {
  int16_t formation = 0;
  for (const auto& [time, value] : points) {
    if (time > t) break;
    formation = value;
  }
  return formation;
}

// The match is exact and case-sensitive, but strcmp stops at a null byte, so text after one
// embedded in the name is ignored.
bool is_combo_accelerometer(const std::string& name) {
  return std::strcmp(name.c_str(), "st_303dlh") == 0 || std::strcmp(name.c_str(), "st_303dlm") == 0;
}

}  // namespace vphone
