// Scenario files: JSON into the Scenario record, with an error that names the
// file, the field and the reason. Only nlohmann's non-throwing calls are used
// (type checks before every get), so a malformed file can never throw.
#include "vphone/scenario/scenario.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/driver_codes.h"
#include "vphone/scenario/default_scenario.h"

namespace vphone {
namespace {

using nlohmann::json;

// Records the parser's message for a text that is not JSON.
struct SyntaxErrorSax : nlohmann::json_sax<json> {
  // Stays empty until parse_error runs. parse_scenario relies on that and falls back to the words
  // "syntax error" when there is no message.
  std::string message;
  // The value callbacks all discard their data and answer true, which tells the parser to carry
  // on, so it reaches the place where the text breaks.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // The parser calls this at the first fault in the text. The message is copied out because the
  // exception object belongs to the parser, and answering false ends the parse there.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message = ex.what();
    // "[json.exception.parse_error.101] parse error at line 2, ...": keep the text after the tag.
    const size_t tag_end = message.find("] ");
    // rfind with position 0 tests only for a prefix. The test stops at "[json.exception", so tags
    // of other kinds than parse_error are cut as well, and a message without a tag is kept whole.
    if (message.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos) {
      message = message.substr(tag_end + 2);
    }
    return false;
  }
};

// Walks the JSON tree, remembering the first error. Every accessor checks the
// type first and answers false (with the error set) on a mismatch.
struct Reader {
  // Put in front of every message: the path, or "default (built in)" for the built-in text.
  std::string source;
  // Empty means no failure so far. parse_scenario copies it to its caller when a reader answers
  // false, so a reader that answers false must have gone through fail().
  std::string error;

  // Answers false so that a caller can write "return r.fail(...)". A later call leaves the first
  // message in place. With source "x.json", field "world" and reason "expected an object" the
  // message is "x.json: world: expected an object"; an empty field stands for the root of the
  // file.
  bool fail(const std::string& field, const std::string& reason) {
    if (error.empty()) error = source + ": " + (field.empty() ? "(top level)" : field) + ": " + reason;
    return false;
  }

  // An empty base is the root of the file, so a key there is reported as "seed" and not as
  // ".seed".
  static std::string join(const std::string& base, const std::string& key) {
    return base.empty() ? key : base + "." + key;
  }
  static std::string index(const std::string& base, size_t i) { return base + "[" + std::to_string(i) + "]"; }

  // Only the listed keys may appear in an object: a misspelt field is an error
  // rather than a silently ignored default.
  bool object(const json& j, const std::string& field, std::initializer_list<const char*> keys) {
    // This check has to come first in each section's reader: the lookups that follow it by key
    // assume that j is an object.
    if (!j.is_object()) return fail(field, "expected an object");
    std::set<std::string> known;
    for (const char* k : keys) known.insert(k);
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (known.count(it.key()) == 0) return fail(join(field, it.key()), "unknown field");
    }
    return true;
  }

  bool number(const json& j, const std::string& field, double* out) {
    // Integers and fractions are both accepted here; use integer_in where a fraction must be
    // refused. *out is written only on success, so a default already standing there survives a
    // failure.
    if (!j.is_number()) return fail(field, "expected a number");
    const double v = j.get<double>();
    if (!std::isfinite(v)) return fail(field, "expected a finite number");
    *out = v;
    return true;
  }

  bool number_in(const json& j, const std::string& field, double lo, double hi, double* out) {
    double v = 0;
    if (!number(j, field, &v)) return false;
    // Both bounds are themselves allowed. A NaN would slip through these two comparisons, which is
    // why number() has to refuse non-finite values beforehand.
    if (v < lo || v > hi) {
      std::ostringstream why;
      // The stream prints bounds in short form, such as 0.1 or 1e+09, where std::to_string would
      // give six decimals.
      why << "must be between " << lo << " and " << hi;
      return fail(field, why.str());
    }
    *out = v;
    return true;
  }

