// The record, status lines and summary of a run.
#include "vphone/runner/runner_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "measure/measure_state.h"
#include "settings/calibration.h"
#include "settings/settings_file.h"

namespace vphone {
namespace {

// Turns a run into text and figures: record lines, status lines and a closing summary that sets
// the reports and the stored calibration beside the scenario's truth. Reports enter through
// tally_report, wait in the tally until the clock has moved past their instant, and are then
// scored into running sums, which summarise turns into figures and format_summary into text. The
// time of a first combined-chip calibration has to be in the tally before the reports of that
// instant are settled, and a last settling has to come before summarise. Settings files are read
// through snapshot_settings, both while a run is watched and for the stored values.
constexpr double kUnitsPerDegree = 64.0;  // report angles are in 1/64 degree

// The format must take exactly one double. Text beyond 63 characters is cut off, so keep the words
// around the number short.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Sums are enough for RMS and maximum, so no error has to be kept. Errors 3 and -4 give n 2, sumSq
// 25 and maxAbs 4, and rms then returns sqrt(12.5), about 3.54.
void add(ErrorSums* s, double e) {
  ++s->n;
  s->sumSq += e * e;
  s->maxAbs = std::max(s->maxAbs, std::fabs(e));
}
double rms(const ErrorSums& s) { return s.n == 0 ? 0.0 : std::sqrt(s.sumSq / s.n); }

// Whether the phone holds still at t, on a hold or resting face down, and has
// done so for settleS, counted from the later of the segment's start and
// openedAt (the daemon's smoothing starts afresh at each open). Face-down rests
// are kept apart: lying level screen down, the orientation formulas have no
// heading of the phone's z axis and mirror the azimuth (the combined chip's
// heading keeps its previous value there), so the error of a rest says
// nothing about the calibration.
enum class Stillness { Moving, Hold, FaceDown };
Stillness stillness(const MotionConfig& motion, double t, double openedAt, double settleS) {
  const MotionPosition at = motion_position(motion, t);
  // The test for an empty motion comes first because size() - 1 below would wrap round without
  // segments. With a segment begun at 10 s, a compass opened at 12 s and 1 s to settle, reports
  // count as still from 13 s.
  if (motion.segments.empty() || t < std::max(at.begin, openedAt) + settleS) return Stillness::Moving;
  // After the last segment the phone keeps its final attitude.
  const MotionKind kind = motion.segments[std::min(at.segment, motion.segments.size() - 1)].kind;
  // Tested before the end of the motion is considered, so a scenario that finishes face down stays
  // FaceDown after its last segment instead of becoming a hold.
  if (kind == MotionKind::FaceDown) return Stillness::FaceDown;
  // Past the last segment the kind no longer matters: a phone whose final segment was a move now
  // stands still, and falls through to Hold.
  if (at.segment < motion.segments.size() && kind != MotionKind::Hold) return Stillness::Moving;
  return Stillness::Hold;
}

// x-offset0, y-offset0, z-offset0 as the daemon's reader finds them in a
// file's contents (default 0).
std::array<int, 3> combo_offsets(const std::optional<std::string>& content) {
  // No content gives three zeros, the same as a file without these keys, so callers can compare
  // the result without asking whether there was a file.
  std::array<int, 3> out{};
  if (!content) return out;
  const SettingsText text{*content};
  const char* keys[3] = {"x-offset0", "y-offset0", "z-offset0"};
  for (size_t i = 0; i < 3; ++i) out[i] = settings_text_int(text, keys[i], 0);
  return out;
}

// Bit 7 set means positive: 0x85 gives 5 and 0x05 gives -5. Both 0x80 and 0x00 give 0, and the
// range is -127..127.
int signed_dac(int byte) { return (byte & 0x80) != 0 ? (byte & 0x7F) : -(byte & 0x7F); }

// Whether the scenario's formation profile ever selects formation 1.
bool formation_one_used(const Scenario& scenario) {
  // Looks at the profile's points whatever their time, so a change to formation 1 planned after
  // the end of the run counts too.
  return std::any_of(scenario.formation.points.begin(), scenario.formation.points.end(),
                     [](const auto& point) { return point.second == 1; });
}

// Text that fills the width or exceeds it still gets one space, so neighbouring columns do not run
// together.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

}  // namespace

// These 25 names fix the column order. record_line writes its fields by position, so a column
// added or moved here has to change there too, in both chip branches.
std::string record_header() {
  return "time,azimuth,pitch,roll,true_azimuth,true_pitch,true_roll,level,temperature,"
         "accel_x,accel_y,accel_z,mag_x,mag_y,mag_z,"
         "offset_x,offset_y,offset_z,dac_x,dac_y,dac_z,raw_temperature,true_offset_x,true_offset_y,true_offset_z";
}

std::string record_line(const RecordedReport& r, bool combo, const RecordCalibration& c) {
  const auto& v = r.values;
  char buf[512];
  int n = 0;
  if (combo) {
    // The six commas after true_roll enclose five empty fields: level, temperature and the three
    // accelerometer axes. The field vector then lands under mag_x to mag_z, as it does for the
    // MZ3107.
    n = std::snprintf(buf, sizeof buf, "%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,,,,,,%d,%d,%d",
                      static_cast<double>(r.time) / 1e6, v[0] / kUnitsPerDegree, v[1] / kUnitsPerDegree,
                      v[2] / kUnitsPerDegree, r.truth.azimuth, r.truth.pitch, r.truth.roll, v[3], v[4], v[5]);
  } else {
    // Level stands before temperature in the header but after it in the report, hence v[4] ahead
    // of v[3].
    n = std::snprintf(buf, sizeof buf, "%.6f,%.6f,%.6f,%.6f,%.4f,%.4f,%.4f,%d,%d,%d,%d,%d,%d,%d,%d",
                      static_cast<double>(r.time) / 1e6, v[0] / kUnitsPerDegree, v[1] / kUnitsPerDegree,
                      v[2] / kUnitsPerDegree, r.truth.azimuth, r.truth.pitch, r.truth.roll, v[4], v[3], v[6], v[7],
                      v[8], v[9], v[10], v[11]);
  }
  std::string line(buf, static_cast<size_t>(n));
  std::snprintf(buf, sizeof buf, ",%d,%d,%d", c.offset[0], c.offset[1], c.offset[2]);
  line += buf;
  if (c.dac) {
    std::snprintf(buf, sizeof buf, ",%d,%d,%d", (*c.dac)[0], (*c.dac)[1], (*c.dac)[2]);
    line += buf;
  } else {
    // Each comma opens a column, so three of them leave the three DAC columns empty and keep the
    // later ones in place.
    line += ",,,";
  }
  // The comma is written whether or not there is a temperature byte; without it the true offsets
  // would move one column to the left.
  line += ',';
  if (c.rawTemperature) line += std::to_string(*c.rawTemperature);
  std::snprintf(buf, sizeof buf, ",%.1f,%.1f,%.1f", c.trueOffset[0], c.trueOffset[1], c.trueOffset[2]);
  line += buf;
  return line;
}

std::array<double, 3> true_offset_at(const Scenario& scenario, double t, bool combo, const std::array<int, 3>& dac,
                                     std::optional<int> formation) {
  if (combo) {
    // The combined chip's true offset is one constant of the scenario: time, temperature,
    // formation and DAC play no part.
    const Vec3d& o = scenario.combo.hardOffsetCounts;
    return {o.x, o.y, o.z};
  }
  const double temperature = scenario.device.temperature.at(t, scenario.device.temperatureC);
  // A formation passed in overrides the profile, which lets summarise work out the truth of both
  // formations for the same moment.
  const int f = formation ? *formation : scenario.formation.at(t);
  return true_offset_field_units(chip_offset_counts(scenario.device.chip, temperature, f), dac);
}

std::optional<std::string> snapshot_settings(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a link at the path itself, and O_NONBLOCK keeps a FIFO
  // without a writer from holding up the runner.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // The type is checked on the open descriptor rather than the path, so the file tested is the
  // file read even if the path is replaced in between.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Read in small pieces, so that the copy is as large as the file and no
    // larger (one more byte than the daemon reads: an oversized file shows).
    std::string bytes;
    char piece[4096];
    while (bytes.size() <= kSettingsSnapshotMax) {
      // The loop condition keeps this at 1 or more. With full reads, a file of 70000 bytes gives
      // 16 pieces of 4096 and then a single byte: 65537 in total, one above the limit.
      const size_t want = std::min(sizeof piece, kSettingsSnapshotMax + 1 - bytes.size());
      const ssize_t n = ::read(fd, piece, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(piece, static_cast<size_t>(n));
    }
    out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

void note_settings(SettingsWatch* watch, double timeS, std::optional<std::string> content) {
  // The first call only sets the baseline. Offsets already in the file before the daemon started
  // therefore do not pass for a calibration of this run.
  if (!watch->started) {
    watch->started = true;
    watch->before = combo_offsets(content);
    watch->last = std::move(content);
    return;
  }
  // The optionals are compared whole, so a missing file and an empty one count as different
  // contents.
  if (content == watch->last) return;
  if (!watch->firstComboCalibrationS) {
    const std::array<int, 3> o = combo_offsets(content);
    // The comparison is with the offsets before the run, not with the content last seen. From 5 -3
    // 2, a reset to 0 0 0 and a return to 5 -3 2 both pass unnoticed, while 6 -3 2 sets the time.
    // Once set, the time is kept whatever is saved later.
    if (o != std::array<int, 3>{0, 0, 0} && o != watch->before) watch->firstComboCalibrationS = timeS;
  }
  watch->last = std::move(content);
}

void watch_settings(const std::string& path, double timeS, SettingsWatch* watch) {
  note_settings(watch, timeS, snapshot_settings(path));
}

// Leaves firstComboCalibrationS empty: a single look at the file cannot tell when it was saved.
// The caller has to take that time from a SettingsWatch.
StoredCalibration read_stored_calibration(const std::string& settingsPath) {
  StoredCalibration out;
  struct stat st {};
  // lstat does not follow links, so a link counts as found even where its target is missing;
  // snapshot_settings then refuses it and the values read as defaults.
  if (::lstat(settingsPath.c_str(), &st) != 0) return out;
  out.found = true;
  // The daemon's reading of what stands at the path: what is no usable file
  // to it (a link, a FIFO, a folder, an oversized file) reads as defaults.
  // The runner reads the bytes itself, so that its reading leaves no line in
  // the daemon's log.
  std::optional<std::string> content = snapshot_settings(settingsPath);
  // The snapshot can be longer than what the daemon accepts, which is how an oversized file is
  // recognised. Dropping the content here makes both the MZ3107 values and the combined chip's
  // offsets below read as defaults.
  if (content && content->size() > kSettingsFileMax) content.reset();
  // Only the calibration fields are read; the rest of the record stays zero.
  MeasureState state{};
  calibration_from_text(SettingsText{content.value_or(std::string())}, &state);
  for (size_t f = 0; f < 2; ++f) {
    out.hardOffset[f] = {state.hardOffsetByForm[f].x, state.hardOffsetByForm[f].y, state.hardOffsetByForm[f].z};
    out.dac[f] = {state.offsetDacByForm[f].x, state.offsetDacByForm[f].y, state.offsetDacByForm[f].z};
    out.level[f] = static_cast<int>(state.levelByForm[f]);
  }
  out.accelSensitivity = {state.accelSensitivity.x, state.accelSensitivity.y, state.accelSensitivity.z};
  out.accelOffset = {state.accelOffset.x, state.accelOffset.y, state.accelOffset.z};
  out.comboOffset = combo_offsets(content);
  return out;
}

// A hard-iron offset of 10 counts with DAC byte 0x83 (+3) gives 16 * (10 + 48) = 928. One DAC step
// thus moves the result by 256 field units, so an offset can only be compared with a truth counted
// with the same DAC setting.
std::array<double, 3> true_offset_field_units(const Vec3d& hardCounts, const std::array<int, 3>& dac) {
  return {16.0 * (hardCounts.x + 16.0 * signed_dac(dac[0])), 16.0 * (hardCounts.y + 16.0 * signed_dac(dac[1])),
          16.0 * (hardCounts.z + 16.0 * signed_dac(dac[2]))};
}

std::string format_status(long second, const RecordedReport* last, bool combo) {
  char buf[200];
  if (last == nullptr) {
    std::snprintf(buf, sizeof buf, "[%5ld s] no report yet", second);
    return buf;
  }
  // Report times are in microseconds. At second 12 a report from 10.5 s is 1.5 s old and shows as
  // missing; one exactly 1.0 s old still shows its heading.
  const double age = static_cast<double>(second) - static_cast<double>(last->time) / 1e6;
  if (age > 1.0) {
    std::snprintf(buf, sizeof buf, "[%5ld s] no report for %.1f s", second, age);
    return buf;
  }
  const double heading = last->values[0] / kUnitsPerDegree;
  if (combo) {
    std::snprintf(buf, sizeof buf, "[%5ld s] heading %6.1f (true %6.1f)", second, heading, last->truth.azimuth);
  } else {
    std::snprintf(buf, sizeof buf, "[%5ld s] heading %6.1f (true %6.1f)  LEVEL %d", second, heading,
                  last->truth.azimuth, last->values[4]);
  }
  return buf;
}

ReportTally new_tally(bool combo) {
  ReportTally t;
  t.combo = combo;
  // The settling time depends on the chip and is read when reports are scored, so it has to be set
  // before the first one.
  t.holdSettleS = combo ? kComboHoldSettleS : kHoldSettleS;
  return t;
}

namespace {

// The errors of one report against the truth, into the sums that count it.
void score(ReportTally* tally, const Scenario& scenario, const RecordedReport& r) {
  const double t = static_cast<double>(r.time) / 1e6;
  const std::optional<double> from = tally->combo ? tally->comboCalibrationS : tally->levelTwoS;
  const bool scored = from && t >= *from;
  // An MZ3107 report before LEVEL 2 is dropped here. A combined-chip report goes on, since a run
  // that ends without a calibration is judged by its reports from the start.
  if (!scored && !tally->combo) return;
  // Azimuth and pitch go the short way round: a reported 359 against a true 1 is an error of -2,
  // not 358. Roll needs no wrapping.
  const double e[3] = {angle_difference(r.values[0] / kUnitsPerDegree, r.truth.azimuth),
                       angle_difference(r.values[1] / kUnitsPerDegree, r.truth.pitch),
                       r.values[2] / kUnitsPerDegree - r.truth.roll};
  // A report without an opening time uses 0, which leaves the start of the motion segment to
  // decide when settling begins.
  const double opened_at = static_cast<double>(r.openedAt.value_or(0)) / 1e6;
  const Stillness still = stillness(scenario.motion, t, opened_at, tally->holdSettleS);
  // A combined-chip report from the calibration on goes into both sums; an earlier one goes into
  // "every" alone.
  for (ScoreSums* sums : {scored ? &tally->scored : nullptr, tally->combo ? &tally->every : nullptr}) {
    if (sums == nullptr) continue;
    for (size_t i = 0; i < 3; ++i) {
      add(&sums->all[i], e[i]);
      if (still == Stillness::Hold) add(&sums->hold[i], e[i]);
      if (still == Stillness::FaceDown) add(&sums->faceDown[i], e[i]);
    }
  }
}

}  // namespace

void tally_report(ReportTally* tally, const Scenario& scenario, const RecordedReport& report) {
  // Earlier instants are settled before this report joins the queue, so pending holds reports of
  // one instant only. This relies on reports arriving in order of time.
  tally_settle(tally, scenario, report.time);
  ++tally->reports;
  if (!tally->combo) {
    const int level = report.values[4];
    const double t = static_cast<double>(report.time) / 1e6;
    const bool seen = std::any_of(tally->levelFirstSeen.begin(), tally->levelFirstSeen.end(),
                                  [level](const std::pair<int, double>& l) { return l.first == level; });
    if (level >= 0 && level <= 3 && !seen) tally->levelFirstSeen.emplace_back(level, t);
    // Set on arrival, before the report is scored, so the report that first reaches LEVEL 2 is
    // itself scored, as are others of the same instant. Values above 3 count here although the
    // list above leaves them out.
    if (level >= 2 && !tally->levelTwoS) tally->levelTwoS = t;
  }
  tally->pending.push_back(report);
}

void tally_settle(ReportTally* tally, const Scenario& scenario, Micros now) {
  // The front stands for the whole queue because its reports share one time. Reports of 2000000
  // stay pending when now is 2000000 and are scored from 2000001 on.
  if (tally->pending.empty() || tally->pending.front().time >= now) return;
  for (const RecordedReport& r : tally->pending) score(tally, scenario, r);
  tally->pending.clear();
}

SummaryFigures summarise(const Scenario& scenario, const RunSnapshot& run, const ReportTally& tally,
                         const StoredCalibration& stored) {
  SummaryFigures out;
  out.endS = static_cast<double>(run.now) / 1e6;
  out.reports = tally.reports;
  for (const auto& [from, to] : run.openIntervals) out.openS += static_cast<double>(to - from) / 1e6;
  // A compass that was never open leaves the rate at 0 instead of dividing by zero.
  if (out.openS > 0) out.rate = static_cast<double>(out.reports) / out.openS;
  out.dacSearches = run.dacSearches;
  out.holdSettleS = tally.holdSettleS;
  out.levelFirstSeen = tally.levelFirstSeen;

  const ScoreSums* sums = &tally.scored;
  if (tally.combo) {
    out.scoredFromS = tally.comboCalibrationS.value_or(0.0);
    // Without a saved calibration the figures come from the sums over the whole run, which matches
    // a scoring start of 0. For this chip scoredFromS therefore has a value in both cases.
    if (!tally.comboCalibrationS) sums = &tally.every;
  } else {
    out.scoredFromS = tally.levelTwoS;
  }
  for (size_t i = 0; i < 3; ++i) {
    const ErrorSums& a = sums->all[i];
    const ErrorSums& h = sums->hold[i];
    const ErrorSums& d = sums->faceDown[i];
    // Filled by position: the order must follow the fields of AngleErrors, first overall, then
    // holds, then face-down rests.
    out.errors[i] = {a.n, rms(a), a.maxAbs, h.n, rms(h), h.maxAbs, d.n, rms(d), d.maxAbs};
  }

  out.formationOneUsed = formation_one_used(scenario);
  if (tally.combo) {
    out.trueOffset[0] = true_offset_at(scenario, out.endS, true, {});
  } else {
    for (size_t f = 0; f < 2; ++f) {
      // Without a stored DAC setting the truth is counted with the chip's.
      out.dac[f] = stored.found ? stored.dac[f]
                                : std::array<int, 3>{run.chip.regs[kRegDacX], run.chip.regs[kRegDacX + 1],
                                                     run.chip.regs[kRegDacX + 2]};
      // The loop index is passed as the formation, so both truths are worked out whichever
      // formation the profile selects at the end.
      out.trueOffset[f] = true_offset_at(scenario, out.endS, false, out.dac[f], static_cast<int>(f));
    }
  }
  return out;
}

namespace {

std::string summary_header(const Scenario& scenario, double endS) {
  return "\n== orientd-vphone summary: scenario " + scenario.name + ", " + fmt("%.2f", endS) +
         " s of scenario time ==\n";
}

std::string reports_line(const SummaryFigures& f) {
  std::string out = pad("reports", 22) + std::to_string(f.reports) + " in " + fmt("%.1f", f.openS) +
                    " s of open compass";
  if (f.openS > 0) out += " (" + fmt("%.2f", f.rate) + " per second)";
  return out + "\n";
}

std::string triple(const std::array<int, 3>& v) {
  return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
}

}  // namespace

std::string format_summary(const Scenario& scenario, const SummaryFigures& f, bool combo,
                           const StoredCalibration& stored) {
  std::ostringstream out;
  out << summary_header(scenario, f.endS) << reports_line(f);

  if (combo) {
    out << pad("first calibration", 22)
        << (stored.firstComboCalibrationS ? fmt("%.2f s (first save of new offsets)", *stored.firstComboCalibrationS)
                                          : std::string("none saved"))
        << "\n";
  } else {
    out << pad("DAC searches", 22) << f.dacSearches << "\n";
    out << pad("LEVEL", 22);
    for (size_t i = 0; i < f.levelFirstSeen.size(); ++i) {
      out << (i == 0 ? "" : ", ") << f.levelFirstSeen[i].first << " at " << fmt("%.2f", f.levelFirstSeen[i].second)
          << " s";
    }
    out << (f.levelFirstSeen.empty() ? "no reports" : "") << "\n";
  }

  // The heading goes by the stored calibration's time, whereas summarise chose the sums by the
  // tally's. Both must carry the same value, or the heading would describe other reports than the
  // table shows.
  if (combo && stored.firstComboCalibrationS) {
    out << "errors against the truth from the first calibration (" << fmt("%.2f", *f.scoredFromS)
        << " s), degrees:\n";
  } else if (combo) {
    out << "errors against the truth over all reports, degrees:\n";
  } else if (f.scoredFromS) {
    out << "errors against the truth from the first LEVEL >= 2 (" << fmt("%.2f", *f.scoredFromS) << " s), degrees:\n";
  } else {
    out << "errors against the truth: LEVEL 2 was never reached\n";
  }
  // Empty only for an MZ3107 run that did not reach LEVEL 2; the table and its notes are then left
  // out together.
  if (f.scoredFromS) {
    // A dash marks a figure without reports behind it, which would otherwise print as a perfect
    // 0.00.
    const auto figure = [](int n, double v) { return n == 0 ? std::string("-") : fmt("%.2f", v); };
    out << "  " << pad("", 12) << pad("RMS", 9) << pad("max", 9) << pad("holds RMS", 11) << "holds max\n";
    const char* names[3] = {"azimuth", "pitch", "roll"};
    for (size_t i = 0; i < 3; ++i) {
      const AngleErrors& e = f.errors[i];
      out << "  " << pad(names[i], 12) << pad(figure(e.n, e.rms), 9) << pad(figure(e.n, e.max), 9)
          << pad(figure(e.holdN, e.holdRms), 11) << figure(e.holdN, e.holdMax) << "\n";
    }
    out << "  (holds: from " << fmt("%.0f", f.holdSettleS) << " s after each hold begins)\n";
    // Looking at azimuth is enough, because score adds a face-down report to the three angles
    // together and their counts agree.
    if (f.errors[0].faceDownN > 0) {
      out << "  face-down rests (from " << fmt("%.0f", f.holdSettleS)
          << " s after each begins; not among the holds: no heading there):";
      for (size_t i = 0; i < 3; ++i) {
        const AngleErrors& e = f.errors[i];
        out << (i == 0 ? " " : ", ") << names[i] << " RMS " << fmt("%.2f", e.faceDownRms) << " max "
            << fmt("%.2f", e.faceDownMax);
      }
      out << "\n";
    }
  }

  const auto stored_text = [&stored](const std::array<int, 3>& v) {
    return stored.found ? "stored " + triple(v) : std::string("none stored");
  };
  const auto true_text = [](const std::array<double, 3>& v) {
    return "true " + fmt("%.0f", v[0]) + " " + fmt("%.0f", v[1]) + " " + fmt("%.0f", v[2]);
  };
  if (combo) {
    out << "offset (magnetometer counts, chip axes): " << stored_text(stored.comboOffset) << ", "
        << true_text(f.trueOffset[0]) << "\n";
  } else {
    // A profile that stays out of formation 1 gets a single line without a formation number, so
    // the unused formation's values do not appear.
    const size_t formations = f.formationOneUsed ? 2 : 1;
    for (size_t k = 0; k < formations; ++k) {
      out << "offset" << (formations == 2 ? " of formation " + std::to_string(k) : std::string())
          << " (field units, chip axes): " << stored_text(stored.hardOffset[k]) << ", " << true_text(f.trueOffset[k])
          << " (DAC " << f.dac[k][0] << " " << f.dac[k][1] << " " << f.dac[k][2] << ")\n";
    }
  }
  return out.str();
}

std::string format_demo_summary(const Scenario& scenario, const SummaryFigures& f) {
  return summary_header(scenario, f.endS) + reports_line(f);
}

std::string console_status_meaning(int status) {
  switch (status) {
    case 0:
      return "\"Q\", the calibration saved";
    case 1:
      return "the console could not start, or its devices failed";
    case 2:
      return "the calibration was not saved";
    case 3:
      return "the console ended before \"Q\", after its save";
    case 4:
      return "\"Q\" and saved, but the last factory test failed";
    case 5:
      return "another process owns the devices and the settings file";
    case 255:
      return "an accelerometer the program does not know";
    case kExitScenarioEnded:
      return "the scenario ended before the console did (no \"Q\" yet)";
    case kExitOutputFailed:
      return "an output of the runner could not be written";
    default:
      // An empty text tells format_console_summary to print the bare number without a colon.
      return "";
  }
}

std::string format_console_summary(const Scenario& scenario, double endS, int status,
                                   const StoredCalibration& before, const StoredCalibration& after) {
  std::ostringstream out;
  out << summary_header(scenario, endS);
  const std::string meaning = console_status_meaning(status);
  out << pad("exit status", 22) << status << (meaning.empty() ? "" : ": " + meaning) << "\n";
  // The keys of the formations in use, then the accelerometer's, before and after.
  constexpr size_t kColumn = 20;
  out << pad("stored calibration", 22) << pad("before", kColumn) << "after\n";
  const auto row = [&out](const std::string& name, const std::string& was, const std::string& is) {
    out << "  " << pad(name, 20) << pad(was, kColumn) << is << "\n";
  };
  // Without a file the stored values would print as zeros that look like saved ones, so a dash
  // takes their place.
  const auto column = [](const StoredCalibration& c, const std::string& value) {
    return c.found ? value : std::string("-");
  };
  const size_t formations = formation_one_used(scenario) ? 2 : 1;
  for (size_t k = 0; k < formations; ++k) {
    // The formation's number after each name when there are two.
    const auto name = [formations, k](const char* what) {
      std::string out = what;
      if (formations == 2) out.append(" ").append(std::to_string(k));
      return out;
    };
    row(name("LEVEL"), column(before, std::to_string(before.level[k])), column(after, std::to_string(after.level[k])));
    row(name("offset"), column(before, triple(before.hardOffset[k])), column(after, triple(after.hardOffset[k])));
    if (after.found && after.level[k] > 0) {
      const std::array<double, 3> truth = true_offset_at(scenario, endS, false, after.dac[k]);
      row(name("true offset"), "", fmt("%.0f", truth[0]) + " " + fmt("%.0f", truth[1]) + " " + fmt("%.0f", truth[2]));
    }
    row(name("DAC"), column(before, triple(before.dac[k])), column(after, triple(after.dac[k])));
  }
  // The accelerometer's calibration does not depend on the formation, so its rows stand once,
  // after the loop.
  row("accel sensitivity", column(before, triple(before.accelSensitivity)), column(after, triple(after.accelSensitivity)));
  row("accel offset", column(before, triple(before.accelOffset)), column(after, triple(after.accelOffset)));
  // The dash is explained only when one of the two columns contains it.
  out << "  (" << (before.found && after.found ? "" : "-: no settings file; ")
      << "offsets in field units on the chip's axes; sensitivity 256: never calibrated)\n";
  return out.str();
}

}  // namespace vphone
