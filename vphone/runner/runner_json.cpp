// The run's result as JSON and back. Written as an ordered object, so that the
// fields stand in the order the schema lists them; read with nlohmann's
// non-throwing calls only (type checks before every get).
#include "vphone/runner/runner_json.h"

#include <nlohmann/json.hpp>

namespace vphone {
namespace {

using nlohmann::ordered_json;

template <typename T, size_t N>
ordered_json array_of(const std::array<T, N>& v) {
  ordered_json out = ordered_json::array();
  for (const T& x : v) out.push_back(x);
  return out;
}

// An empty optional becomes JSON null, since a default-constructed ordered_json is null;
// optional_number in the reader turns it back into an empty one.
ordered_json optional_number(const std::optional<double>& v) { return v ? ordered_json(*v) : ordered_json(); }

ordered_json reports_json(const SummaryFigures& f) {
  // With no open compass the stored rate is 0, which would read as a measured rate, so null is
  // written instead.
  return {{"count", f.reports}, {"openS", f.openS}, {"perSecond", f.openS > 0 ? ordered_json(f.rate) : ordered_json()}};
}

// Null stands for two cases, a run in which nothing was scored and a recording's run; read_errors
// gives an empty scoredFromS for both.
ordered_json errors_json(const SummaryFigures& f) {
  // A recording's run has no truth to score against (its figures are under "recording").
  if (!f.scoredFromS || f.recorded) return nullptr;
  ordered_json out = {{"fromS", *f.scoredFromS}, {"holdSettleS", f.holdSettleS}};
  const char* names[3] = {"azimuth", "pitch", "roll"};
  for (size_t i = 0; i < 3; ++i) {
    const AngleErrors& e = f.errors[i];
    // An RMS or maximum over no reports is null, so that its 0 is not taken for a perfect score.
    // Each group goes by its own count: n 5 with holdN 0 writes a number for "rms" and null for
    // "holdRms".
    const auto figure = [](int n, double v) { return n == 0 ? ordered_json() : ordered_json(v); };
    out[names[i]] = {{"n", e.n},
                     {"rms", figure(e.n, e.rms)},
                     {"max", figure(e.n, e.max)},
                     {"holdN", e.holdN},
                     {"holdRms", figure(e.holdN, e.holdRms)},
                     {"holdMax", figure(e.holdN, e.holdMax)},
                     {"faceDownN", e.faceDownN},
                     {"faceDownRms", figure(e.faceDownN, e.faceDownRms)},
                     {"faceDownMax", figure(e.faceDownN, e.faceDownMax)}};
  }
  return out;
}

// The shape of this object carries two facts that have no field of their own: read_offset takes
// formationOneUsed from the number of formations, and whether a settings file was found from
// "stored" being null or not. Change the two functions together.
ordered_json offset_json(const RunResult& r) {
  const SummaryFigures& f = r.figures;
  ordered_json formations = ordered_json::array();
  if (r.combo) {
    formations.push_back({{"formation", 0},
                          {"stored", r.after.found ? array_of(r.after.comboOffset) : ordered_json()},
                          {"true", f.recorded ? ordered_json() : array_of(f.trueOffset[0])},
                          {"dac", nullptr}});
  } else {
    // Formation 1 is left out when the profile never selects it, even though the arrays have room
    // for it.
    const size_t count = f.formationOneUsed ? 2 : 1;
    for (size_t k = 0; k < count; ++k) {
      formations.push_back({{"formation", k},
                            {"stored", r.after.found ? array_of(r.after.hardOffset[k]) : ordered_json()},
                            {"true", f.recorded ? ordered_json() : array_of(f.trueOffset[k])},
                            {"dac", array_of(f.dac[k])}});
    }
  }
  return {{"unit", r.combo ? "magnetometer counts" : "field units"}, {"formations", formations}};
}

// Writes one state of the settings file for a console run. r supplies the number of formations and
// the true offsets, c the calibration; `after` says which of the two states c is, because
// consoleTrueOffset is written beside the later one only.
ordered_json stored_json(const RunResult& r, const StoredCalibration& c, bool after) {
  if (!c.found) return nullptr;
  ordered_json formations = ordered_json::array();
  const size_t count = r.figures.formationOneUsed ? 2 : 1;
  for (size_t k = 0; k < count; ++k) {
    // A level of 0 means that no offset was determined, so there is nothing to set a true offset
    // beside and null is written.
    const bool determined = after && c.level[k] > 0;
    formations.push_back({{"formation", k},
                          {"level", c.level[k]},
                          {"offset", array_of(c.hardOffset[k])},
                          {"dac", array_of(c.dac[k])},
                          {"trueOffset", determined ? array_of(r.consoleTrueOffset[k]) : ordered_json()}});
  }
  return {{"formations", formations},
          {"accelSensitivity", array_of(c.accelSensitivity)},
          {"accelOffset", array_of(c.accelOffset)}};
}

ordered_json log_json(const RunResult& r) {
  ordered_json texts = ordered_json::array();
  for (const LogText& t : r.log.texts) {
    // The priority is a char, which the JSON library would store as a number ('I' as 73); a string
    // of length one keeps it a letter, and read_log insists on that length.
    texts.push_back(
        {{"tag", t.tag}, {"priority", std::string(1, t.priority)}, {"message", t.message}, {"count", t.count}});
  }
  return {{"lines", r.log.lines},
          {"file", r.logFile.empty() ? ordered_json() : ordered_json(r.logFile)},
          {"texts", texts},
          {"otherLines", r.log.otherLines}};
}

// ---------------------------------------------------------------- reading
using nlohmann::json;

// j's member key, or null when j has none (a const object's operator[] may
// not be asked for a key it lacks).
const json& member(const json& j, const char* key) {
  // Static, because the function returns a reference and the null must outlive the call.
  static const json kNull;
  // A missing key and a null value look the same to the caller. Use this where both mean "none",
  // and Reader::field where a missing key is a fault.
  return j.is_object() && j.contains(key) ? j[key] : kNull;
}

// Reads what the writer above wrote; the first fault is kept.
struct Reader {
  // Empty as long as nothing has failed; the final check in read_run_result_json falls back to a
  // general message if it is still empty.
  std::string error;