  bool integer_in(const json& j, const std::string& field, long long lo, long long hi, long long* out) {
    // Goes by how the number is written: 5 passes, while 5.0 is held as a floating-point number
    // and is refused.
    if (!j.is_number_integer()) return fail(field, "expected an integer");
    // The library keeps non-negative integers as unsigned, and one above the long long maximum
    // would turn negative when converted. It is clamped to the maximum instead:
    // 9223372036854775808 becomes 9223372036854775807 and then fails the range check against any
    // smaller hi.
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
      // Base 0 lets the prefix choose the base: "0x77" gives 119, "119" gives 119, and a leading
      // zero means octal, so "010" gives 8.
      const unsigned long v = std::strtoul(s.c_str(), &end, 0);
      // An empty string has to be tested for separately, because strtoul reads it as 0 and leaves
      // end at the terminator, as after a good number. *end catches trailing text such as "12z",
      // and errno catches a number too large for unsigned long.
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
    // Collected in a local array first, so *out changes only when all three elements are good. The
    // error names the element, as in "device.hardOffsetCounts[1]".
    double v[3];
    for (size_t i = 0; i < 3; ++i) {
      if (!number(j[i], index(field, i), &v[i])) return false;
    }
    *out = {v[0], v[1], v[2]};
    return true;
  }

  bool time(const json& j, const std::string& field, double* out) {
    // Every time in a scenario goes through this range. The order checks below start from -1 or 0
    // and the open-ended windows end at 1e300, and both depend on times lying between 0 and 1e9.
    return number_in(j, field, 0, 1e9, out);
  }
};

// The pattern of the section readers: object() refuses unknown keys, then each optional field is
// read straight into the record, whose default stays if the field is absent. contains() must come
// before j["..."], because looking up a missing key in a const json object is undefined behaviour.
bool read_world(Reader& r, const json& j, WorldConfig* w) {
  const std::string f = "world";
  if (!r.object(j, f, {"fieldMicroTesla", "inclinationDeg", "declinationDeg"})) return false;
  if (j.contains("fieldMicroTesla") &&
      !r.number_in(j["fieldMicroTesla"], "world.fieldMicroTesla", 0, 1000, &w->fieldMicroTesla)) {
    return false;
  }
  if (j.contains("inclinationDeg") &&
      !r.number_in(j["inclinationDeg"], "world.inclinationDeg", -90, 90, &w->inclinationDeg)) {
    return false;
  }
  if (j.contains("declinationDeg") &&
      !r.number_in(j["declinationDeg"], "world.declinationDeg", -180, 180, &w->declinationDeg)) {
    return false;
  }
  return true;
}

// Two forms with two destinations: a plain number sets temperatureC, an array fills the profile
// and leaves temperatureC at its default. An empty array is refused, because an empty profile
// means that temperatureC applies.
bool read_temperature(Reader& r, const json& j, DeviceConfig* d) {
  const std::string f = "device.temperature";
  if (j.is_number()) return r.number_in(j, f, -60, 150, &d->temperatureC);
  if (!j.is_array() || j.empty()) return r.fail(f, "expected a number or an array of [time, degrees] pairs");
  // Below the smallest time that time() accepts, so the first pair passes the order check whatever
  // its time.
  double last = -1;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string fi = Reader::index(f, i);
    if (!j[i].is_array() || j[i].size() != 2) return r.fail(fi, "expected a [time, degrees] pair");
    double t = 0, c = 0;
    if (!r.time(j[i][0], fi + "[0]", &t) || !r.number_in(j[i][1], fi + "[1]", -60, 150, &c)) return false;
    // Equal times are allowed, which lets a profile jump: [[0, 25], [60, 25], [60, 40]] is
    // accepted, while [[60, 25], [30, 40]] fails at the second pair.
    if (t < last) return r.fail(fi, "times must not decrease");
    last = t;
    d->temperature.points.emplace_back(t, c);
  }
  return true;
}

// Built like read_temperature: a plain boolean sets accelActive, an array of pairs fills
// accelActiveFrom in time order and leaves accelActive alone.
bool read_accel_active(Reader& r, const json& j, DeviceConfig* d) {
  const std::string f = "device.accelActive";
  if (j.is_boolean()) return r.boolean(j, f, &d->accelActive);
  if (!j.is_array() || j.empty()) return r.fail(f, "expected true, false or an array of [time, active] pairs");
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
  std::array<int, 9> m{};
  for (size_t i = 0; i < 9; ++i) {
    long long v = 0;
    // The range -1..1 on integers leaves just the three permitted entries, so the checks below
    // need only tell zero from nonzero.
    if (!r.integer_in(j[i], Reader::index(f, i), -1, 1, &v)) return false;
    m[i] = static_cast<int>(v);
  }
  // One pass tests row k and column k together. Counting nonzero entries instead of adding them up
  // matters: a row 1, 1, -1 adds up to 1 but has three nonzero entries.
  for (size_t k = 0; k < 3; ++k) {
    int row = 0, col = 0;
    for (size_t i = 0; i < 3; ++i) {
      row += m[k * 3 + i] != 0 ? 1 : 0;
      col += m[i * 3 + k] != 0 ? 1 : 0;
    }
    if (row != 1 || col != 1) return r.fail(f, "expected one nonzero entry in every row and column");
  }
  // Expansion along the first row. For 0 1 0 / -1 0 0 / 0 0 1 only the middle term counts: -1 *
  // (-1 * 1 - 0 * 0) = 1, a quarter turn. For 1 0 0 / 0 1 0 / 0 0 -1 the first term gives -1, a
  // mirror image.
  const int det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                  m[2] * (m[3] * m[7] - m[4] * m[6]);
  // After the row and column check the determinant can only be 1 or -1, so this message fits every
  // value that gets here.
  if (det != 1) return r.fail(f, "a mirrored mounting (determinant -1)");
  *out = m;
  return true;
}

