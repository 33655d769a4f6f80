// What a recording run shows (recording_summary.h).
#include "vphone/runner/recording_summary.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace vphone {
namespace {

using json = nlohmann::json;

// Both points must be on the same axes, so recording_figures turns everything into device axes
// before it measures between two offsets.
double distance(const Vec3d& a, const Vec3d& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }
Vec3d to_device(const Vec3d& phone) { return apply(kPhoneToDevice, phone); }

// The RMS comes from the signed values' squares, the median and 95th percentile from their
// magnitudes: for 3 and -4 the RMS is sqrt(25 / 2), about 3.54, and the other two are taken over 3
// and 4. Empty input leaves n at 0, which stats_row and stats_json read as "no figure" rather than
// as a perfect match.
DifferenceStats stats(const std::vector<double>& d) {
  DifferenceStats s;
  s.n = static_cast<int>(d.size());
  if (d.empty()) return s;
  double sumSq = 0;
  std::vector<double> abs;
  abs.reserve(d.size());
  for (double v : d) {
    sumSq += v * v;
    abs.push_back(std::fabs(v));
  }
  s.rms = std::sqrt(sumSq / static_cast<double>(d.size()));
  s.median = median(abs);
  s.p95 = percentile(abs, 0.95);
  return s;
}

// Sign and magnitude, not two's complement: bit 7 set means positive and the low seven bits are
// the size. So 0x85 gives 5, 0x05 gives -5, and both 0x80 and 0x00 give 0.
int signed_dac(int byte) { return (byte & 0x80) != 0 ? (byte & 0x7F) : -(byte & 0x7F); }

std::string vec(const Vec3d& v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.1f, %.1f, %.1f)", v.x, v.y, v.z);
  return buf;
}

// The format must hold exactly one conversion for a double, since it goes straight to snprintf.
// Text beyond 63 characters is cut off.
std::string num(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

json opt(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }
json opt(const std::optional<Vec3d>& v) { return v ? json::array({v->x, v->y, v->z}) : json(nullptr); }

// A null instead of zeros keeps an unscored axis apart from one that agreed exactly;
// FieldReader::stats turns the null back into n = 0.
json stats_json(const DifferenceStats& s) {
  if (s.n == 0) return nullptr;
  return {{"n", s.n}, {"rms", s.rms}, {"median", s.median}, {"p95", s.p95}};
}

std::string stats_row(const char* name, const DifferenceStats& a, const DifferenceStats& b) {
  char buf[160];
  // Returns a string by value; the temporaries live until the snprintf statement below ends, so
  // their c_str() pointers hold that long and no longer.
  const auto cell = [](const DifferenceStats& s, double v) { return s.n == 0 ? std::string("-") : num("%.2f", v); };
  std::snprintf(buf, sizeof buf, "  %-9s %8s %8s %8s   %8s %8s %8s\n", name, cell(a, a.rms).c_str(),
                cell(a, a.median).c_str(), cell(a, a.p95).c_str(), cell(b, b.rms).c_str(), cell(b, b.median).c_str(),
                cell(b, b.p95).c_str());
  return buf;
}

}  // namespace