  // Returns false whatever happens, so it can end a return statement or an || chain. Since the
  // first message stays, a caller may add a more general one afterwards without losing the precise
  // one.
  bool fail(const std::string& what) {
    if (error.empty()) error = what;
    return false;
  }
  // Returns a pointer into j, valid only while j lives, or nullptr with the error set. A key that
  // is present with the value null is found, and the caller decides whether null is allowed.
  const json* field(const json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) {
      fail(std::string("missing \"") + key + "\"");
      return nullptr;
    }
    return &member(j, key);
  }
  bool number(const json& j, const char* key, double* out) {
    const json* v = field(j, key);
    // For a missing key, field has already recorded "missing", so the message given here is
    // dropped and only the false counts. The other typed readers work the same way.
    if (v == nullptr || !v->is_number()) return fail(std::string("\"") + key + "\": expected a number");
    *out = v->get<double>();
    return true;
  }
  // Null is a valid value here and empties *out, but the key itself must be there.
  bool optional_number(const json& j, const char* key, std::optional<double>* out) {
    const json* v = field(j, key);
    if (v == nullptr) return false;
    if (v->is_null()) {
      out->reset();
      return true;
    }
    if (!v->is_number()) return fail(std::string("\"") + key + "\": expected a number or null");
    *out = v->get<double>();
    return true;
  }
  template <typename T>
  bool integer(const json& j, const char* key, T* out) {
    const json* v = field(j, key);
    // Goes by how the number is written: 3 passes, while 3.0 is a floating-point value to the
    // parser and is refused.
    if (v == nullptr || !v->is_number_integer()) return fail(std::string("\"") + key + "\": expected an integer");
    *out = v->get<T>();
    return true;
  }
  bool text(const json& j, const char* key, std::string* out) {
    const json* v = field(j, key);
    if (v == nullptr || !v->is_string()) return fail(std::string("\"") + key + "\": expected a string");
    *out = v->get<std::string>();
    return true;
  }
  // Needs exactly N elements, N being taken from the target array. Elements are stored as they are
  // checked, so a fault in the last one leaves the earlier ones already overwritten.
  template <typename T, size_t N>
  bool triple(const json& j, const char* key, std::array<T, N>* out) {
    const json* v = field(j, key);
    if (v == nullptr || !v->is_array() || v->size() != N) {
      return fail(std::string("\"") + key + "\": expected an array");
    }
    for (size_t i = 0; i < N; ++i) {
      if (!(*v)[i].is_number()) return fail(std::string("\"") + key + "\": expected numbers");
      (*out)[i] = (*v)[i].get<T>();
    }
    return true;
  }
  // *out is set even on failure, to nullptr or to a value that is no array, so callers must test
  // the result before using it.
  bool array(const json& j, const char* key, const json** out) {
    *out = field(j, key);
    if (*out == nullptr || !(*out)->is_array()) return fail(std::string("\"") + key + "\": expected an array");
    return true;
  }
};

bool read_errors(Reader& rd, const json& j, SummaryFigures* f) {
  // Emptied first, so that a null "errors" leaves the figures marked as not scored.
  f->scoredFromS.reset();
  if (j.is_null()) return true;
  double from = 0;
  if (!rd.number(j, "fromS", &from) || !rd.number(j, "holdSettleS", &f->holdSettleS)) return false;
  f->scoredFromS = from;
  const char* names[3] = {"azimuth", "pitch", "roll"};
  for (size_t i = 0; i < 3; ++i) {
    const json* e = rd.field(j, names[i]);
    if (e == nullptr) return false;
    AngleErrors& a = f->errors[i];
    // Read into optionals because the writer gives null for a group without reports; the counts
    // are plain integers and must be there.
    std::optional<double> rms, max, holdRms, holdMax, faceDownRms, faceDownMax;
    if (!rd.integer(*e, "n", &a.n) || !rd.optional_number(*e, "rms", &rms) || !rd.optional_number(*e, "max", &max) ||
        !rd.integer(*e, "holdN", &a.holdN) || !rd.optional_number(*e, "holdRms", &holdRms) ||
        !rd.optional_number(*e, "holdMax", &holdMax) || !rd.integer(*e, "faceDownN", &a.faceDownN) ||
        !rd.optional_number(*e, "faceDownRms", &faceDownRms) || !rd.optional_number(*e, "faceDownMax", &faceDownMax)) {
      return false;
    }
    // Null goes back to 0, the value AngleErrors holds for a group with a count of 0.
    a.rms = rms.value_or(0);
    a.max = max.value_or(0);
    a.holdRms = holdRms.value_or(0);
    a.holdMax = holdMax.value_or(0);
    a.faceDownRms = faceDownRms.value_or(0);
    a.faceDownMax = faceDownMax.value_or(0);
  }
  return true;
}

bool read_offset(Reader& rd, const json& j, RunResult* r) {
  const json* formations = nullptr;
  // The reads below index element 0 and arrays of two, so the list must hold one or two entries.
  // If "formations" itself was missing or no array, that earlier message is the one kept.
  if (!rd.array(j, "formations", &formations) || formations->empty() || formations->size() > 2) {
    return rd.fail("\"offset\": expected one or two formations");
  }
  r->figures.formationOneUsed = formations->size() == 2;
  // The first formation decides for all: if its "stored" is null no stored offset is read,
  // otherwise each formation must have one.
  r->after.found = !member((*formations)[0], "stored").is_null();
  for (size_t k = 0; k < formations->size(); ++k) {
    const json& f = (*formations)[k];
    // null: a recording's run, which has no truth.
    if (!member(f, "true").is_null() && !rd.triple(f, "true", &r->figures.trueOffset[k])) return false;
    // The combined chip has a single offset, kept in comboOffset; the MZ3107 has one per
    // formation.
    if (r->after.found && !rd.triple(f, "stored", r->combo ? &r->after.comboOffset : &r->after.hardOffset[k])) {
      return false;
    }
    // The combined chip's "dac" is written as null, which triple would refuse, so it is not read.
    if (!r->combo && !rd.triple(f, "dac", &r->figures.dac[k])) return false;
  }
  return true;
}

// Counterpart of stored_json. trueOffset may be nullptr, as for the state before the run, where
// the writer gives only null.
bool read_stored(Reader& rd, const json& j, bool formationOneUsed, StoredCalibration* c,
                 std::array<std::array<double, 3>, 2>* trueOffset) {
  *c = StoredCalibration{};
  // The reset above has cleared found, so null comes back as "no settings file" and is no error.
  if (j.is_null()) return true;
  c->found = true;
  const json* formations = nullptr;
  // The list must agree with the "formationOneUsed" flag written beside it: two entries if it is
  // true, one if false. This also keeps k within the two-element arrays below.
  if (!rd.array(j, "formations", &formations) || formations->size() != (formationOneUsed ? 2u : 1u)) {
    return rd.fail("\"storedCalibration\": expected a formation per formation in use");
  }
  for (size_t k = 0; k < formations->size(); ++k) {
    const json& f = (*formations)[k];
    if (!rd.integer(f, "level", &c->level[k]) || !rd.triple(f, "offset", &c->hardOffset[k]) ||
        !rd.triple(f, "dac", &c->dac[k])) {
      return false;
    }
    // Null means that the console determined no offset for this formation; the caller's value then
    // stays as it was.
    if (trueOffset != nullptr && !member(f, "trueOffset").is_null() &&
        !rd.triple(f, "trueOffset", &(*trueOffset)[k])) {
      return false;
    }
  }
  return rd.triple(j, "accelSensitivity", &c->accelSensitivity) && rd.triple(j, "accelOffset", &c->accelOffset);
}

bool read_log(Reader& rd, const json& j, RunResult* r) {
  const json* texts = nullptr;
  if (!rd.integer(j, "lines", &r->log.lines) || !rd.integer(j, "otherLines", &r->log.otherLines) ||
      !rd.array(j, "texts", &texts)) {
    return false;
  }
  const json* file = rd.field(j, "file");
  if (file == nullptr) return false;
  // Null, written when there was no log file, becomes the empty path that log_json turns into null
  // again.
  r->logFile = file->is_string() ? file->get<std::string>() : std::string();
  for (const json& t : *texts) {
    LogText text;
    std::string priority;
    if (!rd.text(t, "tag", &text.tag) || !rd.text(t, "priority", &priority) || priority.size() != 1 ||
        !rd.text(t, "message", &text.message) || !rd.integer(t, "count", &text.count)) {
      // This message shows only for a priority that is not one character long; the other faults
      // have already named their key.
      return rd.fail("\"log\": a text is not as written");
    }
    text.priority = priority[0];
    r->log.texts.push_back(text);
  }
  return true;
}

}  // namespace