// Fills fields of two records: the offset and "mounting" go to the chip, "accelMounting" goes to
// the accelerometer. A field left out is not touched, so each keeps the default of its record.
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

// Also called with an empty object when the file has no "device", so it must accept an object
// without any fields and still set the chip's mounting.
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
  // Both fields end up in d->boardFile, so with both given the second would silently replace the
  // first.
  if (j.contains("board") && j.contains("boardFile")) {
    return r.fail("device.boardFile", "give either board or boardFile");
  }
  if (j.contains("board")) {
    if (!r.text(j["board"], "device.board", &d->board)) return false;
    // The short form is expanded to the full file text here, so the mounting lookup below has one
    // source whichever field was given. The bare name stays in d->board; with "boardFile" that
    // stays empty.
    d->boardFile = "board_id\n" + d->board + "\n";
  }
  if (j.contains("boardFile")) {
    std::string content;
    if (!r.text(j["boardFile"], "device.boardFile", &content)) return false;
    d->boardFile = content;
  }
  // Has to follow both board fields, because the mounting is derived from the final content of
  // boardFile. It runs without a condition, so a scenario that names no board gets its mounting
  // from the same function.
  d->chip.mounting = board_file_mounting(d->boardFile);
  if (j.contains("adjustment")) {
    const json& a = j["adjustment"];
    if (!a.is_array() || a.size() != 3) return r.fail("device.adjustment", "expected an array of three bytes");
    for (size_t i = 0; i < 3; ++i) {
      // Each of the three may be written in either form, so [119, 119, "0x77"] gives three equal
      // bytes.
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
    // Milliseconds become whole microseconds: 18 gives 18000 and 0.25 gives 250. Rounding keeps a
    // product that lands just under a whole number from losing a microsecond.
    d->chip.conversionUs = static_cast<Micros>(std::llround(ms * 1000));
  }
  if (j.contains("temperature") && !read_temperature(r, j["temperature"], d)) return false;
  if (j.contains("formation1") && !read_formation_one(r, j["formation1"], d)) return false;
  return true;
}