std::optional<Vec3d> stored_offset_micro_tesla(const Scenario& scenario, bool combo, const StoredCalibration& stored) {
  if (!stored.found) return std::nullopt;
  if (combo) {
    const std::array<int, 3>& o = stored.comboOffset;
    // Three zeros count as nothing stored, so the summary reports no offset instead of one at the
    // origin.
    if (o[0] == 0 && o[1] == 0 && o[2] == 0) return std::nullopt;
    const double k = scenario.combo.countsPerMicroTesla;
    // The combined chip's axes: x along the phone's y, y along its x, z into the screen.
    const Vec3d c{o[0] / k, o[1] / k, o[2] / k};
    // Swaps x and y and flips z to reach the phone's axes, then goes on to the device's: a chip
    // vector (10, 20, 5) is (20, 10, -5) on the phone.
    return to_device({c.y, c.x, -c.z});
  }
  // Only formation 0 is read: the same index 0 picks the level, the hard offset, the DAC bytes and
  // the mounting below, and these must stay together.
  if (stored.level[0] == 0) return std::nullopt;
  const ChipConfig& chip = scenario.device.chip;
  double along[3];
  for (size_t i = 0; i < 3; ++i) {
    // field units = 16 * (counts + 16 * signed DAC)
    const double counts = stored.hardOffset[0][i] / 16.0 - 16.0 * signed_dac(stored.dac[0][i]);
    // Each axis has its own adjustment, so the gain differs by axis. A sensitivity of 800 leaves
    // countsPerMicroTesla as it is; at 400 the same counts stand for twice the field.
    along[i] = counts / (chip.countsPerMicroTesla * chip_sensitivity(chip.adjustment[i]) / 800.0);
  }
  // phone = M * chip
  const std::array<int, 9>& m = chip_mounting(chip, 0);
  // The mounting is a 3 by 3 matrix stored row by row, so row r, column c is m[r * 3 + c]; each
  // phone axis is the sum of its row times the chip's axes.
  double p[3] = {0, 0, 0};
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) p[r] += m[r * 3 + c] * along[c];
  }
  return to_device({p[0], p[1], p[2]});
}

// Two frames meet here. The recording's samples are on the phone's axes, while daemonOffset comes
// in, and all offsets go out, on the device's axes. Work against the samples therefore uses phone
// axes, and distances between offsets use device axes. Scoring comes last because it needs the
// declination found earlier.
RecordingFigures recording_figures(const RecordedWorld& world, const std::vector<RecordingReport>& reports,
                                   std::optional<double> scoredFromS, std::optional<Vec3d> daemonOffset) {
  RecordingFigures f;
  f.folder = world.folder;
  f.platform = world.platform;
  f.fieldSamples = world.field.size();
  f.accelSamples = world.gravity.size();
  if (world.field.size() > 1) {
    f.lengthS = static_cast<double>(world.field.time.back() - world.field.time.front()) / 1e6;
    // Counts intervals, not samples: 101 samples over 1 s make 100 Hz. The test on the length
    // prevents a division by zero when all samples share one time.
    if (f.lengthS > 0) f.fieldRateHz = static_cast<double>(world.field.size() - 1) / f.lengthS;
  }
  f.gaps = recorded_gaps(world);
  const SphereFit fit = sphere_fit(world.field.value);
  f.fit = fit;
  if (fit.ok) {
    // Only the copy in f is turned to device axes. The local fit keeps the phone-axes centre,
    // which the two calls below need because they compare it with the raw samples.
    f.fit.centre = to_device(fit.centre);
    f.coverageCells = direction_cells_covered(world.field.value, fit.centre);
    f.fitSpread = magnitude_spread(world.field.value, fit.centre);
  }
  if (daemonOffset) {
    f.daemonOffset = daemonOffset;
    // The offset goes back to phone axes for the spread, since the raw samples it is subtracted
    // from are on those axes.
    const Vec3d phoneFrame = device_to_phone(*daemonOffset);
    f.daemonSpread = magnitude_spread(world.field.value, phoneFrame);
    if (fit.ok) f.daemonToFit = distance(*daemonOffset, f.fit.centre);
  }
  if (const std::optional<Vec3d> own = phone_offset(world)) {
    f.phoneOffset = to_device(*own);
    if (daemonOffset) f.daemonToPhone = distance(*daemonOffset, *f.phoneOffset);
    if (fit.ok) f.fitToPhone = distance(f.fit.centre, *f.phoneOffset);
  }
  f.declinationDeg = recorded_declination(world);
  f.scoredFromS = scoredFromS;
  // Without a start time the difference figures keep n = 0 and stillReports stays 0, while
  // everything gathered above is still returned.
  if (!scoredFromS) return f;
  std::array<std::vector<double>, 3> all, still;
  // With no declination known, the phone's heading is used unchanged, so any real declination then
  // remains in the azimuth differences.
  const double declination = f.declinationDeg.value_or(0.0);
  for (const RecordingReport& r : reports) {
    // A report at exactly the start time counts. Reports without a phone orientation are dropped
    // for all three axes at once, so the axes keep equal counts.
    if (!r.phone || static_cast<double>(r.time) / 1e6 < *scoredFromS) continue;
    // Taking off the declination can push the phone's heading outside one turn, which the short
    // way round absorbs: a phone azimuth of 5 with 6 degrees east becomes -1, and a daemon azimuth
    // of 359 then differs by 0, not 360.
    const double d[3] = {angle_difference(r.angles[0], r.phone->azimuth - declination),
                         angle_difference(r.angles[1], r.phone->pitch), r.angles[2] - r.phone->roll};
    const bool isStill = held_still(world, r.time);
    if (isStill) ++f.stillReports;
    for (size_t i = 0; i < 3; ++i) {
      all[i].push_back(d[i]);
      // Still reports go into both sets, so the still figures describe a subset of the full ones
      // and not a separate group.
      if (isStill) still[i].push_back(d[i]);
    }
  }
  for (size_t i = 0; i < 3; ++i) {
    f.differences[i] = stats(all[i]);
    f.stillDifferences[i] = stats(still[i]);
  }
  return f;
}