// Keys appear in the order of the assignments below. Those that do not apply to the run's kind are
// still written, as null, because the reader's field calls tell a missing key from a null one.
std::string run_result_json(const RunResult& r, int exitStatus,
                            const std::vector<std::pair<std::string, std::string>>& more) {
  const bool console = r.kind == RunKind::Console;
  // Only these two kinds have errors and offsets; a demo has reports but neither of them.
  const bool measured = r.kind == RunKind::Measurement || r.kind == RunKind::Combo;
  ordered_json j;
  j["schema"] = kRunResultSchema;
  j["scenario"] = r.scenario;
  j["kind"] = run_kind_name(r.kind);
  j["combo"] = r.combo;
  j["endS"] = r.endS;
  j["status"] = r.status;
  j["exitStatus"] = exitStatus;
  j["note"] = r.note.empty() ? ordered_json() : ordered_json(r.note);
  j["reports"] = console ? ordered_json() : reports_json(r.figures);
  j["dacSearches"] = r.kind == RunKind::Measurement ? ordered_json(r.figures.dacSearches) : ordered_json();
  ordered_json levels = ordered_json::array();
  // Gathered for any kind, but written only for a measurement; the pairs keep the order in which
  // the levels were first seen.
  for (const auto& [level, at] : r.figures.levelFirstSeen) levels.push_back({{"level", level}, {"atS", at}});
  j["levels"] = r.kind == RunKind::Measurement ? levels : ordered_json();
  j["firstCalibrationS"] = r.kind == RunKind::Combo ? optional_number(r.after.firstComboCalibrationS) : ordered_json();
  j["errors"] = measured ? errors_json(r.figures) : ordered_json();
  j["offset"] = measured ? offset_json(r) : ordered_json();
  j["storedCalibration"] = console ? ordered_json{{"formationOneUsed", r.figures.formationOneUsed},
                                                  {"before", stored_json(r, r.before, false)},
                                                  {"after", stored_json(r, r.after, true)}}
                                   : ordered_json();
  j["log"] = log_json(r);
  // Passed through text so that it becomes an ordered_json with its keys in the order they were
  // dumped.
  j["recording"] = r.recording ? ordered_json::parse(recording_json(*r.recording).dump()) : ordered_json();
  for (const auto& [key, text] : more) {
    // Without exceptions a bad text gives a discarded value, which the next line turns into null.
    // A key already written above would have its value replaced, not be added a second time.
    ordered_json value = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    j[key] = value.is_discarded() ? ordered_json() : std::move(value);
  }
  return j.dump(2) + "\n";
}