bool read_combo(Reader& r, const json& j, ComboConfig* c) {
  if (!r.object(j, "combo", {"countsPerMicroTesla", "hardOffsetCounts", "noiseCounts", "dataRateHz"})) return false;
  // The lower bound of 0.1 keeps a rate of zero out of the record; the other numbers of this
  // section may be 0.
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

// Reads one element of "motion.segments". Only "kind" and "duration" are required. f carries the
// element's index, so errors read like "motion.segments[2].kind: missing".
bool read_segment(Reader& r, const json& j, const std::string& f, MotionSegment* s) {
  if (!r.object(j, f,
                {"kind", "duration", "azimuth", "pitch", "roll", "axis", "rate", "amplitude", "fromPrevious"})) {
    return false;
  }
  if (!j.contains("kind")) return r.fail(Reader::join(f, "kind"), "missing");
  std::string kind;
  if (!r.text(j["kind"], Reader::join(f, "kind"), &kind)) return false;
  // The spelling in the file, matched with case. A new kind needs an entry here and its name in
  // the error text below, which is written out by hand.
  static const std::pair<const char*, MotionKind> kKinds[] = {
      {"hold", MotionKind::Hold},     {"turn", MotionKind::Turn},         {"figureEight", MotionKind::FigureEight},
      {"tumble", MotionKind::Tumble}, {"faceDown", MotionKind::FaceDown}, {"wander", MotionKind::Wander}};
  bool found = false;
  for (const auto& [name, k] : kKinds) {
    if (kind == name) {
      s->kind = k;
      found = true;
    }
  }
  if (!found) {
    return r.fail(Reader::join(f, "kind"), "unknown kind \"" + kind +
                                               "\" (hold, turn, figureEight, tumble, faceDown or wander)");
  }
  if (!j.contains("duration")) return r.fail(Reader::join(f, "duration"), "missing");
  if (!r.number_in(j["duration"], Reader::join(f, "duration"), 0, 1e6, &s->duration)) return false;
  if (j.contains("azimuth") && !r.number_in(j["azimuth"], Reader::join(f, "azimuth"), -360, 360, &s->attitude.azimuth)) {
    return false;
  }
  if (j.contains("pitch") && !r.number_in(j["pitch"], Reader::join(f, "pitch"), -180, 180, &s->attitude.pitch)) {
    return false;
  }
  if (j.contains("roll") && !r.number_in(j["roll"], Reader::join(f, "roll"), -90, 90, &s->attitude.roll)) return false;
  if (j.contains("axis")) {
    std::string axis;
    if (!r.text(j["axis"], Reader::join(f, "axis"), &axis)) return false;
    // Accepting only these three one-letter strings is what makes axis[0] below valid; an empty
    // string is refused here.
    if (axis != "x" && axis != "y" && axis != "z") return r.fail(Reader::join(f, "axis"), "expected \"x\", \"y\" or \"z\"");
    s->axis = axis[0];
  }
  if (j.contains("rate") && !r.number_in(j["rate"], Reader::join(f, "rate"), -3600, 3600, &s->rateDegPerS)) {
    return false;
  }
  if (j.contains("amplitude") &&
      !r.number_in(j["amplitude"], Reader::join(f, "amplitude"), 0, 180, &s->amplitudeDeg)) {
    return false;
  }
  if (j.contains("fromPrevious") && !r.boolean(j["fromPrevious"], Reader::join(f, "fromPrevious"), &s->fromPrevious)) {
    return false;
  }
  return true;
}

bool read_motion(Reader& r, const json& j, MotionConfig* m) {
  if (!r.object(j, "motion", {"segments", "vibrationDeg", "seed"})) return false;
  if (j.contains("vibrationDeg") && !r.number_in(j["vibrationDeg"], "motion.vibrationDeg", 0, 30, &m->vibrationDeg)) {
    return false;
  }
  if (j.contains("seed")) {
    long long v = 0;
    // Separate from the "seed" at the top of the file, which goes to Scenario::seed. The range
    // check makes the narrowing cast below exact.
    if (!r.integer_in(j["seed"], "motion.seed", 0, UINT32_MAX, &v)) return false;
    m->seed = static_cast<uint32_t>(v);
  }
  if (j.contains("segments")) {
    const json& segs = j["segments"];
    if (!segs.is_array()) return r.fail("motion.segments", "expected an array");
    for (size_t i = 0; i < segs.size(); ++i) {
      // A fresh record for each element, so a field left out falls back to the default and not to
      // the value of the segment before.
      MotionSegment s;
      if (!read_segment(r, segs[i], Reader::index("motion.segments", i), &s)) return false;
      m->segments.push_back(s);
    }
  }
  return true;
}

bool read_formation(Reader& r, const json& j, FormationProfile* out) {
  const std::string f = "formation";
  long long v = 0;
  // Any number enters this branch, so that 0.5 gets the message "expected an integer" and 2 the
  // one about the range.
  if (j.is_number()) {
    if (!r.integer_in(j, f, 0, 1, &v)) return false;
    // One point at time 0 is enough: FormationProfile::at() holds the last point for good, and
    // scenario times do not go below 0.
    out->points.emplace_back(0.0, static_cast<int16_t>(v));
    return true;
  }
  if (!j.is_array()) return r.fail(f, "expected 0, 1 or an array of [time, formation] pairs");
  // An empty array passes and leaves no points, for which at() answers 0 throughout.
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string fi = Reader::index(f, i);
    if (!j[i].is_array() || j[i].size() != 2) return r.fail(fi, "expected a [time, formation] pair");
    double t = 0;
    if (!r.time(j[i][0], fi + "[0]", &t) || !r.integer_in(j[i][1], fi + "[1]", 0, 1, &v)) return false;
    // Compares with the last point stored, so it needs the list to be empty on entry, as it is in
    // the new Scenario that parse_scenario passes. FormationProfile::at() stops at the first later
    // point and relies on this order.
    if (!out->points.empty() && t < out->points.back().first) return r.fail(fi, "times must not decrease");
    out->points.emplace_back(t, static_cast<int16_t>(v));
  }
  return true;
}