// Divides the report's raw values by kUnitsPerDegree so that they can be compared with the phone's
// angles. The report sink calls this under the backend's lock, and the list grows by one entry per
// call.
void note_recording_report(std::vector<RecordingReport>* reports, const RecordedReport& r) {
  reports->push_back(
      {r.time, {r.values[0] / kUnitsPerDegree, r.values[1] / kUnitsPerDegree, r.values[2] / kUnitsPerDegree}, r.phone});
}

std::optional<RecordingFigures> recording_run_figures(const Scenario& scenario, bool combo,
                                                      const std::vector<RecordingReport>& reports,
                                                      const SummaryFigures& figures, const StoredCalibration& stored) {
  if (!scenario.recording) return std::nullopt;
  // The combined chip takes its start from the stored calibration and ignores figures. The caller
  // must therefore fill in firstComboCalibrationS first, as finish does after reading the settings
  // file; left empty, nothing is scored.
  const std::optional<double> scoredFrom = combo ? stored.firstComboCalibrationS : figures.scoredFromS;
  return recording_figures(*scenario.recording, reports, scoredFrom, stored_offset_micro_tesla(scenario, combo, stored));
}

std::string format_recording_summary(const RecordingFigures& f) {
  std::string out;
  out += "recording             " + f.folder + " (" + f.platform + "): " + std::to_string(f.fieldSamples) +
         " field samples in " + num("%.1f", f.lengthS) + " s (" + num("%.1f", f.fieldRateHz) + " Hz), " +
         std::to_string(f.accelSamples) + " accelerometer samples\n";
  if (f.gaps.empty()) {
    out += "gaps over 0.2 s       none\n";
  } else {
    out += "gaps over 0.2 s       " + std::to_string(f.gaps.size()) + ":";
    // At most five gaps are listed, though the count before them is the full one: seven gaps print
    // "7:", five ranges and then " ...".
    for (size_t i = 0; i < f.gaps.size() && i < 5; ++i) {
      const RecordedGap& g = f.gaps[i];
      out += " " + g.stream + " " + num("%.2f", static_cast<double>(g.from) / 1e6) + "-" +
             num("%.2f", static_cast<double>(g.to) / 1e6) + " s";
    }
    out += f.gaps.size() > 5 ? " ...\n" : "\n";
  }
  out += "(microtesla on the recording's axes: x right edge, y top edge, z out of the screen)\n";
  if (f.fit.ok) {
    out += "sphere fit (raw)      centre " + vec(f.fit.centre) + ", radius " + num("%.1f", f.fit.radius) +
           ", residual RMS " + num("%.2f", f.fit.rms) + "; coverage " + std::to_string(f.coverageCells) +
           " of 100 cells\n";
  } else {
    out += "sphere fit (raw)      none: the samples lie on no sphere\n";
  }
  if (f.daemonOffset) {
    out += "daemon's offset       " + vec(*f.daemonOffset);
    if (f.daemonToFit) out += ", " + num("%.1f", *f.daemonToFit) + " from the fit's centre";
    if (f.daemonToPhone) out += ", " + num("%.1f", *f.daemonToPhone) + " from the phone's";
    out += "\n";
  } else {
    out += "daemon's offset       none stored\n";
  }
  if (f.phoneOffset) {
    out += "phone's own offset    " + vec(*f.phoneOffset) + " (median of raw minus calibrated)";
    if (f.fitToPhone) out += ", " + num("%.1f", *f.fitToPhone) + " from the fit's centre";
    out += "\n";
  }
  out += "magnitude spread      RMS about the mean |B - offset|: ";
  out += f.daemonSpread ? num("%.2f", *f.daemonSpread) + " after the daemon's offset, " : std::string();
  out += num("%.2f", f.fitSpread) + " after the fit's centre\n";
  if (f.declinationDeg) {
    out += "declination           " + num("%.1f", *f.declinationDeg) +
           " degrees east (the phone's calibrated field in its own world frame), taken off the phone's heading\n";
  }
  // Azimuth stands for all three axes, because each scored report adds one difference to every
  // axis.
  const bool any = f.differences[0].n > 0;
  if (!f.scoredFromS || !any) {
    out += "against the phone's   ";
    out += !f.scoredFromS ? "nothing scored (no LEVEL >= 2 or calibration)\n" : "no orientation in the recording\n";
    return out;
  }
  out += "against the phone's orientation from " + num("%.2f", *f.scoredFromS) + " s, degrees (daemon minus phone):\n";
  out += "                 all reports (" + std::to_string(f.differences[0].n) + ")        still (" +
         std::to_string(f.stillReports) + ")\n";
  // The headings are spaced by hand to match the column widths in stats_row; change both together.
  out += "               RMS   median      p95        RMS   median      p95\n";
  out += stats_row("azimuth", f.differences[0], f.stillDifferences[0]);
  out += stats_row("pitch", f.differences[1], f.stillDifferences[1]);
  out += stats_row("roll", f.differences[2], f.stillDifferences[2]);
  out += "  (still: over the second before a report, the accelerometer's direction within 3 degrees RMS\n"
         "   and the raw field within 2 uT RMS of their means)\n";
  return out;
}