// Everything is read into a local result and moved to *out only at the end, so a failure leaves
// *out untouched. `ok` carries through the steps: once it is false the later ones are skipped and
// the first error stands. The exit status and the fields added through `more` are not read back.
bool read_run_result_json(const std::string& text, RunResult* out, std::string* error) {
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  Reader rd;
  RunResult r;
  // Not in the JSON: a result that was written is taken as one that ran.
  r.ran = true;
  int schema = 0;
  std::string kind, note;
  // fail returns false, so the right-hand side both records the message and makes ok false.
  bool ok = !j.is_discarded() || rd.fail("not valid JSON");
  ok = ok && rd.integer(j, "schema", &schema) && (schema == kRunResultSchema || rd.fail("an unknown schema"));
  ok = ok && rd.text(j, "scenario", &r.scenario) && rd.text(j, "kind", &kind) && rd.number(j, "endS", &r.endS) &&
       rd.integer(j, "status", &r.status);
  if (ok) {
    const json& c = member(j, "combo");
    if (!c.is_boolean()) ok = rd.fail("\"combo\": expected true or false");
    // get<bool> is reached only after the type check has passed, since it would throw on another
    // type.
    r.combo = ok && c.get<bool>();
  }
  if (ok) {
    // Names are compared through run_kind_name, which the writer uses too, so the two cannot drift
    // apart. A new kind must be added to this list or its results are refused as unknown.
    const RunKind kinds[] = {RunKind::Measurement, RunKind::Combo, RunKind::Demo, RunKind::Console};
    ok = false;
    for (RunKind k : kinds) {
      if (kind == run_kind_name(k)) {
        r.kind = k;
        ok = true;
      }
    }
    if (!ok) rd.fail("\"kind\": unknown");
  }
  // A null or missing note leaves r.note empty, and neither is an error.
  if (ok && member(j, "note").is_string()) r.note = member(j, "note").get<std::string>();
  const bool console = r.kind == RunKind::Console;
  const bool measured = r.kind == RunKind::Measurement || r.kind == RunKind::Combo;
  SummaryFigures& f = r.figures;
  // The end time is kept both in the result and in its figures, but written once.
  f.endS = r.endS;
  if (ok && !console) {
    const json* reports = rd.field(j, "reports");
    std::optional<double> rate;
    ok = reports != nullptr && rd.integer(*reports, "count", &f.reports) && rd.number(*reports, "openS", &f.openS) &&
         rd.optional_number(*reports, "perSecond", &rate);
    f.rate = rate.value_or(0);
  }
  if (ok && r.kind == RunKind::Measurement) {
    const json* levels = nullptr;
    ok = rd.integer(j, "dacSearches", &f.dacSearches) && rd.array(j, "levels", &levels);
    // ok is tested before levels is used, because levels may be nullptr when the read above
    // failed.
    for (size_t i = 0; ok && i < levels->size(); ++i) {
      int level = 0;
      double at = 0;
      ok = rd.integer((*levels)[i], "level", &level) && rd.number((*levels)[i], "atS", &at);
      f.levelFirstSeen.emplace_back(level, at);
    }
  }
  if (ok && r.kind == RunKind::Combo) ok = rd.optional_number(j, "firstCalibrationS", &r.after.firstComboCalibrationS);
  if (ok && measured) {
    const json* errors = rd.field(j, "errors");
    const json* offset = rd.field(j, "offset");
    ok = errors != nullptr && offset != nullptr && read_errors(rd, *errors, &f) && read_offset(rd, *offset, &r);
  }
  // Looked up with member, so a result without the key counts as a run without a recording. Its
  // null "errors" and "true" values were accepted above.
  if (ok && measured && !member(j, "recording").is_null()) {
    // A recording's run: its figures, and no truth.
    RecordingFigures recording;
    std::string why;
    // The recording has its own parser and message; fail passes that message on as this reader's
    // error.
    ok = recording_from_json(member(j, "recording"), &recording, &why) || rd.fail(why);
    f.recorded = ok;
    if (ok) r.recording = std::move(recording);
  }
  if (ok && console) {
    const json* stored = rd.field(j, "storedCalibration");
    bool formationOne = false;
    ok = stored != nullptr && (member(*stored, "formationOneUsed").is_boolean() ||
                               rd.fail("\"formationOneUsed\": expected true or false"));
    if (ok) formationOne = member(*stored, "formationOneUsed").get<bool>();
    f.formationOneUsed = formationOne;
    // The true offsets belong to the state after the run, so only the second call gets a place to
    // store them.
    ok = ok && read_stored(rd, member(*stored, "before"), formationOne, &r.before, nullptr) &&
         read_stored(rd, member(*stored, "after"), formationOne, &r.after, &r.consoleTrueOffset);
  }
  if (ok) {
    const json* log = rd.field(j, "log");
    ok = log != nullptr && read_log(rd, *log, &r);
  }
  if (!ok) {
    *error = rd.error.empty() ? "not a run result" : rd.error;
    return false;
  }
  *out = std::move(r);
  return true;
}

}  // namespace vphone
