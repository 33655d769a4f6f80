// The scenario's world (the Earth's field) and motion (the phone's attitude
// over time, segment by segment).
#include "vphone/scenario/scenario_reader.h"

namespace vphone::scenario_reading {
namespace {

// Fills *s field by field: an absent optional field keeps the value *s came with, and no field is
// checked against the kind, so "axis" is accepted on a "hold" too.
bool read_segment(Reader& r, const json& j, const std::string& f, MotionSegment* s) {
  if (!r.object(j, f,
                {"kind", "duration", "azimuth", "pitch", "roll", "axis", "rate", "amplitude", "fromPrevious"})) {
    return false;
  }
  // Presence is tested before indexing because operator[] on a const json object needs the key to
  // exist.
  if (!j.contains("kind")) return r.fail(Reader::join(f, "kind"), "missing");
  std::string kind;
  if (!r.text(j["kind"], Reader::join(f, "kind"), &kind)) return false;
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
  // The && runs the range check only when the key is there, so absence is never an error; the
  // later optional fields follow the same pattern.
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
    if (axis != "x" && axis != "y" && axis != "z") return r.fail(Reader::join(f, "axis"), "expected \"x\", \"y\" or \"z\"");
    // The check above leaves just one-character strings, so the first character is the whole value
    // and an empty string never gets here.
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

}  // namespace

// Bounds are inclusive, so a field of 0 or an inclination of exactly 90 passes. Each number is
// written only after its check, and a missing one leaves *w as it was.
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

// Appends to m->segments as it goes, so a failure leaves earlier segments in *m; parse_scenario
// then drops its whole local Scenario.
bool read_motion(Reader& r, const json& j, MotionConfig* m) {
  if (!r.object(j, "motion", {"segments", "vibrationDeg", "seed"})) return false;
  if (j.contains("vibrationDeg") && !r.number_in(j["vibrationDeg"], "motion.vibrationDeg", 0, 30, &m->vibrationDeg)) {
    return false;
  }
  if (j.contains("seed")) {
    long long v = 0;
    if (!r.integer_in(j["seed"], "motion.seed", 0, UINT32_MAX, &v)) return false;
    m->seed = static_cast<uint32_t>(v);
  }
  // A missing "segments" or an empty array is accepted and adds nothing.
  if (j.contains("segments")) {
    const json& segs = j["segments"];
    if (!segs.is_array()) return r.fail("motion.segments", "expected an array");
    for (size_t i = 0; i < segs.size(); ++i) {
      // A fresh segment each time keeps one entry's optional values from leaking into the next.
      MotionSegment s;
      // The index goes into the field path: a second segment without a kind reports
      // "motion.segments[1].kind: missing".
      if (!read_segment(r, segs[i], Reader::index("motion.segments", i), &s)) return false;
      m->segments.push_back(s);
    }
  }
  return true;
}

}  // namespace vphone::scenario_reading