// Accepts a list of intervals in time order that do not overlap. An entry with "opened" false
// takes up its interval like any other.
bool read_activations(Reader& r, const json& j, std::vector<Activation>* out) {
  if (!j.is_array()) return r.fail("activations", "expected an array");
  double last_close = 0;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string f = Reader::index("activations", i);
    if (!r.object(j[i], f, {"open", "close", "opened"})) return false;
    Activation a;
    if (!j[i].contains("open")) return r.fail(Reader::join(f, "open"), "missing");
    if (!j[i].contains("close")) return r.fail(Reader::join(f, "close"), "missing");
    if (!r.time(j[i]["open"], Reader::join(f, "open"), &a.open)) return false;
    if (!r.time(j[i]["close"], Reader::join(f, "close"), &a.close)) return false;
    if (j[i].contains("opened") && !r.boolean(j[i]["opened"], Reader::join(f, "opened"), &a.opened)) return false;
    if (a.close < a.open) return r.fail(Reader::join(f, "close"), "before its open");
    // Touching is allowed: after a close at 40 the next open may be 40, but 39 is refused.
    // last_close starts at 0, the smallest time there is, so the first entry passes.
    if (a.open < last_close) return r.fail(Reader::join(f, "open"), "before the previous close");
    last_close = a.close;
    out->push_back(a);
  }
  return true;
}

// Only "time" is required; type, code and value keep the defaults of KeyEvent. The ranges are
// those of the 16-bit and 32-bit fields, so the casts lose nothing.
bool read_keys(Reader& r, const json& j, std::vector<KeyEvent>* out) {
  if (!j.is_array()) return r.fail("keys", "expected an array");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string f = Reader::index("keys", i);
    if (!r.object(j[i], f, {"time", "type", "code", "value"})) return false;
    KeyEvent k;
    if (!j[i].contains("time")) return r.fail(Reader::join(f, "time"), "missing");
    if (!r.time(j[i]["time"], Reader::join(f, "time"), &k.time)) return false;
    long long v = 0;
    if (j[i].contains("type")) {
      if (!r.integer_in(j[i]["type"], Reader::join(f, "type"), 0, UINT16_MAX, &v)) return false;
      k.type = static_cast<uint16_t>(v);
    }
    if (j[i].contains("code")) {
      if (!r.integer_in(j[i]["code"], Reader::join(f, "code"), 0, UINT16_MAX, &v)) return false;
      k.code = static_cast<uint16_t>(v);
    }
    if (j[i].contains("value")) {
      if (!r.integer_in(j[i]["value"], Reader::join(f, "value"), INT32_MIN, INT32_MAX, &v)) return false;
      k.value = static_cast<int32_t>(v);
    }
    // Equal times are allowed, and such events keep their order in the file.
    if (!out->empty() && k.time < out->back().time) return r.fail(Reader::join(f, "time"), "times must not decrease");
    out->push_back(k);
  }
  return true;
}

bool read_properties(Reader& r, const json& j, std::map<std::string, std::string>* out) {
  if (!j.is_object()) return r.fail("properties", "expected an object of strings");
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string v;
    // Values must be JSON strings: a property of 1 has to be written "1", and a bare number or
    // boolean is refused with the property's name in the error.
    if (!r.text(it.value(), "properties." + it.key(), &v)) return false;
    if (v.size() >= static_cast<size_t>(91)) return r.fail("properties." + it.key(), "longer than 91 characters");
    (*out)[it.key()] = v;
  }
  return true;
}

bool read_console(Reader& r, const json& j, std::vector<ConsoleLine>* out) {
  if (!j.is_array()) return r.fail("console", "expected an array of lines");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string f = Reader::index("console", i);
    ConsoleLine line;
    // A bare string is short for an object with only "line", and its time stays at the default of
    // 0.
    if (j[i].is_string()) {
      line.text = j[i].get<std::string>();
    } else {
      if (!r.object(j[i], f, {"time", "line"})) return false;
      if (j[i].contains("time") && !r.time(j[i]["time"], Reader::join(f, "time"), &line.time)) return false;
      if (!j[i].contains("line")) return r.fail(Reader::join(f, "line"), "missing");
      if (!r.text(j[i]["line"], Reader::join(f, "line"), &line.text)) return false;
    }
    // Placed after both branches so that it covers both forms. One entry stands for one line of
    // input, and a line feed inside it would make two.
    if (line.text.find('\n') != std::string::npos) return r.fail(f, "a line must not contain a line feed");
    out->push_back(line);
  }
  return true;
}