// The keys written here are the ones recording_from_json looks up, so a renamed key must change in
// both. Gap times go out in seconds and are turned back into microseconds on reading.
json recording_json(const RecordingFigures& f) {
  json gaps = json::array();
  for (const RecordedGap& g : f.gaps) {
    gaps.push_back({{"stream", g.stream}, {"fromS", static_cast<double>(g.from) / 1e6},
                    {"toS", static_cast<double>(g.to) / 1e6}});
  }
  // Stays null when the fit failed, which the reader takes as fit.ok = false. Coverage and spread
  // sit inside this object because they are worked out only from a fitted centre.
  json fit = nullptr;
  if (f.fit.ok) {
    fit = {{"centre", json::array({f.fit.centre.x, f.fit.centre.y, f.fit.centre.z})},
           {"radius", f.fit.radius},
           {"residualRms", f.fit.rms},
           {"coverageCells", f.coverageCells},
           {"magnitudeSpread", f.fitSpread}};
  }
  return {{"folder", f.folder},
          {"platform", f.platform},
          {"fieldSamples", f.fieldSamples},
          {"accelSamples", f.accelSamples},
          {"lengthS", f.lengthS},
          {"fieldRateHz", f.fieldRateHz},
          {"gaps", gaps},
          {"sphereFit", fit},
          {"daemonOffset", opt(f.daemonOffset)},
          {"daemonOffsetToFit", opt(f.daemonToFit)},
          {"daemonMagnitudeSpread", opt(f.daemonSpread)},
          {"phoneOffset", opt(f.phoneOffset)},
          {"daemonOffsetToPhone", opt(f.daemonToPhone)},
          {"fitToPhoneOffset", opt(f.fitToPhone)},
          {"declinationDeg", opt(f.declinationDeg)},
          {"scoredFromS", opt(f.scoredFromS)},
          {"againstPhone",
           {{"azimuth", stats_json(f.differences[0])},
            {"pitch", stats_json(f.differences[1])},
            {"roll", stats_json(f.differences[2])}}},
          {"againstPhoneStill",
           {{"reports", f.stillReports},
            {"azimuth", stats_json(f.stillDifferences[0])},
            {"pitch", stats_json(f.stillDifferences[1])},
            {"roll", stats_json(f.stillDifferences[2])}}}};
}