bool read_signals(Reader& r, const json& j, std::vector<SignalFault>* out) {
  if (!j.is_array()) return r.fail("faults.signals", "expected an array");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string f = Reader::index("faults.signals", i);
    if (!r.object(j[i], f, {"time", "signal", "beforeNextWait"})) return false;
    SignalFault signal;
    if (!j[i].contains("time")) return r.fail(Reader::join(f, "time"), "missing");
    if (!r.time(j[i]["time"], Reader::join(f, "time"), &signal.time)) return false;
    std::string name;
    if (!j[i].contains("signal")) return r.fail(Reader::join(f, "signal"), "missing");
    if (!r.text(j[i]["signal"], Reader::join(f, "signal"), &name)) return false;
    signal.signal = signal_code(name);
    // signal_code answers 0 for a name it does not know, so 0 cannot stand for a signal here and
    // the name is reported back to the user.
    if (signal.signal == 0) return r.fail(Reader::join(f, "signal"), "unknown signal \"" + name + "\"");
    if (j[i].contains("beforeNextWait") &&
        !r.boolean(j[i]["beforeNextWait"], Reader::join(f, "beforeNextWait"), &signal.beforeNextWait)) {
      return false;
    }
    if (!out->empty() && signal.time < out->back().time) {
      return r.fail(Reader::join(f, "time"), "times must not decrease");
    }
    out->push_back(signal);
  }
  return true;
}

bool read_faults(Reader& r, const json& j, FaultConfig* out) {
  if (!r.object(j, "faults",
                {"missing", "requests", "accelVanishAt", "settingsReadOnly", "settingsFolderSyncFails",
                 "statusStaysZero", "signals", "hangUpAt", "outputClosedAt", "signalledTransfersInterrupted", "threadsRefused"})) {
    return false;
  }
  if (j.contains("missing")) {
    const json& m = j["missing"];
    if (!m.is_array()) return r.fail("faults.missing", "expected an array of device paths");
    for (size_t i = 0; i < m.size(); ++i) {
      std::string path;
      const std::string f = Reader::index("faults.missing", i);
      if (!r.text(m[i], f, &path)) return false;
      // Only the paths of the phone's own devices are accepted. A misspelt path would otherwise be
      // stored as a fault that matches none of them, and the run would go on as if nothing had
      // been asked for.
      if (path != "/dev/compass_dev" && path != "/dev/accel" && path != "/dev/input/event0") {
        return r.fail(f, "not a device of the phone (/dev/compass_dev, /dev/accel, /dev/input/event0)");
      }
      out->missing.push_back(path);
    }
  }
  if (j.contains("requests")) {
    const json& q = j["requests"];
    if (!q.is_array()) return r.fail("faults.requests", "expected an array");
    for (size_t i = 0; i < q.size(); ++i) {
      const std::string f = Reader::index("faults.requests", i);
      if (!r.object(q[i], f, {"request", "errno", "from", "until"})) return false;
      RequestFault fault;
      std::string name;
      if (!q[i].contains("request")) return r.fail(Reader::join(f, "request"), "missing");
      if (!r.text(q[i]["request"], Reader::join(f, "request"), &name)) return false;
      fault.request = request_code(name);
      if (fault.request == 0) return r.fail(Reader::join(f, "request"), "unknown request \"" + name + "\"");
      // The error when "errno" is left out. It is set here because the default in RequestFault is
      // 0, which is no error.
      fault.error = EIO;
      if (q[i].contains("errno")) {
        const json& e = q[i]["errno"];
        // Accepts a name such as "EIO" or the number itself. 0 is refused in both forms: as a name
        // it means unknown, as a number it lies below the range.
        if (e.is_string()) {
          fault.error = errno_code(e.get<std::string>());
          if (fault.error == 0) return r.fail(Reader::join(f, "errno"), "unknown errno \"" + e.get<std::string>() + "\"");
        } else {
          long long v = 0;
          if (!r.integer_in(e, Reader::join(f, "errno"), 1, 4095, &v)) return false;
          fault.error = static_cast<int>(v);
        }
      }
      if (q[i].contains("from") && !r.time(q[i]["from"], Reader::join(f, "from"), &fault.from)) return false;
      // When left out, until stays at 1e300, beyond the largest time a scenario can give, so the
      // fault lasts to the end of the run.
      if (q[i].contains("until") && !r.time(q[i]["until"], Reader::join(f, "until"), &fault.until)) return false;
      out->requests.push_back(fault);
    }
  }
  if (j.contains("accelVanishAt")) {
    double t = 0;
    if (!r.time(j["accelVanishAt"], "faults.accelVanishAt", &t)) return false;
    out->accelVanishAt = t;
  }
  if (j.contains("settingsReadOnly") &&
      !r.boolean(j["settingsReadOnly"], "faults.settingsReadOnly", &out->settingsReadOnly)) {
    return false;
  }
  if (j.contains("settingsFolderSyncFails") &&
      !r.boolean(j["settingsFolderSyncFails"], "faults.settingsFolderSyncFails", &out->settingsFolderSyncFails)) {
    return false;
  }
  if (j.contains("signalledTransfersInterrupted") &&
      !r.boolean(j["signalledTransfersInterrupted"], "faults.signalledTransfersInterrupted",
                 &out->signalledTransfersInterrupted)) {
    return false;
  }
  if (j.contains("threadsRefused")) {
    const json& t = j["threadsRefused"];
    if (!r.object(t, "faults.threadsRefused", {"from", "until"})) return false;
    // Starts as a window over the whole run, so an empty object refuses every thread and a lone
    // "from" leaves the end open. It is stored only after both limits are read, because the
    // optional being set is what turns the fault on.
    std::pair<double, double> window{0, 1e300};
    if (t.contains("from") && !r.time(t["from"], "faults.threadsRefused.from", &window.first)) return false;
    if (t.contains("until") && !r.time(t["until"], "faults.threadsRefused.until", &window.second)) return false;
    out->threadsRefused = window;
  }
  if (j.contains("statusStaysZero") &&
      !r.boolean(j["statusStaysZero"], "faults.statusStaysZero", &out->statusStaysZero)) {
    return false;
  }
  if (j.contains("signals") && !read_signals(r, j["signals"], &out->signals)) return false;
  // The conditional below picks which of the two optionals is assigned. Every key but "hangUpAt"
  // lands in outputClosedAt, so a third key in this list would need its own case there.
  for (const char* key : {"hangUpAt", "outputClosedAt"}) {
    if (!j.contains(key)) continue;
    double t = 0;
    if (!r.time(j[key], std::string("faults.") + key, &t)) return false;
    (std::string(key) == "hangUpAt" ? out->hangUpAt : out->outputClosedAt) = t;
  }
  return true;
}