namespace {

// Reading back recording_json's fields; the first failure names its field.
struct FieldReader {
  // Borrowed from the caller and written without a check, so it must not be null.
  std::string* error;
  // Returns false in every case, so a reader can set the message and leave in one statement.
  bool fail(const std::string& field, const char* what) {
    *error = "\"recording\": \"" + field + "\": expected " + what;
    return false;
  }
  // A missing key, or a j that is not an object, gives a shared null value, so callers need no
  // separate test and can look up keys in the result again. The static keeps that reference valid
  // after the return; a found value lives only as long as j.
  const json& at(const json& j, const char* key) {
    static const json null;
    const auto it = j.is_object() ? j.find(key) : j.end();
    return it == j.end() ? null : *it;
  }
  bool number(const json& j, const char* key, double* out) {
    const json& v = at(j, key);
    if (!v.is_number()) return fail(key, "a number");
    *out = v.get<double>();
    return true;
  }
  // Missing and null both mean an empty optional. Anything else that is not a number fails, with
  // number naming the field.
  bool optional_number(const json& j, const char* key, std::optional<double>* out) {
    out->reset();
    if (at(j, key).is_null()) return true;
    double v = 0;
    if (!number(j, key, &v)) return false;
    *out = v;
    return true;
  }
  bool optional_vec(const json& j, const char* key, std::optional<Vec3d>* out) {
    out->reset();
    const json& v = at(j, key);
    if (v.is_null()) return true;
    if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number()) {
      return fail(key, "three numbers or null");
    }
    *out = Vec3d{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
    return true;
  }
  bool text(const json& j, const char* key, std::string* out) {
    const json& v = at(j, key);
    if (!v.is_string()) return fail(key, "a text");
    *out = v.get<std::string>();
    return true;
  }
  // Fractions are refused even when whole, such as 5.0, and so are negatives, which would turn
  // into huge values when T is size_t.
  template <typename T>
  bool count(const json& j, const char* key, T* out) {
    const json& v = at(j, key);
    if (!v.is_number_integer() || v.get<int64_t>() < 0) return fail(key, "a count");
    *out = static_cast<T>(v.get<int64_t>());
    return true;
  }
  // Null gives the default figures with n = 0, the reverse of stats_json; otherwise all four
  // members are required.
  bool stats(const json& j, const char* key, DifferenceStats* out) {
    *out = {};
    const json& v = at(j, key);
    if (v.is_null()) return true;
    return count(v, "n", &out->n) && number(v, "rms", &out->rms) && number(v, "median", &out->median) &&
           number(v, "p95", &out->p95);
  }
};

// Rounds instead of truncating, because seconds times 1e6 can land just under a whole number and
// would lose a microsecond.
Micros micros_of(double seconds) { return static_cast<Micros>(std::llround(seconds * 1e6)); }

}  // namespace

// Everything is read into a local and moved to *out only at the end, so a failure leaves *out
// untouched. The || chains stop at the first field that fails, which keeps its message from being
// overwritten.
bool recording_from_json(const json& j, RecordingFigures* out, std::string* error) {
  FieldReader rd{error};
  RecordingFigures f;
  if (!j.is_object()) return rd.fail("recording", "an object");
  if (!rd.text(j, "folder", &f.folder) || !rd.text(j, "platform", &f.platform) ||
      !rd.count(j, "fieldSamples", &f.fieldSamples) || !rd.count(j, "accelSamples", &f.accelSamples) ||
      !rd.number(j, "lengthS", &f.lengthS) || !rd.number(j, "fieldRateHz", &f.fieldRateHz)) {
    return false;
  }
  const json& gaps = rd.at(j, "gaps");
  // An empty array is fine, but a missing or null "gaps" is an error, unlike the optional figures.
  if (!gaps.is_array()) return rd.fail("gaps", "an array");
  for (const json& g : gaps) {
    RecordedGap gap;
    double from = 0, to = 0;
    if (!rd.text(g, "stream", &gap.stream) || !rd.number(g, "fromS", &from) || !rd.number(g, "toS", &to)) return false;
    gap.from = micros_of(from);
    gap.to = micros_of(to);
    f.gaps.push_back(gap);
  }
  const json& fit = rd.at(j, "sphereFit");
  if (!fit.is_null()) {
    std::optional<Vec3d> centre;
    f.fit.ok = true;
    if (!rd.optional_vec(fit, "centre", &centre) || !centre || !rd.number(fit, "radius", &f.fit.radius) ||
        !rd.number(fit, "residualRms", &f.fit.rms) || !rd.count(fit, "coverageCells", &f.coverageCells) ||
        !rd.number(fit, "magnitudeSpread", &f.fitSpread)) {
      // optional_vec accepts a null centre, but a fit must have one, so an empty centre gets its
      // own message here. If the centre was read, a later field failed and has already set the
      // error.
      return centre ? false : rd.fail("centre", "three numbers");
    }
    f.fit.centre = *centre;
  }
  const json& phone = rd.at(j, "againstPhone");
  // A missing group reads as null, which gives unscored axes for "againstPhone". Here it still
  // fails, because "reports" must be a count.
  const json& still = rd.at(j, "againstPhoneStill");
  if (!rd.optional_vec(j, "daemonOffset", &f.daemonOffset) ||
      !rd.optional_number(j, "daemonOffsetToFit", &f.daemonToFit) ||
      !rd.optional_number(j, "daemonMagnitudeSpread", &f.daemonSpread) ||
      !rd.optional_vec(j, "phoneOffset", &f.phoneOffset) ||
      !rd.optional_number(j, "daemonOffsetToPhone", &f.daemonToPhone) ||
      !rd.optional_number(j, "fitToPhoneOffset", &f.fitToPhone) ||
      !rd.optional_number(j, "declinationDeg", &f.declinationDeg) ||
      !rd.optional_number(j, "scoredFromS", &f.scoredFromS) || !rd.stats(phone, "azimuth", &f.differences[0]) ||
      !rd.stats(phone, "pitch", &f.differences[1]) || !rd.stats(phone, "roll", &f.differences[2]) ||
      !rd.count(still, "reports", &f.stillReports) || !rd.stats(still, "azimuth", &f.stillDifferences[0]) ||
      !rd.stats(still, "pitch", &f.stillDifferences[1]) || !rd.stats(still, "roll", &f.stillDifferences[2])) {
    return false;
  }
  *out = std::move(f);
  return true;
}

}  // namespace vphone