std::string file_stem(const std::string& path) {
  // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole name is kept.
  // "vphone/scenarios/walk.json" gives "walk".
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) name.resize(name.size() - 5);
  return name;
}

}  // namespace

int16_t FormationProfile::at(double t) const {
  int16_t formation = 0;
  for (const auto& [time, value] : points) {
    // Stopping here is right only because read_formation refuses decreasing times. With points (0,
    // 0), (20, 1), (30, 0), at(25) takes 0, then 1, and stops at 30 with 1. A point counts from
    // its own time on, so at(20) is 1 too, and of two points at one time the later in the list
    // wins.
    if (time > t) break;
    formation = value;
  }
  return formation;
}

bool is_combo_accelerometer(const std::string& name) {
  // strcmp on c_str() stops at the first NUL, which a scenario name may contain. Comparing the
  // std::string objects would take in the bytes after it, and "st_303dlh" followed by NUL and
  // padding would not match.
  return std::strcmp(name.c_str(), "st_303dlh") == 0 || std::strcmp(name.c_str(), "st_303dlm") == 0;
}

bool parse_scenario(const std::string& text, const std::string& source, Scenario* out, std::string* error) {
  Reader r{source, {}};
  // With exceptions off, a syntax error gives only a discarded value and no reason. The text is
  // therefore parsed a second time below, on this failure path alone, to get the message.
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    SyntaxErrorSax sax;
    json::sax_parse(text, &sax);
    *error = source + ": not valid JSON: " + (sax.message.empty() ? "syntax error" : sax.message);
    return false;
  }
  // The sections are read into this local record, which is moved to *out only after the last one
  // succeeds, so a failure here leaves *out as it was.
  Scenario s;
  s.source = source;
  s.name = file_stem(source);
  // Checks the root before any section is looked up. From here on ok works as a latch: once false,
  // the remaining sections are skipped, so of several mistakes the one reported is the first in
  // the order of this code and not of the file.
  bool ok = r.object(j, "",
                     {"description", "seed", "world", "device", "combo", "motion", "formation", "activations",
                      "keys", "properties", "console", "settings", "startedByInit", "faults"});
  if (ok && j.contains("description")) ok = r.text(j["description"], "description", &s.description);
  if (ok && j.contains("seed")) {
    long long v = 0;
    ok = r.integer_in(j["seed"], "seed", 0, UINT32_MAX, &v);
    // On a failure v is still 0, which does no harm because s is then dropped.
    s.seed = static_cast<uint32_t>(v);
  }
  if (ok && j.contains("world")) ok = read_world(r, j["world"], &s.world);
  // Called even without a "device" section, with an empty object in its place, because read_device
  // also derives the chip's mounting from the board file.
  if (ok) ok = read_device(r, j.contains("device") ? j["device"] : json::object(), &s.device);
  if (ok && j.contains("combo")) ok = read_combo(r, j["combo"], &s.combo);
  if (ok && j.contains("motion")) ok = read_motion(r, j["motion"], &s.motion);
  if (ok && j.contains("formation")) ok = read_formation(r, j["formation"], &s.formation);
  if (ok && j.contains("activations")) ok = read_activations(r, j["activations"], &s.activations);
  if (ok && j.contains("keys")) ok = read_keys(r, j["keys"], &s.keys);
  if (ok && j.contains("properties")) ok = read_properties(r, j["properties"], &s.properties);
  if (ok && j.contains("console")) {
    // Created before the lines are read, so an empty array still counts as a script, one without
    // lines, and differs from a file with no "console" at all.
    s.console.emplace();
    ok = read_console(r, j["console"], &*s.console);
  }
  if (ok && j.contains("settings")) {
    std::string content;
    ok = r.text(j["settings"], "settings", &content);
    s.settings = content;
  }
  if (ok && j.contains("startedByInit")) ok = r.boolean(j["startedByInit"], "startedByInit", &s.startedByInit);
  if (ok && j.contains("faults")) ok = read_faults(r, j["faults"], &s.faults);
  if (!ok) {
    *error = r.error;
    return false;
  }
  *out = std::move(s);
  return true;
}

bool load_scenario(const std::string& nameOrPath, const std::string& dir, Scenario* out, std::string* error) {
  // A slash anywhere or a ".json" ending makes it a path, used as given: "walk.json" is looked up
  // in the current folder, "walk" as walk.json in dir. The size test keeps the substring start
  // from going below zero.
  const bool is_path = nameOrPath.find('/') != std::string::npos ||
                       (nameOrPath.size() > 5 && nameOrPath.compare(nameOrPath.size() - 5, 5, ".json") == 0);
  const std::string path = is_path ? nameOrPath : dir + "/" + nameOrPath + ".json";
  std::ifstream in(path, std::ios::binary);
  // Reached only if default.json could not be opened. One that opens but does not parse reports
  // its error below and is not replaced by the built-in text.
  if (!in && !is_path && nameOrPath == "default") {
    // The shipped scenario folder is not there (an installed binary): the
    // default scenario is built in.
    if (!parse_scenario(kBuiltInDefaultScenario, "default (built in)", out, error)) return false;
    // parse_scenario derived the name from the source label, giving "default (built in)". It is
    // put back to the name asked for, while out->source keeps the label.
    out->name = nameOrPath;
    return true;
  }
  if (!in) {
    *error = path + ": cannot read the scenario file" + (is_path ? "" : " (no scenario of that name)");
    return false;
  }
  std::ostringstream text;
  // An empty file leaves the text empty, which parse_scenario then reports as not valid JSON.
  text << in.rdbuf();
  if (!parse_scenario(text.str(), path, out, error)) return false;
  if (!is_path) out->name = nameOrPath;
  return true;
}

const char* scenario_dir() {
  // Beside the program in a build tree (vphone/scenarios), in
  // ../share/orientd/scenarios once installed; never a path of the machine it
  // was built on.
  static const std::string dir = [] {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without the program's own location the only choice left is a folder relative to the current
    // one.
    if (ec) return std::string("scenarios");
    const std::filesystem::path bin = self.parent_path();
    // The folder beside the program is tried first, so it wins where both exist. The error code
    // overload makes a missing folder answer false and not throw.
    for (const std::filesystem::path& candidate : {bin / "scenarios", bin / ".." / "share" / "orientd" / "scenarios"}) {
      if (std::filesystem::is_directory(candidate, ec)) return candidate.lexically_normal().string();
    }
    // Neither folder exists. The installed location is returned all the same, so that
    // load_scenario can name a full path in its error or fall back to the built-in default.
    // Normalizing works on the text alone: /usr/bin/../share becomes /usr/share.
    return (bin / ".." / "share" / "orientd" / "scenarios").lexically_normal().string();
  }();
  return dir.c_str();
}

}  // namespace vphone
